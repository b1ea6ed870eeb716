/*
 * Tests the ownership rules of UniqueResource with plain integers in place of handles.
 * NumberTraits::Close logs each value in the shared list closed, so a test can check what was
 * closed, how often and in what order. SetUp empties that list before each test.
 */
#include "platform/unique_resource.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A resource that is a number; 0 is none. Its close records the value and, like a failing
// platform call, overwrites the last error.
std::vector<int> closed;

struct NumberTraits {
  using Type = int;
  static int Invalid() { return 0; }
  static void Close(int value) {
    closed.push_back(value);
    SetLastError(ERROR_INVALID_HANDLE);
  }
};

using UniqueNumber = UniqueResource<NumberTraits>;

class UniqueResourceTest : public ::testing::Test {
 protected:
  void SetUp() override { closed.clear(); }
};

TEST_F(UniqueResourceTest, ClosingKeepsTheLastError) {
  {
    // The inner scope runs the destructor, whose Close sets ERROR_INVALID_HANDLE; the owner must
    // put the earlier error back.
    UniqueNumber owner(7);
    SetLastError(ERROR_ACCESS_DENIED);
  }
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  UniqueNumber owner(8);
  SetLastError(ERROR_SHARING_VIOLATION);
  owner.Reset(9);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  // 9 is still owned here, so it is not in the list yet.
  EXPECT_EQ(closed, (std::vector<int>{7, 8}));
}

TEST_F(UniqueResourceTest, MovingHandsTheResourceOverAndClosesItOnce) {
  {
    UniqueNumber first(5);
    UniqueNumber second(static_cast<UniqueNumber&&>(first));
    EXPECT_FALSE(first.IsValid());
    EXPECT_EQ(second.Get(), 5);
    UniqueNumber third(6);
    third = static_cast<UniqueNumber&&>(second);
    EXPECT_EQ(closed, std::vector<int>{6}) << "the value it held goes first";
    EXPECT_FALSE(second.IsValid());
    EXPECT_EQ(third.Get(), 5);
    third = static_cast<UniqueNumber&&>(third);
    EXPECT_EQ(third.Get(), 5) << "a move onto itself keeps it";
  }
  // The moves left first and second empty, so only third closes 5.
  EXPECT_EQ(closed, (std::vector<int>{6, 5}));
}

TEST_F(UniqueResourceTest, PutReleasesTheOldValueAndReleaseGivesUpOwnership) {
  UniqueNumber owner(3);
  int* slot = owner.Put();
  EXPECT_EQ(closed, std::vector<int>{3});
  EXPECT_EQ(*slot, 0);
  *slot = 4;
  EXPECT_EQ(owner.Get(), 4);
  EXPECT_EQ(owner.Release(), 4);
  EXPECT_FALSE(owner.IsValid());
  // An empty owner has nothing to close, so the list still holds just 3.
  owner.Reset();
  EXPECT_EQ(closed, std::vector<int>{3}) << "released values are the caller's to close";
}

}  // namespace
