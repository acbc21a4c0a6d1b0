#include "app/journal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

std::uint32_t Dir(const char* name) { return platform::DirectoryId(name); }

RunPlan SamplePlan() {
  RunPlan plan;
  plan.runId = 4242;
  plan.areaOffset = 4644;
  plan.recordSize = 190;
  plan.areaCount = 3;
  plan.headerSum = 0x1122334455667788ull;
  plan.skeletonSum = 0x99AABBCCDDEEFF00ull;
  plan.newPath = "D:\\NEW\\";
  for (std::uint32_t index : {0u, 2u}) {
    AreaPlan& area = plan.areas.emplace_back();
    area.index = index;
    std::memcpy(area.oldField, "C:\\MSG\\NET\0tail", 15);
    std::memcpy(area.newField, "D:\\NEW\\NET\0tail", 15);
    area.fileCount = 2;
    area.files.resize(2);
    area.files[0] = {Dir("/srv/c/MSG"), "net.jhr", Dir("/srv/d/NEW"), "net.jhr", 0, true, false,
                     false};
    area.files[1] = {Dir("/srv/c/MSG"), "NET.JDX", Dir("/srv/d/NEW"), "NET.JDX", 0, false, true,
                     false};
  }
  plan.areas[1].fileCount = 1;
  plan.areas[1].files.resize(1);
  plan.areas[1].files[0] = {Dir("/srv/c/X"), "NET.SQI", Dir("/srv/d/NEW"), "NET.SQI", 3, false,
                            false, true};
  return plan;
}

JournalRead Decode(const std::string& bytes, RunPlan* plan, std::uint64_t* sum) {
  return DecodeJournal(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), plan,
                       sum);
}

TEST(Journal, RoundTripWithAndWithoutCommit) {
  RunPlan plan = SamplePlan();
  std::string bytes = EncodeJournal(plan);
  RunPlan read;
  std::uint64_t sum = 0;
  ASSERT_EQ(Decode(bytes, &read, &sum), JournalRead::kWhole);
  ASSERT_EQ(Decode(bytes + EncodeCommit(77), &read, &sum), JournalRead::kCommitted);
  EXPECT_EQ(sum, 77u);
  EXPECT_EQ(read.runId, plan.runId);
  EXPECT_EQ(read.headerSum, plan.headerSum);
  EXPECT_EQ(read.skeletonSum, plan.skeletonSum);
  ASSERT_EQ(read.areas.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const AreaPlan& a = read.areas[i];
    const AreaPlan& b = plan.areas[i];
    EXPECT_EQ(a.index, b.index);
    EXPECT_EQ(0, std::memcmp(a.oldField, b.oldField, kPathWidth));
    EXPECT_EQ(0, std::memcmp(a.newField, b.newField, kPathWidth));
    ASSERT_EQ(a.fileCount, b.fileCount);
    for (std::size_t f = 0; f < a.fileCount; ++f) {
      const platform::FilePlan &x = a.files[f], &y = b.files[f];
      EXPECT_EQ(platform::FromPath(x) + platform::ToPath(x),
                platform::FromPath(y) + platform::ToPath(y));
      EXPECT_EQ(x.lookupCode, y.lookupCode);
      EXPECT_EQ(std::make_tuple(x.sourceFound, x.targetTaken, x.onItself),
                std::make_tuple(y.sourceFound, y.targetTaken, y.onItself));
    }
  }
}

TEST(Journal, EveryCutAndEveryFlippedByteIsTorn) {
  std::string body = EncodeJournal(SamplePlan());
  std::string whole = body + EncodeCommit(77);
  RunPlan read;
  std::uint64_t sum = 0;
  for (std::size_t n = 0; n < whole.size(); ++n) {
    JournalRead expected = n < body.size() ? JournalRead::kTorn : JournalRead::kWhole;
    EXPECT_EQ(Decode(whole.substr(0, n), &read, &sum), expected) << n;
  }
  for (std::size_t i = 0; i < whole.size(); ++i) {
    std::string flipped = whole;
    flipped[i] = static_cast<char>(flipped[i] ^ 0x40);
    JournalRead expected = i < body.size() ? JournalRead::kTorn : JournalRead::kWhole;
    EXPECT_EQ(Decode(flipped, &read, &sum), expected) << i;
  }
}

TEST(Journal, NothingIsCopiedAfterATextThatRunsPastTheEnd) {
  // A name longer than what is left, whose first bytes then read as the
  // next name's length: that name must not be copied into a string sized
  // for nothing.
  RunPlan plan = SamplePlan();
  std::string& name = plan.areas[0].files[0].fromName;
  name = std::string("\x20\x00", 2) + std::string(60, 'z');
  std::string bytes = EncodeJournal(plan);
  std::size_t at = bytes.find(name);
  bytes[at - 2] = bytes[at - 1] = '\xff';
  RunPlan read;
  std::uint64_t sum = 0;
  EXPECT_EQ(Decode(bytes, &read, &sum), JournalRead::kTorn);
}

TEST(Journal, SkeletonLeavesOutOnlyThePlannedPathFields) {
  RunPlan plan = SamplePlan();
  std::vector<unsigned char> block(3 * 190, 'x');
  AreaTable table{block.data(), 190, 3};
  std::uint64_t sum = SkeletonSum(table, plan);
  std::memcpy(block.data() + 2 * 190 + kPathAt, "torn", 4);  // a planned field
  EXPECT_EQ(SkeletonSum(table, plan), sum);
  block[1 * 190 + kPathAt] = 'y';  // the field of an area the run leaves alone
  EXPECT_NE(SkeletonSum(table, plan), sum);
  block[1 * 190 + kPathAt] = 'x';
  block[2 * 190 + 3] = 'y';  // another field of a planned area
  EXPECT_NE(SkeletonSum(table, plan), sum);
}

}  // namespace
