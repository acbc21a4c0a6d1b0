#include "common/abort.h"

#include <gtest/gtest.h>

namespace {

TEST(AbortSite, FileNumberAndLine) {
  EXPECT_EQ(AbortSite("/src/pathhop/app/console.cc", 0x2A), 0x0001002Au);
  EXPECT_EQ(AbortSite("config/config_file.cc", 7), 0x00030007u);
  EXPECT_EQ(AbortSite("elsewhere.cc", 7), 0x00000007u);
}

TEST(RuntimeAbortDeathTest, ReportAndExitStatus) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(RuntimeAbort(112), testing::ExitedWithCode(112),
              "^Runtime error 112 at 0000[0-9A-F]{4} TID=1\\.\r\n$");
  // The low byte of 256 would read as success.
  EXPECT_EXIT(RuntimeAbort(256), testing::ExitedWithCode(255),
              "^Runtime error 256 at 0000[0-9A-F]{4} TID=1\\.\r\n$");
  EXPECT_EXIT(RuntimeAbort(1000), testing::ExitedWithCode(255), "Runtime error 1000 at ");
}

}  // namespace
