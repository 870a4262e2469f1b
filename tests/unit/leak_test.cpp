// A show command gives back every list, string and node cell it takes: the
// counts of cells in use are the same before and after it, whichever form,
// primitive or error path it runs through. Each line runs once first, so
// that the definitions it loads and the nodes its names make (which stay for
// the whole run) are in place before the line is measured a second time.
#include <gtest/gtest.h>

#include <string>

#include "interp.h"
#include "starve.h"
#include "store/store.h"

namespace {

// Each row of the four tables below is one command line, and the parameterized fixture puts each
// through two checks. The first runs the line twice with ample room and compares cell counts
// around the second run. The second runs it again and again with a growing number of free cells
// until the output equals that of an unrestricted run. All rows share one interpreter for the life
// of the process, so definitions loaded by one row stay loaded for the rows after it, and counts
// are compared only as differences around a run.
struct LeakCase {
  // CaseName hands this to GoogleTest as part of the test's name, so it must be letters, digits
  // and underscores and must be unique within its table.
  const char *name;
  const char *line;
  // An empty string gives end of file at the first read. Only rows whose command asks a question
  // need an answer here.
  const char *input;  // standard input while the line runs
  // The search accepts the fragment anywhere in the output. "10\n\n" fixes how the result ends,
  // but "110\n\n" would satisfy it too; the comparison of the two runs covers the whole text.
  const char *expect; // text the output must contain
};

// GoogleTest finds this through the argument's namespace and prints the command line in a failure
// report instead of the bytes of the struct.
std::ostream &operator<<(std::ostream &os, const LeakCase &c) { return os << c.line; }

// Rows named "shared" keep the argument alive through id beside the form under test, so the second
// part of the result shows whether the form altered cells that something else still holds. In
// filter_shared_in_part, apndl builds <0,2,3,4,5> from a new head and the argument's tail, the
// filter keeps <3,4,5>, and id must still give <1,2,3,4,5>. xdef_fold also fixes the direction of
// INSERT: from the right, 4-3=1, then 1-2=-1, then -1-1=-2, while folding from the left would end
// in 2.
const LeakCase Forms[] = {
    {"compose", "show <1,2,3> : reverse | tl | reverse", "", "<1,2>\n\n"},
    {"construct", "show <1,2,3> : [length, reverse, id]", "", "<3,<3,2,1>,<1,2,3>>\n\n"},
    {"construct_empty", "show ? : []", "", "<>\n\n"},
    {"each", "show <<1,2>,<3,4>> : EACH reverse END", "", "<<2,1>,<4,3>>\n\n"},
    {"filter", "show <1,5,2,7> : FILTER [id, #2] | > END", "", "<5,7>\n\n"},
    {"filter_shared", "show <<1>,<>,<2>> : [FILTER null END, id]", "", "<<<>>,<<1>,<>,<2>>>\n\n"},
    {"filter_shared_in_part", "show <1,2,3,4,5> : [[#0, tl] | apndl | FILTER [id, #2] | > END, id]",
     "", "<<3,4,5>,<1,2,3,4,5>>\n\n"},
    {"filter_shared_part_error",
     "show <1,2,<>,4> : [[#0, tl] | apndl | FILTER [id, #2] | > END, id]", "", "EXIT>  ? : FILTER"},
    {"if", "show <1,2> : IF null THEN #empty ELSE tl END", "", "<2>\n\n"},
    {"elsif", "show <> : IF length | [id, #1] | = THEN #one ELSIF null THEN #none ELSE #many END",
     "", "none\n\n"},
    {"insert", "show <1,2,3,4> : INSERT + END", "", "10\n\n"},
    {"insert_shared", "show <<1>,<2>,<3>> : [INSERT cat END, id]", "",
     "<<1,2,3>,<<1>,<2>,<3>>>\n\n"},
    {"insert_one", "show <<1,2>> : INSERT cat END", "", "<1,2>\n\n"},
    {"constant", "show <1,2> : #<a,<b>>", "", "<a,<b>>\n\n"},
    {"constant_on_bottom", "show ? : [#<x>, #y]", "", "<<x>,y>\n\n"},
    {"message", "show <1,2> : @hello | tl", "", "hello: <1,2>\n<2>\n\n"},
    {"select", "show <a,b,c> : [2, 1r, 3 | explode]", "", "<b,c,<c>>\n\n"},
    {"select_node", "show (len) : 1", "", "work\n\n"},
    {"while", "show <1,2,3> : WHILE [length, #1] | > DO tl END", "", "<3>\n\n"},
    {"while_false", "show <1,2> : WHILE null DO tl END", "", "<1,2>\n\n"},
    {"xdef", "show <1,2> : swap", "", "<2,1>\n\n"},
    {"xdef_inline", "show <1,<2,3>> : {[a,[b,c]] := id} [c, b, a, #a]", "", "<3,2,1,a>\n\n"},
    {"xdef_nested", "show <1,2,3> : rot", "", "<2,3,1>\n\n"},
    {"xdef_shared", "show <1,2,3> : {x := id} [x | reverse, x, tl]", "",
     "<<3,2,1>,<1,2,3>,<2,3>>\n\n"},
    {"xdef_bottom_bound", "show 1 : {x := #?} #5", "", "5\n\n"},
    {"xdef_fold", "show <1,2,3,4> : INSERT {[a,b] := id} [b, a] | - END", "", "-2\n\n"},
    {"recursion", "show 20 : iota | len", "", "20\n\n"},
    {"recursion_shared", "show <<1,2>,<3>> : [EACH len END, id]", "", "<<2,1>,<<1,2>,<3>>>\n\n"},
};

// These rows reach a function through data: a node, a path, a parenthesized form, or the sequence
// that def returns for a definition. In apply_def, the construction turns <work,swap> into its
// definition and leaves the argument <1,2> beside it, which is the pair apply takes. The def_user
// and def_pattern rows expect only the opening of the sequence, so they don't depend on how the
// rest is laid out. The last rows give apply operands it must reject, which still have to be
// released.
const LeakCase ApplyDef[] = {
    {"apply_node", "show <<3,1,2>, (reverse)> : apply", "", "<2,1,3>\n\n"},
    {"apply_path", "show <<1,2>, <sys,tl>> : apply", "", "<2>\n\n"},
    {"apply_form", "show <<1,2>, ([id, reverse])> : apply", "", "<<1,2>,<2,1>>\n\n"},
    {"apply_def", "show <<1,2>, <work,swap>> : [1, 2 | def] | apply", "", "<2,1>\n\n"},
    {"apply_def_recursive", "show <<<1,2,3>, <work,len>>> : EACH [1, 2 | def] | apply END", "",
     "<3>\n\n"},
    {"def_user", "show <work,len> : def", "", "<sys,if>"},
    {"def_pattern", "show <work,rot> : def", "", "<sys,xdef>"},
    {"def_primitive", "show <sys,apndl> : def", "", "f\n\n"},
    {"def_missing", "show <work,missing> : def", "", "f\n\n"},
    {"def_not_sequence", "show 5 : def", "", "def: not a sequence\n5\n"},
    {"apply_not_pair", "show <1,2,3> : apply", "", "apply: not a pair\n<1,2,3>\n"},
    {"apply_not_function", "show <1,5> : apply", "", "apply: invalid function\n<1,5>\n"},
    {"apply_not_pfo", "show <1, <<math>>> : apply", "", "not a PFO"},
    {"apply_wrong_count", "show <1, <<sys,each>>> : apply", "", "wrong number of parameters"},
};

// Most rows return the operand, or a part of it, next to the primitive's result, so a primitive
// that changed a list still in use would show in the output. repeat is followed by a reverse of
// each copy: the three results must all be <2,1>, even if the copies share their cells.
// takel_too_short fails with two elements already passed, which leaves a partial result to give
// back.
const LeakCase Primitives[] = {
    {"reverse", "show <1,2,3> : [id, reverse]", "", "<<1,2,3>,<3,2,1>>\n\n"},
    {"cat", "show <<1,2>,<3>> : [cat, id]", "", "<<1,2,3>,<<1,2>,<3>>>\n\n"},
    {"apndl", "show <0,<1,2>> : [apndl, 2]", "", "<<0,1,2>,<1,2>>\n\n"},
    {"apndr", "show <<1,2>,3> : [apndr, 1]", "", "<<1,2,3>,<1,2>>\n\n"},
    {"distl", "show <a,<1,2>> : [distl, id]", "", "<<<a,1>,<a,2>>,<a,<1,2>>>\n\n"},
    {"distr", "show <<1,2>,a> : [distr, 1]", "", "<<<1,a>,<2,a>>,<1,2>>\n\n"},
    {"trans", "show <<1,2>,<3,4>> : [trans, id]", "", "<<<1,3>,<2,4>>,<<1,2>,<3,4>>>\n\n"},
    {"tl", "show <1,2,3> : [tl, id]", "", "<<2,3>,<1,2,3>>\n\n"},
    {"tlr", "show <1,2,3> : [tlr, id]", "", "<<1,2>,<1,2,3>>\n\n"},
    {"iota", "show 5 : iota | [reverse, id]", "", "<<5,4,3,2,1>,<1,2,3,4,5>>\n\n"},
    {"assoc", "show <<<1,10>,<2,20>>,2> : [assoc, 1]", "", "<<2,20>,<<1,10>,<2,20>>>\n\n"},
    {"assoc_none", "show <<<1,10>>,3> : assoc", "", "f\n\n"},
    {"pick", "show <<a,<b>,c>,2> : [pick, 1]", "", "<<b>,<a,<b>,c>>\n\n"},
    {"dropl", "show <<a,b,c>,1> : [dropl, 1]", "", "<<b,c>,<a,b,c>>\n\n"},
    {"takel", "show <<a,b,c>,2> : [takel, 1]", "", "<<a,b>,<a,b,c>>\n\n"},
    {"takel_too_short", "show <<a,<b>>,3> : takel", "", "takel: sequence too short\n<<a,<b>>,3>\n"},
    {"repeat", "show <<1,2>,3> : repeat | EACH reverse END", "", "<<2,1>,<2,1>,<2,1>>\n\n"},
    {"explode", "show abc : explode | [reverse, id]", "", "<<c,b,a>,<a,b,c>>\n\n"},
    {"implode", "show abc : explode | reverse | implode", "", "cba\n\n"},
};

// The "midway" rows fail after part of a result exists. In filter_non_boolean_midway, <> is
// accepted with t before <1> yields 3; in construct_error_midway, id has succeeded before tl
// fails. prim_error_recursion fails at depth: badsum goes down to <>, gets x, and the innermost
// sum meets <3,x> while the outer calls are still pending. From object_expected on, the rows stop
// while text is being read, so what must be given back is a half-read object or function. The
// final two need an answer, and "maybe" must bring a further prompt before n ends the question.
const LeakCase Errors[] = {
    {"each_not_sequence", "show 5 : EACH id END", "", "EACH id END: not a sequence\n5\n"},
    {"filter_not_sequence", "show 5 : FILTER null END", "", "FILTER null END: not a sequence\n5\n"},
    {"filter_non_boolean_midway", "show <<>,<1>> : FILTER IF null THEN #t ELSE #3 END END", "",
     "non-boolean predicate\n3\n"},
    {"filter_error_midway", "show <<>,2> : FILTER null END", "", "null: "},
    {"compose_error", "show <1> : tl | tl | tl", "", "tl: empty sequence\n<>\n"},
    {"construct_error_midway", "show <> : [id, tl, id]", "", "tl: empty sequence\n<>\n"},
    {"each_error_midway", "show <<1>,<>,<2>> : EACH tl END", "", "tl: empty sequence\n<>\n"},
    {"insert_error_midway", "show <1,2,x> : INSERT + END", "", "+: not a numeric pair\n<2,x>\n"},
    {"while_error_in_body", "show <1,2> : WHILE #t DO tl END", "", "tl: empty sequence\n<>\n"},
    {"filter_non_boolean", "show <1,2> : FILTER id END", "",
     "FILTER id END: non-boolean predicate\n1\n"},
    {"if_non_boolean", "show <1,2> : IF id THEN id ELSE tl END", "",
     "non-boolean predicate\n<1,2>\n"},
    {"insert_not_sequence", "show 5 : INSERT + END", "", "INSERT + END: not a sequence\n5\n"},
    {"insert_empty", "show <> : INSERT + END", "", "INSERT + END: empty sequence\n<>\n"},
    {"constant_bottom", "show <1,2> : [id, #?]", "", "?: (constant bottom)\n<1,2>\n"},
    {"select_right_end", "show <a,b> : [id, 5]", "", "5: index off right end\n<a,b>\n"},
    {"select_left_end", "show <> : 1r", "", "1r: index off left end\n<>\n"},
    {"select_zero", "show <a> : 0", "", "0: index off left end\n<a>\n"},
    {"select_not_sequence", "show 5 : 1", "", "1: not a sequence\n5\n"},
    {"while_non_boolean", "show <1> : WHILE id DO tl END", "", "non-boolean predicate\n<1>\n"},
    {"xdef_no_match", "show <1> : swap", "", "[a,b]: domain error\n<1>\n"},
    {"xdef_nested_no_match", "show <1,2> : {[a,b] := id} {[c,d] := b} c", "",
     "[c,d]: domain error\n<1,2>\n"},
    {"xdef_no_match_in_each", "show <<1,2>,<3>> : EACH swap END", "", "[a,b]: domain error\n<3>\n"},
    {"prim_error_deep", "show <<1,2>,<3>> : [reverse, EACH [tl, tl | tl] END]", "",
     "tl: empty sequence\n<>\n"},
    {"prim_error_recursion", "show <1,2,3> : [id, badsum]", "", "+: not a numeric pair\n<3,x>\n"},
    {"no_source", "show 3 : nosuch", "", "nosuch: no source definition\n"},
    {"not_definition", "show 3 : /math", "", "/math: not a definition\n"},
    {"invalid_function", "show 3 : !5", "", "5: Invalid function/form definition\n"},
    {"internal_error", "show 3 : !<3,4>", "", "INTERNAL ERROR in Apply: illegal P->Val = <3,4>\n"},
    {"no_compiled_form", "show <1, <<nolib,form>,<sys,id>>> : apply", "",
     "No compiled def for form"},
    {"object_expected", "show : id", "", "object expected\n"},
    {"path_expected", "show 1 : (", "", "path expected\n"},
    {"unfinished_sequence", "show <1,<2,3", "", "unfinished sequence\n"},
    {"paren_expected", "show (id : id", "", "')' expected\n"},
    {"end_expected", "show <1> : [id, EACH tl]", "", "'END' part of 'EACH g END' expected\n"},
    {"colon_expected", "show <1,2> id", "", "colon expected\n"},
    {"extra_character", "show <1,2> : id id", "", "extra character on line\n"},
    {"pattern_unfinished", "show <1,2> : {[a, b", "", "unfinished construction\n"},
    {"pattern_redefined", "show <1,2> : {x := id} {x := id} x", "",
     "redefinition of variable (to left of caret)\n"},
    {"definition_syntax", "show 3 : bad", "n\n", "Do you wish to edit /work/bad ? "},
    {"definition_syntax_asked_again", "show 3 : bad", "maybe\nn\n",
     "Do you wish to edit /work/bad ? Respond with y or n\n"},
};

// The whole output of a line, so that the table's fragments are known to
// sit in the layout the prompt shows: the result and an empty line; a
// primitive's report, the exit lines and the bottom result.
TEST(InterpShell, ShowPrintsWholeReports) {
  ASSERT_TRUE(kfptest::StartInterpreter());
  EXPECT_EQ(kfptest::RunLine("show <1,2,3> : reverse"), "<3,2,1>\n\n");
  // The inner tl turns <1> into <>, and the second tl fails on that. The exit lines run from the
  // innermost function outwards, losing one bar a level, and the outermost shortens its nested
  // part to "..|..". The lone ? is the value of the whole command.
  EXPECT_EQ(kfptest::RunLine("show <1> : [id, tl | tl]"),
            "\ntl: empty sequence\n<>\n | |EXIT>  ? : tl\n |EXIT>  ? : tl|tl\nEXIT>  ? : "
            "[id,..|..]\n?\n\n");
  // Here reading fails before anything is applied, so the report stands alone, with no exit lines
  // and no ? after it.
  EXPECT_EQ(kfptest::RunLine("show <1,2 : id"), "Input error\n               ^\nobject expected\n");
}

// Both parameterized tests below use this fixture, so a row added to a table gets both checks.
class ShowLeaves : public ::testing::TestWithParam<LeakCase> {
protected:
  // A fatal failure in SetUp keeps GoogleTest from running the test body, so no command is sent to
  // an interpreter that did not start.
  void SetUp() override { ASSERT_TRUE(kfptest::StartInterpreter()); }
};

// The expectations don't stop at the first mismatch, so a leak is reported for each of the three
// stores at once, together with the output.
TEST_P(ShowLeaves, CellCountsAsTheyWere) {
  const LeakCase &c = GetParam();
  std::string first = kfptest::RunLineWithInput(c.line, c.input);
  // Counting starts after the warm-up, because nodes and definitions created there stay and would
  // look like a leak.
  StoreCounts before = CurrentCounts();
  std::string second = kfptest::RunLineWithInput(c.line, c.input);
  StoreCounts after = CurrentCounts();
  EXPECT_EQ(after.list_cells, before.list_cells) << "list cells\n" << second;
  EXPECT_EQ(after.str_cells, before.str_cells) << "string cells\n" << second;
  EXPECT_EQ(after.node_cells, before.node_cells) << "node cells\n" << second;
  EXPECT_NE(second.find(c.expect), std::string::npos) << second;
  // A difference here means the first run left something behind that changes the result, even
  // where the cell counts agree.
  EXPECT_EQ(second, first) << "the warm-up run printed something else";
}

// The stores run out at each allocation in turn, from the reading of the
// line on, until the line runs through: every run either prints its result
// or the store's message, gives back every cell and leaves the next command
// working.
TEST_P(ShowLeaves, ExhaustedStoresLeakNothing) {
  const LeakCase &c = GetParam();
  // This run gives the text to compare with and also serves as the warm-up, so loaded definitions
  // don't count against the starved runs.
  std::string normal = kfptest::RunLineWithInput(c.line, c.input);
  bool ran_through = false;
  // Going up one cell at a time moves the point of failure forward through the line's allocations.
  // The bound ends the loop for a line that never gets through.
  for (int leave = 0; leave < 400 && !ran_through; leave++) {
    // Counts are taken afresh on each pass, so a leak is charged to the pass that caused it and
    // not to those after it.
    StoreCounts before = CurrentCounts();
    kfptest::Starved s = kfptest::Starve(leave, leave);
    std::string out = kfptest::RunLineWithInput(c.line, c.input);
    // No assertion stands between Starve and this call, so an early return cannot leave the stores
    // short for later tests. The room must be back before the check command below runs.
    kfptest::Feed(&s);
    StoreCounts after = CurrentCounts();
    std::string label = std::string("with ") + std::to_string(leave) + " free cells\n" + out;
    // For a row from the error table, normal is itself an error report, so running through means
    // printing that same report and not a shortage message.
    ran_through = out == normal;
    if (!ran_through) {
      EXPECT_NE(out.find(" CELLS LEFT\n"), std::string::npos) << label;
    }
    EXPECT_EQ(after.list_cells, before.list_cells) << "list cells " << label;
    EXPECT_EQ(after.str_cells, before.str_cells) << "string cells " << label;
    EXPECT_EQ(after.node_cells, before.node_cells) << "node cells " << label;
    // This one is fatal: once a plain command fails with room restored, further passes would only
    // repeat the damage.
    ASSERT_EQ(kfptest::RunLine("show <1,2> : reverse"), "<2,1>\n\n") << label;
  }
  // Without this, a line that ran short on each pass would satisfy all the checks in the loop and
  // its normal path would go untested.
  EXPECT_TRUE(ran_through) << "still short of cells with 400 free";
}

std::string CaseName(const ::testing::TestParamInfo<LeakCase> &info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Forms, ShowLeaves, ::testing::ValuesIn(Forms), CaseName);
INSTANTIATE_TEST_SUITE_P(ApplyDef, ShowLeaves, ::testing::ValuesIn(ApplyDef), CaseName);
INSTANTIATE_TEST_SUITE_P(Primitives, ShowLeaves, ::testing::ValuesIn(Primitives), CaseName);
INSTANTIATE_TEST_SUITE_P(Errors, ShowLeaves, ::testing::ValuesIn(Errors), CaseName);

} // namespace
