#pragma once

// Where the payload tests find the fixtures made at build time.

#include <string>

#include "tests/support/test_environment.h"

namespace payload_test {

// Data files, cabinets and resource modules made at build time.
inline std::wstring FixturePath(const std::wstring& name) {
  return BinaryDirectory() + L"payload-fixtures\\" + name;
}

// Links made by the build on the Linux side, whose targets lie beside them (see fixtures.cmake).
inline std::wstring LinkFixtureDirectory() { return BinaryDirectory() + L"link-fixtures\\"; }

}  // namespace payload_test
