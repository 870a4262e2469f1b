// Tab completion by context, in the start module work/ of the test drive:
// its definition files, its imported names, the built-in modules, paths.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "interp.h"
#include "shell/shell.h"

namespace {

using Words = std::vector<std::string>;

struct CompletionCase {
  const char *before; // the line up to the cursor
  Words words;        // every match, sorted; the word starts after the last delimiter
};

const CompletionCase Cases[] = {
    // Command words at the start of the line only.
    {"d", {"del", "depth", "dir"}},
    {"e", {"ed", "exit"}},
    {" sh", {}},
    {"show 1 sh", {}},
    // After show's colon: files, imported names, subdirectories, keywords.
    {"show 1 : le", {"len", "length"}},
    {"show 1:rev", {"reverse"}},
    {"show <1,2> : [tl, ro", {"rot"}},
    {"show 1 : w", {}},
    {"show 1 : E", {"EACH", "ELSE", "ELSIF", "END"}},
    {"show 1 : WHILE /sys/id D", {"DO"}},
    {"show 1 le", {}},
    // Paths, one segment at a time: built-in modules and the drive.
    {"show 1 : /sys/rev", {"/sys/reverse"}},
    {"show 1 : /math/", {"/math/arith/", "/math/logic/"}},
    {"show 1 : /math/logic/a",
     {"/math/logic/all", "/math/logic/and", "/math/logic/any", "/math/logic/atom"}},
    {"show 1 : /", {"/math/", "/sys/", "/work/"}},
    {"show 1 : /work/b", {"/work/bad", "/work/badsum"}},
    {"show 1 : ../work/s", {"../work/swap"}},
    {"show 1 : ../../", {}},
    {"show 1 : /nowhere/", {}},
    // trace: the switch, then names; ed and del: one name or %IMPORT.
    {"trace o", {"off", "on"}},
    {"trace off ba", {"bad", "badsum"}},
    {"trace on len E", {}},
    {"trace x le", {}},
    {"ed %", {"%IMPORT"}},
    {"del sw", {"swap"}},
    {"ed bad ba", {}},
    {"depth 3", {}},
    // help: names and paths, keywords, commands and help's own words.
    {"help sw", {"swap"}},
    {"help E", {"EACH", "EDITOR", "ELSE", "ELSIF", "END"}},
    {"help ti", {"timer"}},
    {"help KFPD", {"KFPDIR"}},
    {"help /sys/rev", {"/sys/reverse"}},
    {"help swap sw", {}},
};

TEST(Completion, MatchesByContext) {
  ASSERT_TRUE(kfptest::StartInterpreter());
  for (const CompletionCase &c : Cases) {
    std::string before = c.before;
    size_t start = before.size() + 1;
    Words words = CompleteWord(before, &start);
    EXPECT_EQ(words, c.words) << "line: '" << before << "'";
    EXPECT_EQ(start, before.find_last_of(" ,[](){}|;:\t\n") + 1) << "line: '" << before << "'";
  }
}

} // namespace
