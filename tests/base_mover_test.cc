#include "run/move/base_mover.h"

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace {

TEST(MoveErrorText, EveryCodeWithItsMessage) {
  const struct {
    int code;
    const char* text;
  } kCases[] = {
      {2, "Error: File not found. Cannot move "},
      {3, "Error: Path not found. Cannot move "},
      {4, "Error: Out of file handles. Cannot move "},
      {5, "Error: Access denied. Cannot move "},
      {6, "Error: Invalid handle. Cannot move "},
      {18, "Error: No more files. Cannot move "},
      {110, "Error: File open failed. Cannot move "},
      {112, "Error: Disk full. Cannot move "},
      {183, "Error: File exists. Cannot move "},
      {1, "Error unknown, code: 1. Cannot move "},
      {36, "Error unknown, code: 36. Cannot move "},
      {1117, "Error unknown, code: 1117. Cannot move "},
      // An errno without a Windows code shows its own number, also where
      // that number has a message as a Windows code (EIO is 5 on Linux).
      {platform::kUnmappedError | 5, "Error unknown, code: 5. Cannot move "},
      {platform::kUnmappedError | 32, "Error unknown, code: 32. Cannot move "},
      {platform::kUnmappedError | 1117, "Error unknown, code: 1117. Cannot move "},
  };
  for (const auto& c : kCases) EXPECT_EQ(MoveErrorText(c.code), c.text) << c.code;
}

}  // namespace
