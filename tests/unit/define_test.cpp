// DefineText, the entry that takes a definition's text whole: the flag that
// leaves the question out, and an error that leaves the file alone.
#include <gtest/gtest.h>

#include <string>

#include "capture.h"
#include "interp.h"
#include "shell/shell.h"

namespace {

using kfptest::RunLine;

bool Define(const char *text, bool never_ask, std::string *printed) {
  bool ok = false;
  *printed = CaptureStdout([&] { ok = DefineText(text, never_ask); });
  return ok;
}

TEST(DefineText, ReplacesWithoutTheQuestionOnlyWhenToldNeverToAsk) {
  ASSERT_TRUE(kfptest::StartInterpreter());
  std::string printed;
  ASSERT_TRUE(Define("DEF dtwo AS\n  [id, id] ;\n", true, &printed)) << printed;
  EXPECT_EQ(RunLine("show 1 : dtwo"), "<1,1>\n\n");
  // Asked, with no answer to read: the end of input says n.
  EXPECT_FALSE(Define("DEF dtwo AS #2;", false, &printed));
  EXPECT_EQ(printed, "Do you wish to replace /work/dtwo ? ");
  EXPECT_EQ(RunLine("show 1 : dtwo"), "<1,1>\n\n");
  ASSERT_TRUE(Define("DEF dtwo AS #2;", true, &printed)) << printed;
  EXPECT_EQ(printed, "");
  EXPECT_EQ(RunLine("show 1 : dtwo"), "2\n\n");
  // A syntax error in a further line: reported there, the file kept.
  EXPECT_FALSE(Define("DEF dtwo AS\n  #3 #4;\n", true, &printed));
  EXPECT_NE(printed.find("  #3 #4;\n     ^\nsemicolon expected"), std::string::npos) << printed;
  EXPECT_EQ(RunLine("show 1 : dtwo"), "2\n\n");
}

} // namespace
