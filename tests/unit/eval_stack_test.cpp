// A recursion past the evaluation stack's limit, where that ends only the
// command (at a terminal, in the page): every pending application is given
// up, every cell and binding it held is given back, and the next command
// runs as if nothing had happened.
#include <gtest/gtest.h>

#include "eval/eval.h"
#include "interp.h"
#include "store/store.h"

namespace {

using kfptest::RunLine;

// The smallest stack (a quarter of a budget of 256 MiB beyond what is
// spent), so that each runaway reaches its limit soon.
struct SmallStack {
  uint64_t budget = MemoryBudget();
  bool ends = OverflowEndsCommand;
  SmallStack() {
    SetMemoryBudget(MemorySpent() + (uint64_t(256) << 20));
    OverflowEndsCommand = true;
  }
  ~SmallStack() {
    SetMemoryBudget(budget);
    OverflowEndsCommand = ends;
  }
};

class Runaway : public testing::TestWithParam<const char *> {};

TEST_P(Runaway, GivesBackEveryCellAndTheSessionGoesOn) {
  ASSERT_TRUE(kfptest::StartInterpreter());
  SmallStack small;
  std::string line = std::string("show 3 : ") + GetParam();
  // The first run loads the definitions, whose nodes stay.
  RunLine(line);
  StoreCounts before = CurrentCounts();
  EXPECT_EQ(RunLine(line), "");
  StoreCounts after = CurrentCounts();
  EXPECT_EQ(after.list_cells, before.list_cells);
  EXPECT_EQ(after.str_cells, before.str_cells);
  EXPECT_EQ(after.node_cells, before.node_cells);
  EXPECT_EQ(VarEnv, nullptr);
  EXPECT_EQ(TraceLevel, 0);
  EXPECT_EQ(RunLine("show <1,2,3> : len"), "3\n\n");
  EXPECT_EQ(RunLine("show <1,2> : swap"), "<2,1>\n\n");
}

INSTANTIATE_TEST_SUITE_P(Through, Runaway,
                         testing::Values("dpeach", "dpfilt", "dpins", "dppat", "dpapp"));

} // namespace
