// The run driven into each of its states by its own routines, on a
// keelpost.cfg with two JAM areas in a scratch directory, and in each
// state every act tried: the ones the state allows go ahead, the others
// are a fault of the program that ends it with its own runtime error.
#include "run/state.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "common/exit_codes.h"
#include "config/config_file.h"
#include "config/layout.h"
#include "platform/platform.h"
#include "run/area_step.h"
#include "run/journal/journal.h"
#include "run/recovery.h"
#include "run/sequence.h"
#include "run/run_log.h"
#include "run/run_options.h"
#include "run/transaction.h"

namespace {

namespace fs = std::filesystem;

void PutWord(unsigned char* at, unsigned v) {
  at[0] = static_cast<unsigned char>(v);
  at[1] = static_cast<unsigned char>(v >> 8);
}

void Put(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string Get(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A scratch directory that is the current one while the case lasts, with
// keelpost.cfg naming the JAM areas A and B under OLDn\, their base
// files, and the empty directory NEWn. The number n of the case keeps
// the names apart from an earlier case's, whose listings the process may
// remember.
// A death test runs the test again in a child process, which ends at the
// runtime error without this destructor: its scratch directory goes into
// the parent's, named in the environment, and goes with it. Every name
// is mkdtemp's, so that no later process meets an earlier one's files.
class Scratch {
 public:
  Scratch() {
    static int made = 0;
    std::string n = std::to_string(++made);
    oldDir_ = "OLD" + n;
    newDir_ = "NEW" + n;
    const char* parent = getenv(kParentVariable);
    owner_ = parent == nullptr || *parent == '\0';
    fs::path under = owner_ ? fs::temp_directory_path() : fs::path(parent);
    dir_ = MadeDirectory(under / "pathhop-state-XXXXXX");
    if (owner_) SetParent(dir_.string().c_str());
    dir_ = MadeDirectory(dir_ / ("case-" + n + "-XXXXXX"));
    fs::create_directory(dir_ / oldDir_);
    fs::create_directory(dir_ / newDir_);
    std::string cfg(kHeaderSize + 2 * kAreaRecordSize, '\0');
    auto* bytes = reinterpret_cast<unsigned char*>(cfg.data());
    PutWord(bytes + kAreaCountAt, 2);
    PutWord(bytes + kAreaRecordSizeAt, kAreaRecordSize);
    for (int i = 0; i < 2; ++i) {
      unsigned char* record = bytes + kHeaderSize + i * kAreaRecordSize;
      std::string name(1, static_cast<char>('A' + i));
      std::memcpy(record + kNameAt, name.data(), name.size());
      PutWord(record + kBaseTypeAt, kBaseJam);
      std::string path = oldDir_ + "\\" + name;
      std::memcpy(record + kPathAt, path.data(), path.size());
      for (const char* ext : {".JHR", ".JDX", ".JDT", ".JLR"})
        Put(dir_ / oldDir_ / (name + ext), name + ext);
    }
    was_ = fs::current_path();
    fs::current_path(dir_);
    Put("keelpost.cfg", cfg);
  }
  ~Scratch() {
    fs::current_path(was_);
    std::error_code ignored;
    fs::remove_all(owner_ ? dir_.parent_path() : dir_, ignored);
    if (owner_) SetParent("");
  }
  const std::string& NewDir() const { return newDir_; }

 private:
  static constexpr const char* kParentVariable = "PATHHOP_STATE_SCRATCH";

  // A new directory named by pattern with its XXXXXX made unique, as
  // mkdtemp makes it, which the Windows runtime lacks.
  static fs::path MadeDirectory(const fs::path& pattern) {
    static std::random_device seed;
    static std::mt19937 draw(seed());
    std::string name = pattern.string();
    std::string::size_type at = name.rfind("XXXXXX");
    for (int attempt = 0; attempt < 100; ++attempt) {
      for (std::size_t i = 0; i < 6; ++i)
        name[at + i] = "abcdefghijklmnopqrstuvwxyz0123456789"[draw() % 36];
      std::error_code error;
      if (fs::create_directory(name, error)) return name;
    }
    ADD_FAILURE() << "no new directory for " << pattern.string();
    return name;
  }

  static void SetParent(const char* value) {
#ifdef _WIN32
    _putenv_s(kParentVariable, value);
#else
    if (*value == '\0') unsetenv(kParentVariable);
    else setenv(kParentVariable, value, 1);
#endif
  }

  fs::path dir_, was_;
  std::string oldDir_, newDir_;
  bool owner_ = true;
};

// The run after its pause, step by step as the run takes them, on a table
// of the test's own: the plan of every area.
struct Steps {
  explicit Steps(const Scratch& scratch) : newDir(scratch.NewDir()) {
    options.newPath = newDir + "\\";
    options.jamAreas = true;
    options.moveFiles = true;
  }
  std::string newDir;
  RunOptions options;
  ConfigHeader header{};
  AreaTable table{};

  void Open() { ASSERT_FALSE(OpenRun(options).ends); }
  void Plan() {
    ReadHeader(&header);
    LoadAreaTable(header, &table);
    BeginRun(&header, &table);
    PlanNewPath(options.newPath);
    PlanSelectedAreas(table, options);
  }
  // The journal on disk, then every area's files moved.
  void Change() {
    ASSERT_FALSE(StartChanges().ends);
    std::uint32_t changed = 0;
    for (std::size_t i = 0; i < table.count; ++i)
      ASSERT_FALSE(RelocateArea(AreaRecord(table, i), PlanOf(i), options, &changed).ends);
    ASSERT_TRUE(fs::exists(fs::path(newDir) / "B.JLR"));
  }
  void Close() {
    FreeAreaTable(&table);
    CloseRun(kGoOn);
  }
};

// Each state, as the run reaches it, and what it lets a routine do; the
// case ends the run as the run would from there.
enum class Reach {
  kOpened, kRecovering, kPlanned, kChanging, kStored, kFinal, kUndone, kRehearsing
};

void Drive(Reach reach, Steps* run) {
  switch (reach) {
    case Reach::kOpened:
      run->Open();
      return;
    case Reach::kPlanned:
      run->Open();
      run->Plan();
      return;
    case Reach::kRehearsing:
      // As pathhop-list's preview takes it, on the plan.
      run->Open();
      run->Plan();
      Take(Transition::kRehearse);
      return;
    case Reach::kChanging:
    case Reach::kStored:
    case Reach::kUndone:
      run->Open();
      run->Plan();
      run->Change();
      if (reach == Reach::kStored) {
        ASSERT_FALSE(StoreChanges().ends);
      }
      if (reach == Reach::kUndone) UndoRun();
      return;
    case Reach::kFinal:
      run->Open();
      ASSERT_EQ(CloseRun(ChangeRun()), kExitOk);
      return;
    case Reach::kRecovering: {
      // A run that died with its files moved: its journal is left, its
      // lock gone. Its bases are back where keelpost.cfg names them.
      run->Open();
      run->Plan();
      run->Change();
      std::string journal = Get(kJournalName);
      UndoRun();
      run->Close();
      Put(kJournalName, journal);
      BeginRun(&run->header, &run->table);
      ASSERT_TRUE(OpenConfig());
      ASSERT_TRUE(TakeJournal());
      return;
    }
  }
}

void Finish(Reach reach, Steps* run) {
  switch (reach) {
    case Reach::kRecovering:
      ASSERT_LT(OpenLog({ConfigFileState(), HeldJournalState()}), 0);
      EXPECT_FALSE(RecoverInterruptedRun().ends);
      EXPECT_EQ(CurrentState(), State::kOpened);
      EXPECT_FALSE(fs::exists(kJournalName));
      CloseConfig();
      CloseLog();
      return;
    case Reach::kChanging:
      UndoRun();
      break;
    case Reach::kStored:
      MakeFinal();
      break;
    default:
      break;
  }
  run->Close();
}

TEST(State, EachStateOfARunAllowsItsActsAndFaultsTheOthers) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    Reach reach;
    State state;
    bool moves, changesRecords, writesJournal, writesTable;
  } kStates[] = {
      {Reach::kOpened, State::kOpened, false, false, false, false},
      {Reach::kRecovering, State::kRecovering, true, true, true, true},
      {Reach::kPlanned, State::kPlanned, false, true, true, false},
      {Reach::kChanging, State::kChanging, true, true, true, false},
      {Reach::kStored, State::kStored, false, true, true, true},
      {Reach::kFinal, State::kFinal, false, false, false, false},
      {Reach::kUndone, State::kUndone, false, false, false, false},
      {Reach::kRehearsing, State::kRehearsing, true, true, false, false},
  };
  for (const auto& s : kStates) {
    SCOPED_TRACE(static_cast<int>(s.state));
    Scratch scratch;
    Steps run(scratch);
    Drive(s.reach, &run);
    ASSERT_EQ(CurrentState(), s.state);
    for (auto [act, allowed] : {std::pair{Act::kMoveFile, s.moves},
                                {Act::kChangeRecord, s.changesRecords},
                                {Act::kWriteJournal, s.writesJournal},
                                {Act::kWriteTable, s.writesTable}}) {
      SCOPED_TRACE(static_cast<int>(act));
      // The site names run/state.cc, file 9 of the abort's table.
      if (allowed) {
        Require(act);
      } else {
        EXPECT_EXIT(Require(act), testing::ExitedWithCode(kAbortStateFault),
                    "Runtime error 98 at 0009");
      }
    }
    Finish(s.reach, &run);
  }
}

// Transitions out of their turn, each after the run's own steps up to
// there: a fault as well.
TEST(State, TransitionsOutOfTurnAreFaults) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    Reach reach;
    Transition refused;
  } kCases[] = {
      {Reach::kOpened, Transition::kBeginChanges},  // no plan yet
      {Reach::kPlanned, Transition::kBeginChanges}, // no journal on disk
      {Reach::kRehearsing, Transition::kBeginChanges},
      {Reach::kRehearsing, Transition::kCommit},    // a rehearsal writes nothing
      {Reach::kPlanned, Transition::kCommit},       // no journal yet
      {Reach::kPlanned, Transition::kUndo},         // nothing to undo
      {Reach::kChanging, Transition::kFinish},      // no commit record
      {Reach::kStored, Transition::kUndo},          // the table goes back first
      {Reach::kUndone, Transition::kPlan},          // the run is over
      {Reach::kFinal, Transition::kStartRecovery},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(static_cast<int>(c.reach));
    Scratch scratch;
    Steps run(scratch);
    Drive(c.reach, &run);
    EXPECT_EXIT(Take(c.refused), testing::ExitedWithCode(kAbortStateFault),
                "Runtime error 98 at 0009");
    Finish(c.reach, &run);
  }
}

}  // namespace
