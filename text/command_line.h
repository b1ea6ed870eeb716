#pragma once

// A Windows command line as the platform's splitter reads its first argument.

// A space or a tab: what separates arguments.
inline bool IsBlank(wchar_t unit) { return unit == L' ' || unit == L'\t'; }

// Where the arguments begin: the unit after the program's name, which ends at its closing quote
// when it starts with one and at the first space or tab otherwise. A quoted name without its
// closing quote runs to the end; the result is then the terminator, as for a bare name.
const wchar_t* AfterProgramName(const wchar_t* command_line);
