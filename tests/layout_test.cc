/*
 * Checks path splitting on plain strings, and header and area record decoding on byte buffers
 * filled at fixed offsets. Those offsets are literals here, so a shifted field in the layout code
 * fails a test instead of moving along with it. Each test builds its own data, so their order does
 * not matter.
 */
#include "config/layout.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// The name runs from after the last backslash or colon to the last dot behind that mark, so
// NET.OLD.BAK gives NET.OLD.
TEST(SplitPath, Table) {
  const struct {
    const char* path;
    const char* name;
  } kCases[] = {
      {"C:\\MSGBASE\\JAM\\NETMAIL", "NETMAIL"},
      {"NETMAIL", "NETMAIL"},
      {"C:\\MAIL\\NET.OLD", "NET"},
      {"C:\\MAIL\\NET.OLD.BAK", "NET.OLD"},
      {"C:\\A.B\\NET", "NET"},  // a mark forgets the dot before it
      {"C:NET", "NET"},
      {"C:\\MAIL\\", ""},
      {"", ""},
      {"C:\\MAIL\\.JAM", ""},
      {"/srv/msg/net", "/srv/msg/net"},  // a forward slash is no mark
      {"C:\\M\\N\xC4T\xE9", "N\xC4T\xE9"},
  };
  for (const auto& c : kCases) EXPECT_EQ(SplitPath(c.path), c.name) << c.path;
}

// Stores the low 16 bits, low byte first: 0x1234 becomes 0x34, 0x12.
void PutWord(unsigned char* at, unsigned v) {
  at[0] = static_cast<unsigned char>(v);
  at[1] = static_cast<unsigned char>(v >> 8);
}

TEST(DecodeHeader, FieldsAndOffset) {
  ConfigHeader h{};
  PutWord(h.bytes + 6, 3);        // leadCount
  PutWord(h.bytes + 8, 0x1234);   // areaCount
  PutWord(h.bytes + 4630, 200);   // areaRecordSize
  PutWord(h.bytes + 4638, 0x100); // leadRecordSize
  const unsigned char extra[4] = {0x10, 0x20, 0x30, 0x40};
  std::memcpy(h.bytes + 4640, extra, 4);
  DecodeHeader(&h);
  EXPECT_EQ(h.leadCount, 3);
  EXPECT_EQ(h.areaCount, 0x1234);
  EXPECT_EQ(h.areaRecordSize, 200);
  EXPECT_EQ(h.leadRecordSize, 0x100);
  EXPECT_EQ(h.extraLength, 0x40302010u);
  // The areas start after the 4644 fixed bytes, the extra block and three lead records of 0x100
  // bytes.
  EXPECT_EQ(h.areaOffset, 4644u + 0x40302010u + 3u * 0x100u);
}

TEST(DecodeHeader, OffsetDoesNotWrap) {
  ConfigHeader h{};
  std::memset(h.bytes + 4640, 0xFF, 4);
  PutWord(h.bytes + 6, 0xFFFF);
  PutWord(h.bytes + 4638, 0xFFFF);
  DecodeHeader(&h);
  // The sum is 8589808164, past 32 bits; the ull suffixes keep the expected value from wrapping
  // too.
  EXPECT_EQ(h.areaOffset, 4644ull + 0xFFFFFFFFull + 0xFFFFull * 0xFFFFull);
}

TEST(AreaRecord, FieldsAtTheirOffsetsAndDeclaredStride) {
  unsigned char block[2 * 200] = {};
  AreaTable table{block, 200, 2};
  unsigned char* second = AreaRecord(table, 1);
  // Fatal on mismatch, because the writes below go through this pointer.
  ASSERT_EQ(second, block + 200);
  std::memcpy(second, "NETMAIL", 8);
  second[61] = 7;
  PutWord(second + 62, 0xFFF3);  // JAM with every upper bit set
  std::memcpy(second + 82, "C:\\MSG\\NETMAIL", 15);
  EXPECT_EQ(RecordName(second), "NETMAIL");
  EXPECT_EQ(RecordGroup(second), 7u);
  EXPECT_EQ(RecordBaseType(second), kBaseJam);
  EXPECT_EQ(RecordPath(second), "C:\\MSG\\NETMAIL");
}

TEST(SetRecordPath, ChangesOnlyLengthPlusOneBytes) {
  unsigned char record[kAreaRecordSize];
  // A nonzero fill exposes any stray write, including zero padding after the NUL.
  std::memset(record, 0xAB, sizeof record);
  SetRecordPath(record, "D:\\N\\X");
  unsigned char expected[kAreaRecordSize];
  std::memset(expected, 0xAB, sizeof expected);
  std::memcpy(expected + 82, "D:\\N\\X", 7);  // with its NUL
  EXPECT_EQ(std::memcmp(record, expected, sizeof record), 0);
  EXPECT_EQ(RecordPath(record), "D:\\N\\X");
}

TEST(RecordPath, FullFieldWithoutNul) {
  unsigned char record[kAreaRecordSize] = {};
  // Fills the whole field, bytes 82 to 137, so only its width can end the path.
  std::memset(record + 82, 'P', 56);
  record[82 + 56] = 'Q';  // the next field is no part of the path
  EXPECT_EQ(RecordPath(record), std::string(56, 'P'));
}

}  // namespace
