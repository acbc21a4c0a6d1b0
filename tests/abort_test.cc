#include "common/abort.h"

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace {

// A cleanup that fails as the run's undo can: a file that cannot be
// written back.
void FailingCleanup(std::string_view) { RuntimeAbort(5); }

TEST(AbortSite, FileNumberAndLine) {
  EXPECT_EQ(AbortSite("/src/pathhop/run/console.cc", 0x2A), 0x0001002Au);
  EXPECT_EQ(AbortSite("config/config_file.cc", 7), 0x00030007u);
  EXPECT_EQ(AbortSite("elsewhere.cc", 7), 0x00000007u);
}

TEST(RuntimeAbortDeathTest, ReportAndExitStatus) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(RuntimeAbort(112), testing::ExitedWithCode(112),
              "Runtime error 112 at \\w+ TID=1\\.");
#ifdef _WIN32
  // Windows exit codes keep all their bits.
  EXPECT_EXIT(RuntimeAbort(256), testing::ExitedWithCode(256), "Runtime error 256 at ");
#else
  // The low byte of 256 would read as success.
  EXPECT_EXIT(RuntimeAbort(256), testing::ExitedWithCode(255),
              "Runtime error 256 at \\w+ TID=1\\.");
  EXPECT_EXIT(RuntimeAbort(1000), testing::ExitedWithCode(255), "Runtime error 1000 at ");
#endif
  // An errno without a Windows code is reported and exits with its own
  // number.
  EXPECT_EXIT(RuntimeAbort(platform::kUnmappedError | 5), testing::ExitedWithCode(5),
              "Runtime error 5 at \\w+ TID=1\\.");
}

TEST(RuntimeAbortDeathTest, FailureInsideTheCleanupKeepsTheFirstReport) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Standard error carries one line, the report of the failure that
  // ended the run, and the status is its code.
  SetAbortCleanup(FailingCleanup);
  EXPECT_EXIT(RuntimeAbort(112), testing::ExitedWithCode(112),
              "^Runtime error 112 at \\w+ TID=1\\.\\s*$");
  SetAbortCleanup(nullptr);
}

}  // namespace
