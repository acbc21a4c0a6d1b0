/*
 * Pins down how the arguments become run options, mostly through one table whose rows each give
 * the arguments and the expected result. The parser reports an outcome and fills the options
 * through a pointer, so the outcome is compared first and the options just where a run would
 * follow. Separate tests cover the text kept for a refused group, the length limit of the new path
 * and the numbering of groups.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

namespace {

// The fields after outcome are compared for kRun rows alone; in other rows they have no effect on
// the test.
struct ParseCase {
  std::vector<std::string> args;
  ParseOutcome outcome;
  std::string newPath;
  std::uint16_t groupNumber;
  char groupChar;
  bool jam, squish, move, stopOnError;
};

const std::uint16_t kAll = kEveryGroup;
// An option counts by its first letter, so /JS selects JAM and not Squish. Of two paths the later
// wins, and a final backslash is added where it is absent: D:\A then E:\B gives E:\B\.
const ParseCase kParseCases[] = {
    {{}, ParseOutcome::kUsage, "", kAll, '*', false, false, false, true},
    {{"/H"}, ParseOutcome::kUsage, "", kAll, '*', false, false, false, true},
    {{"-h"}, ParseOutcome::kUsage, "", kAll, '*', false, false, false, true},
    {{"/?"}, ParseOutcome::kUsage, "", kAll, '*', false, false, false, true},
    {{"-?"}, ParseOutcome::kUsage, "", kAll, '*', false, false, false, true},
    {{"/J", "/H", "D:\\NEW"}, ParseOutcome::kUsage, "", kAll, '*', true, false, false, true},
    {{"-J", "D:\\NEW"}, ParseOutcome::kRun, "D:\\NEW\\", kAll, '*', true, false, false, true},
    {{"/J", "D:\\NEW\\"}, ParseOutcome::kRun, "D:\\NEW\\", kAll, '*', true, false, false, true},
    {{"/J", "D:\\A", "/S", "E:\\B"}, ParseOutcome::kRun, "E:\\B\\", kAll, '*', true, true, false, true},
    {{"/JS", "D:\\N"}, ParseOutcome::kRun, "D:\\N\\", kAll, '*', true, false, false, true},
    {{"/JAM", "-move", "/e", "D:\\N"}, ParseOutcome::kRun, "D:\\N\\", kAll, '*', true, false, true, false},
    {{"/X", "D:\\N"}, ParseOutcome::kRun, "D:\\N\\", kAll, '*', false, false, false, true},
    {{"/ga", "D:\\N"}, ParseOutcome::kRun, "D:\\N\\", 0, 'A', false, false, false, true},
    {{"/G6", "D:\\N"}, ParseOutcome::kRun, "D:\\N\\", 31, '6', false, false, false, true},
    {{"/G*", "D:\\N"}, ParseOutcome::kRun, "D:\\N\\", kAll, '*', false, false, false, true},
    {{"/GB", "/G*", "D:\\N"}, ParseOutcome::kRun, "D:\\N\\", 1, '*', false, false, false, true},
    {{"/GB", "/GZ", "D:\\N"}, ParseOutcome::kRun, "D:\\N\\", 25, 'Z', false, false, false, true},
    {{"/G7", "D:\\N"}, ParseOutcome::kUnknownGroup, "", kAll, '*', false, false, false, true},
    {{"/G0"}, ParseOutcome::kUnknownGroup, "", kAll, '*', false, false, false, true},
    {{"/G"}, ParseOutcome::kUnknownGroup, "", kAll, '*', false, false, false, true},
    {{"/J", "NEW\\BASES"}, ParseOutcome::kNoNewPath, "", kAll, '*', true, false, false, true},
    {{"/J", "D:/NEW"}, ParseOutcome::kNoNewPath, "", kAll, '*', true, false, false, true},
    {{"/J"}, ParseOutcome::kNoNewPath, "", kAll, '*', true, false, false, true},
    // The new-path test looks past the first character, options included.
    {{"/:\\X"}, ParseOutcome::kRun, "/:\\X\\", kAll, '*', false, false, false, true},
    {{"/G:\\X"}, ParseOutcome::kUnknownGroup, "", kAll, '*', false, false, false, true},
};

TEST(ParseArguments, Table) {
  for (const ParseCase& c : kParseCases) {
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    // Fresh options for each row, so that nothing set by one row carries into the next.
    RunOptions options;
    ParseResult result = ParseArguments(c.args, &options);
    EXPECT_EQ(result.outcome, c.outcome);
    if (c.outcome != ParseOutcome::kRun) continue;
    EXPECT_EQ(options.newPath, c.newPath);
    EXPECT_EQ(options.groupNumber, c.groupNumber);
    EXPECT_EQ(options.groupChar, c.groupChar);
    EXPECT_EQ(options.jamAreas, c.jam);
    EXPECT_EQ(options.squishAreas, c.squish);
    EXPECT_EQ(options.moveFiles, c.move);
    EXPECT_EQ(options.stopOnError, c.stopOnError);
  }
}

TEST(ParseArguments, UnknownGroupCarriesItsCharacter) {
  RunOptions options;
  EXPECT_EQ(ParseArguments({"/G%"}, &options).groupText, "%");
  EXPECT_EQ(ParseArguments({"/G"}, &options).groupText, "");
  // A byte above 0x7F comes back unchanged.
  EXPECT_EQ(ParseArguments({"/G\xE9"}, &options).groupText, "\xE9");
}

TEST(ParseArguments, LongPathKeepsItsFinalBackslash) {
  for (std::size_t length : {254u, 255u, 300u}) {
    RunOptions options;
    std::string arg = "D:\\" + std::string(length - 3, 'X');
    // Stops the test on a refusal, since back() below must not be called on an empty path.
    ASSERT_EQ(ParseArguments({arg}, &options).outcome, ParseOutcome::kRun);
    EXPECT_LE(options.newPath.size(), 255u);
    EXPECT_EQ(options.newPath.back(), '\\');
  }
}

TEST(GroupIndex, LettersDigitsAndOthers) {
  EXPECT_EQ(GroupIndex('A'), 0);
  EXPECT_EQ(GroupIndex('Z'), 25);
  EXPECT_EQ(GroupIndex('1'), 26);
  EXPECT_EQ(GroupIndex('6'), 31);
  // Each of 0, 7, @ and [ lies just outside an accepted range in ASCII. Lower case is not accepted
  // here, though /ga selects group A in the table above: the parser raises the letter first.
  for (char c : {'a', '0', '7', '*', '@', '['}) EXPECT_EQ(GroupIndex(c), kEveryGroup) << c;
}

}  // namespace
