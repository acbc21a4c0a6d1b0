#include "run/state.h"

#include <gtest/gtest.h>

namespace {

// The way of a run that moves and commits, and of one that is undone: each
// state allows what its routines do, and nothing more.
TEST(State, EachStateAllowsWhatItsRoutinesDo) {
  const struct {
    Transition transition;
    State to;
    bool moves, changesRecords, writesJournal;
  } kWay[] = {
      {Transition::kStartRecovery, State::kRecovering, true, true, true},
      {Transition::kRecovered, State::kOpened, false, false, false},
      {Transition::kPlan, State::kPlanned, false, true, true},
      {Transition::kBeginChanges, State::kChanging, true, true, true},
      {Transition::kCommit, State::kStored, false, true, true},
      {Transition::kPutOldTableBack, State::kChanging, true, true, true},
      {Transition::kUndo, State::kUndone, false, false, false},
  };
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ResetState();
  EXPECT_EXIT(Require(Act::kMoveFile), testing::ExitedWithCode(98), "Runtime error 98");
  for (const auto& step : kWay) {
    Take(step.transition);
    EXPECT_EQ(CurrentState(), step.to);
    for (auto [act, allowed] : {std::pair{Act::kMoveFile, step.moves},
                                {Act::kChangeRecord, step.changesRecords},
                                {Act::kWriteJournal, step.writesJournal}}) {
      if (allowed)
        Require(act);
      else
        EXPECT_EXIT(Require(act), testing::ExitedWithCode(98), "Runtime error 98")
            << static_cast<int>(act) << " in " << static_cast<int>(step.to);
    }
  }
}

TEST(State, TransitionsOutOfTurnAreFaults) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    Transition before[3];
    int count;
    Transition refused;
  } kCases[] = {
      {{}, 0, Transition::kBeginChanges},                       // no plan yet
      {{Transition::kPlan}, 1, Transition::kCommit},            // no journal yet
      {{Transition::kPlan}, 1, Transition::kUndo},              // nothing to undo
      {{Transition::kPlan, Transition::kBeginChanges}, 2, Transition::kFinish},
      {{Transition::kPlan, Transition::kBeginChanges, Transition::kUndo}, 3, Transition::kPlan},
  };
  for (const auto& c : kCases) {
    ResetState();
    for (int i = 0; i < c.count; ++i) Take(c.before[i]);
    EXPECT_EXIT(Take(c.refused), testing::ExitedWithCode(98), "Runtime error 98");
  }
  ResetState();
  for (Transition t : {Transition::kPlan, Transition::kBeginChanges, Transition::kCommit,
                       Transition::kFinish})
    Take(t);
  EXPECT_EQ(CurrentState(), State::kFinal);
  EXPECT_EXIT(Require(Act::kChangeRecord), testing::ExitedWithCode(98), "Runtime error 98");
}

}  // namespace
