#include "text/command_line.h"

const wchar_t* AfterProgramName(const wchar_t* command_line) {
  const wchar_t* rest = command_line;
  if (*rest == L'"') {
    do ++rest;
    while (*rest != 0 && *rest != L'"');
    return *rest == L'"' ? rest + 1 : rest;
  }
  // Only a space or a tab ends an unquoted name; other control units belong to it.
  while (*rest != 0 && !IsBlank(*rest)) ++rest;
  return rest;
}
