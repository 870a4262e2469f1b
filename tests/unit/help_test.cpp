// The help texts beside the registrations, and the help command's promise
// to change nothing.
#include <gtest/gtest.h>

#include <string>

#include "eval/eval.h"
#include "interp.h"
#include "names/names.h"
#include "prims/prims.h"
#include "shell/shell.h"

namespace {

int LineCount(const char *text) {
  int lines = 1;
  for (const char *p = text; *p != '\0'; p++)
    lines += *p == '\n';
  return lines;
}

// Walks the registered modules: every compiled definition is a form or a
// primitive row, with a text help can show.
void CheckModule(NodePtr module, int *checked) {
  for (NodePtr n = module->children; n != nullptr; n = n->next) {
    if (n->type == MODULE) CheckModule(n, checked);
    if (n->type != DEFINITION || n->def.tag != CODE) continue;
    ++*checked;
    int row = FindFormRow(n);
    const PrimEntry *prim = FindPrimEntry(n);
    ASSERT_TRUE(row >= 0 || prim != nullptr) << "registered without a help text";
    if (row >= 0) {
      ASSERT_NE(FormTable[row].help, nullptr) << FormTable[row].name;
      EXPECT_GE(LineCount(FormTable[row].help), 3) << FormTable[row].name;
    } else {
      ASSERT_NE(prim->help, nullptr) << prim->name;
      EXPECT_NE(std::string(prim->help).find(" -> "), std::string::npos) << prim->name;
    }
  }
}

TEST(Help, EveryRegisteredNameHasItsText) {
  ASSERT_TRUE(kfptest::StartInterpreter());
  int checked = 0;
  CheckModule(Root, &checked);
  EXPECT_GE(checked, FORM_ROWS);
}

// The example of each form is a command that gives a result, no report.
TEST(Help, FormExamplesRun) {
  ASSERT_TRUE(kfptest::StartInterpreter());
  for (const FormEntry &row : FormTable) {
    std::string help = row.help;
    size_t start = help.find('\n') + 1;
    std::string example = help.substr(start, help.find('\n', start) - start);
    ASSERT_EQ(example.rfind("show ", 0), 0u) << row.name;
    std::string out = kfptest::RunLine(example);
    EXPECT_EQ(out.find("EXIT>"), std::string::npos) << example << "\n" << out;
    EXPECT_EQ(out.find("error"), std::string::npos) << example << "\n" << out;
    EXPECT_NE(out.substr(out.size() >= 3 ? out.size() - 3 : 0), "?\n\n") << example;
  }
}

// So do the examples of the words that name no function, where they are
// commands that apply something.
TEST(Help, WordExamplesRun) {
  ASSERT_TRUE(kfptest::StartInterpreter());
  int run = 0;
  for (size_t k = 0; const char *example = HelpWordExample(k); k++) {
    if (std::string(example).rfind("show ", 0) != 0) continue;
    std::string out = kfptest::RunLine(example);
    EXPECT_EQ(out.find("EXIT>"), std::string::npos) << example << "\n" << out;
    EXPECT_EQ(out.find("ERROR"), std::string::npos) << example << "\n" << out;
    EXPECT_NE(out.substr(out.size() >= 3 ? out.size() - 3 : 0), "?\n\n") << example;
    run++;
  }
  EXPECT_GT(run, 0);
}

// help reads the tree and the drive without adding a node, a cell or a
// loaded definition, whatever kind of name it is given.
TEST(Help, ChangesNoState) {
  ASSERT_TRUE(kfptest::StartInterpreter());
  kfptest::RunLine("trace on swap"); // a known node whose file is not read yet
  StrPtr swap_name = MakeStr("swap");
  NodePtr swap = FindChild(CurrentModule, swap_name);
  DropStr(swap_name);
  ASSERT_NE(swap, nullptr);
  const char *lines[] = {
      "help",
      "help swap",
      "help bad",
      "help len",
      "help nosuch",
      "help reverse",
      "help /sys",
      "help /",
      "help /nope/x",
      "help EACH",
      "help 2r",
      "help ../work",
      "help /math/arith/+",
      "help %IMPORT",
      "help /sys/each",
      "help 2",
      "help END",
      "help show",
      "help :=",
      "help KFPROOT",
  };
  for (const char *line : lines) {
    StoreCounts before = CurrentCounts();
    std::string out = kfptest::RunLine(line);
    StoreCounts after = CurrentCounts();
    EXPECT_EQ(after.node_cells, before.node_cells) << line << "\n" << out;
    EXPECT_EQ(after.list_cells, before.list_cells) << line;
    EXPECT_EQ(after.str_cells, before.str_cells) << line;
    EXPECT_EQ(out.find("Do you wish"), std::string::npos) << line;
  }
  EXPECT_EQ(swap->def.tag, BOTTOM) << "help loaded the definition";
  kfptest::RunLine("trace off swap");
}

} // namespace
