#include "text/command_line.h"

#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// What the platform's own splitter makes of a command line: its program name, and whether
// anything but the name is there.
struct Split {
  std::wstring program_name;
  bool has_arguments;
};

Split PlatformSplit(const wchar_t* command_line) {
  int count = 0;
  LPWSTR* arguments = ::CommandLineToArgvW(command_line, &count);
  EXPECT_NE(arguments, nullptr);
  if (arguments == nullptr) return {};
  Split split{arguments[0], count > 1};
  LocalFree(arguments);
  return split;
}

// The name as the unit range before AfterProgramName, without its quotes.
std::wstring NameBefore(const wchar_t* command_line, const wchar_t* rest) {
  std::wstring name(command_line, rest);
  if (!name.empty() && name.front() == L'"') name.erase(0, 1);
  if (!name.empty() && name.back() == L'"') name.pop_back();
  return name;
}

bool OnlyBlanksFrom(const wchar_t* rest) {
  while (IsBlank(*rest)) ++rest;
  return *rest == 0;
}

// The program name ends where the platform's splitter ends it, and blanks alone after it mean that
// the splitter finds no argument either.
TEST(AfterProgramName, EndsTheNameWhereThePlatformDoes) {
  const struct {
    const wchar_t* command_line;
    const wchar_t* rest;  // what AfterProgramName points at
  } rows[] = {
      {L"installer.exe", L""},
      {L"installer.exe  \t ", L"  \t "},
      {L"installer.exe --system-level", L" --system-level"},
      {L"C:\\dir\\installer.exe\t--system-level", L"\t--system-level"},
      {L"\"C:\\a b\\installer.exe\"", L""},
      {L"\"C:\\a b\\installer.exe\"   ", L"   "},
      {L"\"C:\\a b\\installer.exe\" --quorva-beta", L" --quorva-beta"},
      {L"\"C:\\a b\\installer.exe\"--quorva-beta", L"--quorva-beta"},
      {L"\"C:\\a b\\installer.exe --system-level", L""},  // no closing quote
      {L"\"\" --system-level", L" --system-level"},
      {L"C:\\a\"b c\" --x", L" c\" --x"},  // a quote inside a bare name is part of it
      {L"installer.exe\n--x", L""},        // only a space or a tab ends a bare name
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << "command line [" << row.command_line << "]");
    const wchar_t* rest = AfterProgramName(row.command_line);
    EXPECT_STREQ(rest, row.rest);
    const Split split = PlatformSplit(row.command_line);
    EXPECT_EQ(NameBefore(row.command_line, rest), split.program_name);
    EXPECT_EQ(!OnlyBlanksFrom(rest), split.has_arguments);
  }
}

}  // namespace
