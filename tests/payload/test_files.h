#pragma once

// Where the payload tests find the fixtures made at build time.

#include <string>

#include "tests/support/test_environment.h"

namespace payload_test {

// Data files, cabinets and resource modules made at build time.
inline std::wstring FixturePath(const std::wstring& name) {
  return BinaryDirectory() + L"payload-fixtures\\" + name;
}

}  // namespace payload_test
