// Fault injection: sessions of commands, each run under every page budget
// from one page up to what it needs (in growing steps past the first few).
// Every command either prints what it prints with room enough, or the
// store's message; the cells it takes are given back, so that the next
// command of the session runs in the same room; and after the run the
// interpreter serves a command as before.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interp.h"
#include "starve.h"

namespace {

struct Session {
  const char *name;
  std::vector<const char *> lines;
};

std::ostream &operator<<(std::ostream &os, const Session &s) { return os << s.name; }

const Session Sessions[] = {
    {"reading",
     {"show <<1,2,<3,4>>,\"a string long enough for several cells\",abc,-5,2.5,t,?> : id",
      "show <1,<2,<3,<4,<5>>>>> : [id, id, id]",
      "show 2000 : iota | EACH [id, #<a,b>] END | length"}},
    {"forms",
     {"show 1500 : iota | FILTER #t END | length",
      "show 1000 : iota | [EACH [id, id] END, FILTER [id, #500] | > END, INSERT + END] | 2",
      "show 800 : iota | WHILE [length, #1] | > DO tl END",
      "show <1,2> : IF null THEN #empty ELSIF [length, #2] | = THEN #<two,items> ELSE tl END"}},
    {"definitions",
     {"show 1500 : iota | len", "show 600 : iota | [id, reverse] | trans | EACH swap END | length",
      "show <1,2,3> : rot", "show <<1,2>, <work,swap>> : [1, 2 | def] | apply"}},
    {"strings",
     {"show abcdefghijklmnopqrstuvwxyz : explode | reverse | implode",
      "show 400 : iota | EACH #abcdefghijklmnopqrstuvwxyz | explode END | cat | implode | explode "
      "| length",
      "show <<a,b>,<c,d>> : [distl, distr] | [EACH [id] END, id]"}},
    {"compiled",
     {"show 300 : iota | reverse | qs | length", "show <3,1,2,3> : qs",
      "show 200 : iota | [qs, reverse | qs] | EACH length END"}},
    {"traces",
     {"trace on len", "show 12 : iota | len", "depth 1", "show <1,2> : len", "depth 2",
      "trace off len"}},
    {"errors",
     {"show <1> : [id, tl | tl]", "show <1,2,3> : [id, badsum]", "show <1,2 : id",
      "show <1,<2,3>> : {[a,b] := id} [b, a | tl]"}},
};

std::vector<std::string> RunSession(const Session &s, std::vector<StoreCounts> *counts) {
  std::vector<std::string> out;
  for (const char *line : s.lines) {
    StoreCounts before = CurrentCounts();
    out.push_back(kfptest::RunLine(line));
    StoreCounts after = CurrentCounts();
    counts->push_back({after.list_cells - before.list_cells, after.str_cells - before.str_cells,
                       after.node_cells - before.node_cells});
  }
  return out;
}

class FaultInjection : public ::testing::TestWithParam<Session> {
protected:
  void SetUp() override { ASSERT_TRUE(kfptest::StartInterpreter()); }
};

TEST_P(FaultInjection, EveryPageBudget) {
  const Session &s = GetParam();
  const uint64_t page = LIST_PAGE * sizeof(ListCell);
  std::vector<StoreCounts> ignored;
  std::vector<std::string> normal = RunSession(s, &ignored); // reads what the lines use
  bool ran_through = false;
  int runs = 0;
  for (uint64_t pages = 1; !ran_through && pages <= 4096; pages += pages < 8 ? 1 : pages / 8) {
    runs++;
    std::vector<StoreCounts> counts;
    kfptest::Starved starved = kfptest::PageBudget(pages * page);
    std::vector<std::string> out = RunSession(s, &counts);
    kfptest::Feed(&starved);
    ran_through = out == normal;
    for (size_t k = 0; k < out.size(); k++) {
      std::string label = std::to_string(pages) + " pages, " + s.lines[k] + "\n" + out[k];
      if (out[k] != normal[k]) {
        EXPECT_NE(out[k].find(" CELLS LEFT\n"), std::string::npos) << label;
      }
      EXPECT_EQ(counts[k].list_cells, 0) << "list cells, " << label;
      EXPECT_EQ(counts[k].str_cells, 0) << "string cells, " << label;
      EXPECT_EQ(counts[k].node_cells, 0) << "node cells, " << label;
    }
    ASSERT_EQ(kfptest::RunLine("show <1,2> : reverse"), "<2,1>\n\n") << pages << " pages";
    if (HasFailure()) break;
  }
  EXPECT_TRUE(ran_through) << "still short of room after " << runs << " runs";
  // The first budget is too small for any session to run through.
  EXPECT_GT(runs, 1);
}

std::string SessionName(const ::testing::TestParamInfo<Session> &info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Sessions, FaultInjection, ::testing::ValuesIn(Sessions), SessionName);

} // namespace
