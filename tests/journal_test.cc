#include "run/journal/journal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/crc32c.h"
#include "run/journal/plan.h"

namespace {

std::uint32_t Dir(const char* name) { return DirectoryId(name); }

platform::FileState State(std::uint64_t n) { return {true, n, n + 1, n + 2, n + 3}; }

FilePlan File(const char* fromDir, const char* fromName, const char* toDir, const char* toName,
              int lookupCode, bool sourceFound, bool targetTaken, bool onItself) {
  FilePlan file;
  file.fromDir = Dir(fromDir);
  file.toDir = Dir(toDir);
  SetFileNames(&file, fromName, toName);
  file.lookupCode = static_cast<std::uint16_t>(lookupCode);
  file.sourceFound = sourceFound;
  file.targetTaken = targetTaken;
  file.onItself = onItself;
  return file;
}

RunPlan SamplePlan() {
  RunPlan plan;
  plan.build = 'L';
  plan.runId = 4242;
  plan.areaOffset = 4644;
  plan.recordSize = 190;
  plan.areaCount = 3;
  plan.headerSum = 0x11223344u;
  plan.skeletonSum = 0x99AABBCCu;
  plan.newPath = "D:\\NEW\\";
  plan.bootId = "d622c1f2-5511-4527-8f61-d782d84de4d2";
  plan.workDir = "/srv/fido";
  plan.workDirState = State(10);
  plan.directories[Dir("/srv/c/MSG")] = State(20);
  plan.directories[Dir("/srv/d/NEW")] = State(30);
  for (std::uint32_t index : {0u, 2u}) {
    AreaPlan& area = plan.areas.emplace_back();
    area.index = index;
    std::memcpy(area.oldField, "C:\\MSG\\NET\0tail", 15);
    area.fileCount = 2;
    area.files = AddFiles(&plan, 2);
    area.files[0] = File("/srv/c/MSG", "net.jhr", "/srv/d/NEW", "net.jhr", 0, true, false, false);
    area.files[1] = File("/srv/c/MSG", "NET.JDX", "/srv/d/NEW", "NET.JDX", 0, false, true, false);
    SetSource(&plan, &area.files[0], State(40 + index));
  }
  plan.areas[1].fileCount = 1;
  plan.areas[1].files = AddFiles(&plan, 1);
  plan.areas[1].files[0] =
      File("/srv/c/X", "NET.SQI", "/srv/d/NEW", "NET.SQI", 3, false, false, true);
  return plan;
}

JournalRead Decode(const std::string& bytes, RunPlan* plan) {
  return DecodeJournal(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), plan);
}

std::string Commit(const std::string& body, std::vector<std::uint32_t> putBack = {}) {
  return EncodeCommit(BodyCrc(body), putBack);
}

// Gives an edited body its length and CRC again, as a run would have
// written it.
std::string Sealed(std::string body) {
  body.resize(body.size() - 4);
  std::uint64_t length = body.size() + 4;
  for (int i = 0; i < 8; ++i) body[13 + i] = static_cast<char>(length >> (8 * i));
  std::uint32_t crc =
      Crc32c(0, reinterpret_cast<const unsigned char*>(body.data()), body.size());
  for (int i = 0; i < 4; ++i) body.push_back(static_cast<char>(crc >> (8 * i)));
  return body;
}

bool SameState(const platform::FileState& a, const platform::FileState& b) {
  return std::make_tuple(a.exists, a.volume, a.id, a.birth, a.fileSystem) ==
         std::make_tuple(b.exists, b.volume, b.id, b.birth, b.fileSystem);
}

TEST(Crc32c, KnownAnswersAndPieces) {
  const unsigned char digits[] = "123456789";
  EXPECT_EQ(Crc32c(0, digits, 9), 0xE3069283u);  // the check value of CRC-32C
  std::vector<unsigned char> zeros(32, 0);
  EXPECT_EQ(Crc32c(0, zeros.data(), zeros.size()), 0x8A9136AAu);  // RFC 3720, B.4
  EXPECT_EQ(Crc32c(Crc32c(0, digits, 4), digits + 4, 5), 0xE3069283u);
}

TEST(Journal, RoundTripWithAndWithoutCommit) {
  RunPlan plan = SamplePlan();
  std::string bytes = EncodeJournal(plan);
  RunPlan read;
  ASSERT_EQ(Decode(bytes, &read), JournalRead::kWhole);
  EXPECT_TRUE(read.putBack.empty());
  ASSERT_EQ(Decode(bytes + Commit(bytes, {1}), &read), JournalRead::kCommitted);
  EXPECT_EQ(read.putBack, std::vector<std::uint32_t>{1});
  EXPECT_EQ(read.build, 'L');
  EXPECT_EQ(read.runId, plan.runId);
  EXPECT_EQ(read.headerSum, plan.headerSum);
  EXPECT_EQ(read.skeletonSum, plan.skeletonSum);
  EXPECT_EQ(read.bootId, plan.bootId);
  EXPECT_EQ(read.workDir, plan.workDir);
  EXPECT_TRUE(SameState(read.workDirState, plan.workDirState));
  EXPECT_TRUE(SameState(read.directories[Dir("/srv/d/NEW")], State(30)));
  EXPECT_FALSE(read.directories[Dir("/srv/c/X")].exists);
  ASSERT_EQ(read.areas.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const AreaPlan& a = read.areas[i];
    const AreaPlan& b = plan.areas[i];
    EXPECT_EQ(a.index, b.index);
    EXPECT_EQ(0, std::memcmp(a.oldField, b.oldField, kPathWidth));
    // The new field is the old one with the new path over its start.
    EXPECT_EQ(0, std::memcmp(NewPathField(read.newPath, a.oldField).bytes, "D:\\NEW\\NET\0tail", 15));
    ASSERT_EQ(a.fileCount, b.fileCount);
    for (std::size_t f = 0; f < a.fileCount; ++f) {
      const FilePlan &x = a.files[f], &y = b.files[f];
      EXPECT_EQ(FromPath(x) + ToPath(x), FromPath(y) + ToPath(y));
      EXPECT_EQ(x.lookupCode, y.lookupCode);
      EXPECT_EQ(std::make_tuple(x.sourceFound, x.targetTaken, x.onItself),
                std::make_tuple(y.sourceFound, y.targetTaken, y.onItself));
      EXPECT_TRUE(SameState(SourceOf(read, a.files[f]), SourceOf(plan, b.files[f])));
    }
  }
}

// Names of every length keep their bytes, a destination named as its
// source among them, also once many more names have come after them: the
// lengths that mark a long name or a name kept once are names' lengths
// too.
TEST(FilePlans, NamesOfEveryLengthKeepTheirBytes) {
  struct Case {
    std::string from, to;
  };
  std::vector<Case> cases = {{"", ""}, {"NET.JHR", ""}, {"", "net.jhr"}, {"NET.JHR", "net.jhr"}};
  for (std::size_t length : {253u, 254u, 255u, 256u, 1000u}) {
    std::string name(length, 'n'), other(length, 'o');
    cases.push_back({name, name});
    cases.push_back({name, other});
    cases.push_back({"B.JDX", other});
    cases.push_back({name, "B.JDX"});
  }
  std::vector<FilePlan> files(cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i)
    ASSERT_TRUE(SetFileNames(&files[i], cases[i].from, cases[i].to));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(FromName(files[i]), cases[i].from) << i;
    EXPECT_EQ(ToName(files[i]), cases[i].to) << i;
  }
}

// The plan's end forgets its names and directory numbers, which begin
// again with the next plan.
TEST(FilePlans, TheEndOfThePlanForgetsNamesAndDirectories) {
  BeginPlan();
  std::uint32_t id = Dir("/srv/c/MSG");
  ASSERT_EQ(DirectoryName(id), "/srv/c/MSG");
  EndPlan();
  EXPECT_EQ(DirectoryName(id), "");
  EXPECT_EQ(Dir("/srv/d/NEW"), id);
  EXPECT_EQ(DirectoryName(id), "/srv/d/NEW");
}

// Written a piece at a time, however small the pieces, the body is the
// same bytes with the same CRC: the length its head names and the CRC
// carried from piece to piece.
TEST(Journal, PiecesMakeTheWholeBody) {
  RunPlan plan = SamplePlan();
  std::string whole = EncodeJournal(plan);
  for (std::size_t most : {std::size_t{1}, std::size_t{100}, std::size_t{1} << 20}) {
    JournalEncoding encoding;
    BeginEncoding(plan, &encoding);
    std::string body, piece;
    std::size_t pieces = 0;
    while (EncodeNext(&encoding, most, &piece)) {
      body += piece;
      ++pieces;
    }
    EXPECT_EQ(body, whole) << most;
    EXPECT_EQ(encoding.length, whole.size()) << most;
    EXPECT_EQ(encoding.crc, BodyCrc(whole)) << most;
    if (most == 1) {
      EXPECT_GT(pieces, 2u);
    }
  }
  RunPlan read;
  EXPECT_EQ(Decode(whole, &read), JournalRead::kWhole);
}

// The plan keeps its files in blocks and their sources' birth times apart,
// only where a source has one: a plan of many areas, one of them moved
// across volumes (a birth time), reads back with each source as it was
// noted, in every block.
TEST(Journal, SourcesKeepTheirIdentityInEveryBlockOfFiles) {
  RunPlan plan = SamplePlan();
  constexpr std::uint32_t kAreas = 3000;  // more files than one block holds
  plan.areas.clear();
  plan.areaCount = kAreas;
  for (std::uint32_t i = 0; i < kAreas; ++i) {
    AreaPlan& area = plan.areas.emplace_back();
    area.index = i;
    std::memcpy(area.oldField, "C:\\MSG\\NET", 11);
    area.fileCount = 3;
    area.files = AddFiles(&plan, 3);
    for (std::size_t f = 0; f < 3; ++f) {
      area.files[f] = File("/srv/c/MSG", "NET.SQD", "/srv/d/NEW", "NET.SQD", 0, true, false,
                           false);
      platform::FileState source{true, 7, 1000u * i + f, 0, 0};
      if (i == kAreas - 2 && f == 1) source.birth = 424242;
      SetSource(&plan, &area.files[f], source);
    }
  }
  RunPlan read;
  ASSERT_EQ(Decode(EncodeJournal(plan), &read), JournalRead::kWhole);
  ASSERT_EQ(read.areas.size(), kAreas);
  for (std::uint32_t i = 0; i < kAreas; ++i)
    for (std::size_t f = 0; f < 3; ++f) {
      platform::FileState source = SourceOf(read, read.areas[i].files[f]);
      ASSERT_EQ(source.id, 1000u * i + f) << i;
      ASSERT_EQ(source.birth, i == kAreas - 2 && f == 1 ? 424242u : 0u) << i;
    }
}

TEST(Journal, DamagedBodyIsNeverReadAndATornCommitMeansNotCommitted) {
  std::string body = EncodeJournal(SamplePlan());
  std::string whole = body + Commit(body);
  RunPlan read;
  for (std::size_t n = 0; n < whole.size(); ++n) {
    JournalRead expected = n < body.size() ? JournalRead::kDamaged : JournalRead::kWhole;
    EXPECT_EQ(Decode(whole.substr(0, n), &read), expected) << n;
  }
  for (std::size_t i = 0; i < whole.size(); ++i) {
    for (int bit = 0; bit < 8; ++bit) {
      std::string flipped = whole;
      flipped[i] = static_cast<char>(flipped[i] ^ (1 << bit));
      // The version is read before the check: another version's layout
      // may differ.
      JournalRead expected = i >= 8 && i < 12  ? JournalRead::kOtherVersion
                             : i < body.size() ? JournalRead::kDamaged
                                               : JournalRead::kWhole;
      EXPECT_EQ(Decode(flipped, &read), expected) << i << " " << bit;
    }
  }
  std::string zeroed = whole;
  std::memset(zeroed.data() + body.size() - 4, 0, 4);
  EXPECT_EQ(Decode(zeroed, &read), JournalRead::kDamaged);
  // A commit record of another journal does not commit this one.
  RunPlan other = SamplePlan();
  other.runId = 1;
  EXPECT_EQ(Decode(body + Commit(EncodeJournal(other)), &read), JournalRead::kWhole);
}

TEST(Journal, OtherVersionIsToldWithItsNumber) {
  std::string bytes = EncodeJournal(SamplePlan());
  bytes[8] = 1;
  RunPlan read;
  EXPECT_EQ(Decode(bytes, &read), JournalRead::kOtherVersion);
  EXPECT_EQ(read.version, 1u);
}

TEST(Journal, NothingIsCopiedAfterATextThatRunsPastTheEnd) {
  // A name longer than what is left, whose first bytes then read as the
  // next name's length: that name must not be copied into a string sized
  // for nothing, even where the check holds.
  RunPlan plan = SamplePlan();
  FilePlan& file = plan.areas[0].files[0];
  std::string name = std::string("\x20\x00", 2) + std::string(60, 'z');
  SetFileNames(&file, name, ToName(file));
  std::string bytes = EncodeJournal(plan);
  std::size_t at = bytes.find(name);
  bytes[at - 2] = bytes[at - 1] = '\xff';
  RunPlan read;
  EXPECT_EQ(Decode(Sealed(bytes), &read), JournalRead::kDamaged);
}

TEST(Journal, EveryJournalARunWritesFitsTheSizeLimit) {
  RunPlan plan = SamplePlan();
  for (AreaPlan& area : plan.areas) {
    area.fileCount = 4;
    area.files = AddFiles(&plan, 4);
    for (std::size_t f = 0; f < 4; ++f) {
      FilePlan& file = area.files[f];
      file.fromDir = Dir(std::string(4000, 'f').c_str());
      file.toDir = Dir(std::string(4000, 't').c_str());
      SetFileNames(&file, std::string(1000, 'n'), std::string(1000, 'n'));
    }
  }
  std::string bytes = EncodeJournal(plan);
  EXPECT_LE(bytes.size() + Commit(bytes, {0, 1}).size(), JournalSizeLimit(plan.areas.size()));
}

TEST(Journal, SkeletonLeavesOutOnlyThePlannedPathFields) {
  RunPlan plan = SamplePlan();
  std::vector<unsigned char> block(3 * 190, 'x');
  AreaTable table{block.data(), 190, 3};
  std::uint32_t sum = SkeletonSum(table, plan);
  std::memcpy(block.data() + 2 * 190 + kPathAt, "torn", 4);  // a planned field
  EXPECT_EQ(SkeletonSum(table, plan), sum);
  block[1 * 190 + kPathAt] = 'y';  // the field of an area the run leaves alone
  EXPECT_NE(SkeletonSum(table, plan), sum);
  block[1 * 190 + kPathAt] = 'x';
  block[2 * 190 + 3] = 'y';  // another field of a planned area
  EXPECT_NE(SkeletonSum(table, plan), sum);
}

}  // namespace
