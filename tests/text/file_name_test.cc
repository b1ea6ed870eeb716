#include "text/file_name.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Printable(const std::wstring& name) {
  std::string text;
  for (wchar_t unit : name) {
    text += unit >= 0x20 && unit < 0x7F ? std::string(1, static_cast<char>(unit))
                                        : "\\x" + std::to_string(static_cast<unsigned>(unit));
  }
  return text;
}

TEST(IsPlainFileName, RefusesWhatLeadsElsewhereThanAFileInTheFolder) {
  const struct {
    std::wstring name;
    bool plain;
  } rows[] = {
      {L"BROWSER.PACKED.7Z", true},
      {L"setup.ex_", true},
      {L"a", true},
      {L".hidden", true},
      {L"a b.7z", true},
      {L"name..7z", true},
      {L"\x00e9t\x00e9.exe", true},  // beyond ASCII
      {L"", false},
      // Another folder, a drive or a stream.
      {L"BROWSER\\..\\..\\A.Z", false},
      {L"\\A.Z", false},
      {L"A.Z\\", false},
      {L"setup/cab.ex_", false},
      {L"C:A.Z", false},
      {L"SETUP.EX_:stream", false},
      // Windows strips a final dot or space, so the name would be another one.
      {L".", false},
      {L"..", false},
      {L"SETUP.", false},
      {L"SETUP ", false},
      {L"SETUP. .", false},
      // Control units, the terminator's neighbours included.
      {std::wstring(L"SETUP\x01.EXE"), false},
      {L"SETUP\t", false},
      {L"SETUP\x1F", false},
      {L"SETUP\x20X", true},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(IsPlainFileName(row.name.c_str()), row.plain) << Printable(row.name);
  }
}

// Reserved alone and before any extension, in any case of A to Z; a longer stem is a file.
TEST(IsPlainFileName, RefusesReservedDeviceNames) {
  for (const wchar_t* name : {L"CON", L"prn.txt", L"Aux", L"NUL.tar.gz", L"COM1", L"com5.log",
                              L"COM9", L"LPT1", L"lpt4.", L"LPT9.PRN"}) {
    EXPECT_FALSE(IsPlainFileName(name)) << Printable(name);
  }
  for (const wchar_t* name : {L"CONSOLE", L"XCON", L"COM", L"COM0", L"LPT0", L"COM10", L"CONIN",
                              L"NULL.7Z", L"AUX1.TXT", L"LPT1X"}) {
    EXPECT_TRUE(IsPlainFileName(name)) << Printable(name);
  }
  // Every form of every listed name.
  for (const wchar_t* device : kReservedDeviceNames) {
    std::wstring lower = device;
    for (wchar_t& unit : lower) unit = static_cast<wchar_t>(towlower(unit));
    for (const std::wstring& refused :
         {std::wstring(device), lower, lower + L".Z", lower + L".a.b"}) {
      EXPECT_FALSE(IsPlainFileName(refused.c_str())) << Printable(refused);
    }
  }
}

}  // namespace
