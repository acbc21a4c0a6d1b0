#include <gtest/gtest.h>

#include <cerrno>

#include "platform/platform.h"

namespace {

TEST(SystemErrorCode, ErrnoTable) {
  const struct {
    int native, code;
  } kCases[] = {
      {ENOENT, 2},  {ENOTDIR, 3}, {EMFILE, 4},  {ENFILE, 4},
      {EACCES, 5},  {EPERM, 5},   {EROFS, 5},   {EBADF, 6},
      {ENOSPC, 112}, {EDQUOT, 112}, {EEXIST, 183}, {0, 0},
  };
  for (const auto& c : kCases) EXPECT_EQ(platform::SystemErrorCode(c.native), c.code) << c.native;
}

// An errno the table does not name keeps its number, marked so that it
// reads as no Windows code: EIO (5) is not access denied, EPIPE (32) not
// a file in use.
TEST(SystemErrorCode, UnmappedErrnoIsMarked) {
  for (int native : {EIO, EPIPE, EXDEV, EBUSY}) {
    int code = platform::SystemErrorCode(native);
    EXPECT_TRUE(platform::IsUnmapped(code)) << native;
    EXPECT_EQ(platform::ShownNumber(code), native);
    EXPECT_NE(code, platform::kErrorAccessDenied);
    EXPECT_NE(code, platform::kErrorSharingViolation);
  }
}

}  // namespace
