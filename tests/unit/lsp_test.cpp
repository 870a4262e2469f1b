// The language server's reading of files: each file of the test drive is
// read, checked, completed in and asked for help about, and every list,
// string and node cell taken is given back, so that the name tree holds
// what it held before.
#include <gtest/gtest.h>

#include "interp.h"
#include "names/names.h"
#include "shell/lsp.h"

namespace {

bool SameCounts(const StoreCounts &a, const StoreCounts &b) {
  return a.list_cells == b.list_cells && a.str_cells == b.str_cells && a.node_cells == b.node_cells;
}

TEST(LanguageServer, ReadingGivesBackEveryCell) {
  ASSERT_TRUE(kfptest::StartInterpreter());
  for (const char *name : {"%IMPORT", "len", "badsum", "swap", "rot", "bad", "qs"}) {
    std::string file = std::string(DriveDir) + "/work/" + name;
    std::string text;
    ASSERT_TRUE(ReadWholeFile(file, &text)) << file;
    StoreCounts before = CurrentCounts();
    size_t names = 0;
    {
      OpenTexts open{{file, &text}};
      Analysis a = Analyse(file, text, &open);
      Resolver resolver(&open);
      CheckNames(&a, text, &resolver);
      names = a.names.size();
      for (const NameUse &use : a.names)
        HelpText(PathText(resolver.Reach(*use.path).path));
      CompleteInModule(a.module, "q", &resolver);
    }
    EXPECT_GT(names, 0u) << name;
    StoreCounts after = CurrentCounts();
    EXPECT_TRUE(SameCounts(before, after))
        << name << ": list " << before.list_cells << " -> " << after.list_cells << ", string "
        << before.str_cells << " -> " << after.str_cells << ", node " << before.node_cells << " -> "
        << after.node_cells;
  }
}

} // namespace
