// The shipped executable's icon, loaded through the platform as a shell loads it: its one image is
// PNG-compressed, so this is what shows that the platform decodes it to the picture drawn.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/test_environment.h"

namespace {

// The 32x32 picture, top row first: '.' transparent, 'b' the brand blue, 'w' white.
constexpr const char* kDrawing[32] = {
    "................................", "................................",
    "....bbbbbbbbbbbbbbbbbbbbbbbb....", "...bbbbbbbbbbbbbbbbbbbbbbbbbb...",
    "..bbbbbbbbbbbbbbbbbbbbbbbbbbbb..", "..bbbbbbbbbbbbbbbbbbbbbbbbbbbb..",
    "..bbbbbbbbbbbbbbbbbbbbbbbbbbbb..", "..bbbbbbbbbbbwwwwwwbbbbbbbbbbb..",
    "..bbbbbbbbbbbwwwwwwbbbbbbbbbbb..", "..bbbbbbbbbbbwwwwwwbbbbbbbbbbb..",
    "..bbbbbbbbbbbwwwwwwbbbbbbbbbbb..", "..bbbbbbbbbbbwwwwwwbbbbbbbbbbb..",
    "..bbbbbbbbbbbwwwwwwbbbbbbbbbbb..", "..bbbbbbbbbbbwwwwwwbbbbbbbbbbb..",
    "..bbbbbbbbbbbwwwwwwbbbbbbbbbbb..", "..bbbbbbbbbbbwwwwwwbbbbbbbbbbb..",
    "..bbbbbbbbbbbwwwwwwbbbbbbbbbbb..", "..bbbbbbwwwwwwwwwwwwwwwwbbbbbb..",
    "..bbbbbbbwwwwwwwwwwwwwwbbbbbbb..", "..bbbbbbbbwwwwwwwwwwwwbbbbbbbb..",
    "..bbbbbbbbbwwwwwwwwwwbbbbbbbbb..", "..bbbbbbbbbbwwwwwwwwbbbbbbbbbb..",
    "..bbbbbbbbbbbwwwwwwbbbbbbbbbbb..", "..bbbbbbbbbbbbwwwwbbbbbbbbbbbb..",
    "..bbbbbbbbbbbbbwwbbbbbbbbbbbbb..", "..bbbbbbbbbbbbbbbbbbbbbbbbbbbb..",
    "..bbbbbbbbbbbbbbbbbbbbbbbbbbbb..", "..bbbbbbbbbbbbbbbbbbbbbbbbbbbb..",
    "...bbbbbbbbbbbbbbbbbbbbbbbbbb...", "....bbbbbbbbbbbbbbbbbbbbbbbb....",
    "................................", "................................"};

// One pixel as a letter of the drawing; '?' for anything that is not exactly one of its colours.
char Classify(DWORD argb) {
  if ((argb >> 24) == 0) return '.';
  if (argb == 0xFF1C78D6) return 'b';
  if (argb == 0xFFFFFFFF) return 'w';
  return '?';
}

TEST(InstallerIcon, LoadsAsTheDrawnPicture) {
  HMODULE module = LoadLibraryExW((BinaryDirectory() + L"installer.exe").c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(module, nullptr);
  HICON icon =
      static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(1), IMAGE_ICON, 32, 32, 0));
  ASSERT_NE(icon, nullptr) << GetLastError();
  ICONINFO info = {};
  ASSERT_TRUE(GetIconInfo(icon, &info));
  ASSERT_NE(info.hbmColor, nullptr) << "a colour icon";

  BITMAPINFO format = {};
  format.bmiHeader.biSize = sizeof(format.bmiHeader);
  format.bmiHeader.biWidth = 32;
  format.bmiHeader.biHeight = -32;  // top row first
  format.bmiHeader.biPlanes = 1;
  format.bmiHeader.biBitCount = 32;
  format.bmiHeader.biCompression = BI_RGB;
  std::vector<DWORD> pixels(32 * 32);
  HDC context = CreateCompatibleDC(nullptr);
  const int rows = GetDIBits(context, info.hbmColor, 0, 32, pixels.data(), &format,
                             DIB_RGB_COLORS);
  DeleteDC(context);
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  DestroyIcon(icon);
  FreeLibrary(module);
  ASSERT_EQ(rows, 32);

  for (int y = 0; y < 32; ++y) {
    std::string row;
    for (int x = 0; x < 32; ++x) row += Classify(pixels[y * 32 + x]);
    EXPECT_EQ(row, kDrawing[y]) << "row " << y;
  }
}

}  // namespace
