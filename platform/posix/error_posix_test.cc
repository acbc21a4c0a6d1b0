/*
 * Pins the codes SystemErrorCode gives for errno values: some share one, while EIO and EXDEV pass
 * through unchanged.
 */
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
      {ENOSPC, 112}, {EDQUOT, 112}, {EEXIST, 183}, {EIO, EIO},
      {EXDEV, EXDEV},
  };
  // The printed errno value tells which row failed; later rows still run.
  for (const auto& c : kCases) EXPECT_EQ(platform::SystemErrorCode(c.native), c.code) << c.native;
}

}  // namespace
