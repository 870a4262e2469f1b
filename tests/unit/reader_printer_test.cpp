// The object reader over keyboard and file sources, the inline and pretty
// printers, and the layout of input error reports.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "capture.h"
#include "interp.h"
#include "lang/lang.h"
#include "names/names.h"
#include "objects.h"
#include "shell/shell.h"
#include "starve.h"
#include "store/store.h"

namespace {

using namespace kfptest;

std::string Repeat(const std::string &s, int n) {
  std::string out;
  for (int k = 0; k < n; k++)
    out += s;
  return out;
}

// A keyboard source whose line is the given text. The buffer beyond the
// text is filled with Z, so that a reader that runs past the end of the
// line shows.
void KeyboardSource(InputSource *src, const std::string &text) {
  // A keyboard source has neither a module nor a file and passes -1 where the file sources below
  // pass 0.
  InitSource(src, nullptr, nullptr, -1);
  // The strcpy below has no bound of its own, so the length is checked first. A failed ASSERT
  // returns from this helper, which is why it is void.
  ASSERT_LT(text.size(), sizeof src->buf);
  memset(src->buf, 'Z', sizeof src->buf - 1);
  src->buf[sizeof src->buf - 1] = '\0';
  strcpy(src->buf, text.c_str());
  src->pos = src->buf;
  // Blanks and comments ahead of the text are passed here, so pos may already be beyond the start
  // of buf when ReadObject is called.
  SkipBlanks(src);
}

// What one call of Read produced. The object owns its cells, so whoever receives a Reading must
// call ResetTag on obj, or the cell counts no longer match at the end of the test.
struct Reading {
  bool ok = false;
  Object obj{};
  std::string out;  // what the reader printed
  std::string rest; // the text left at the position
  int comments = 0;
};

Reading Read(const std::string &text) {
  Reading r;
  InputSource src{};
  KeyboardSource(&src, text);
  r.out = CaptureStdout([&] { r.ok = ReadObject(&src, &r.obj); });
  // pos points into the buffer of the local source, so the remaining text is copied out before
  // that source goes away.
  r.rest = src.pos;
  r.comments = src.comments;
  return r;
}

std::string Printed(const Object *obj) {
  return CaptureStdout([&] { PrintObject(obj); });
}

std::string Pretty(const Object *obj, int indent) {
  return CaptureStdout([&] { PrettyPrint(obj, indent); });
}

// A LIST object of the given elements; the list takes over their references.
Object ListOf(const std::vector<Object> &elements) {
  Object o{};
  o.tag = LIST;
  o.list = nullptr;
  AllocCells(&o.list, int32_t(elements.size()));
  ListPtr c = o.list;
  for (const Object &e : elements) {
    c->val = e;
    // Assigning the whole Object also copies its refs field into the cell. It is cleared after the
    // copy, since refs in a cell belongs to the cell and not to the element.
    c->val.refs = 0;
    c = c->next;
  }
  return o;
}

// Consecutive INTs starting at from: Ints(2, 2) gives <2,3>.
Object Ints(int32_t from, int32_t count) {
  std::vector<Object> v;
  for (int32_t k = 0; k < count; k++)
    v.push_back(IntObject(from + k));
  return ListOf(v);
}

// Base of the fixtures here. It records how many list and string cells are in use before a test
// and expects the same numbers afterwards, so a test must release whatever it builds or reads. The
// comparison is against a recorded count and not zero, because the interpreter and its name tree
// may hold cells for the whole process.
class CellCheck : public ::testing::Test {
protected:
  void SetUp() override {
    list_cells = ListCellsInUse;
    str_cells = StrCellsInUse;
  }
  void TearDown() override {
    // A raised StopFlag silences the printers, so it is cleared here even if a test returned
    // before doing so itself.
    StopFlag = 0;
    EXPECT_EQ(ListCellsInUse, list_cells) << "list cells not given back";
    EXPECT_EQ(StrCellsInUse, str_cells) << "string cells not given back";
  }
  int64_t list_cells = 0;
  int64_t str_cells = 0;
};

using Reader = CellCheck;
using Printer = CellCheck;

// ---- atoms ------------------------------------------------------------------

struct AtomRow {
  // The text is a std::string because some rows are assembled at run time. A double holds any
  // int32_t and both truth values exactly, so one field serves three kinds.
  std::string text;
  uint8_t tag;
  double value;      // INT, FLOAT, BOOLEAN
  const char *chars; // STRING
  const char *rest;
};

AtomRow Int(const std::string &text, double v, const char *rest = "") {
  return {text, INT, v, nullptr, rest};
}
AtomRow Float(const std::string &text, double v) { return {text, FLOAT, v, nullptr, ""}; }
AtomRow Str(const std::string &text, const char *chars, const char *rest = "") {
  return {text, STRING, 0, chars, rest};
}

// Checks which kind a token becomes. A number with an integral value becomes INT if it lies
// between -2147483647 and 2147483647. A tiny excess away from zero is dropped, so 2.000000001 is
// INT 2, but a shortfall is kept, so 1.999999999 stays FLOAT. Text that is not entirely a plain
// decimal number becomes a string, which covers hexadecimal, inf and nan.
TEST_F(Reader, AtomsReadAsTheirKindAndValue) {
  // These probe the longest numeral accepted: 63 zeros and a 1 make 64 characters and read as INT
  // 1, while one more leading zero gives 65 characters and a string. The minus sign brings minus64
  // to 65 characters as well.
  const std::string zeros63(63, '0');
  const std::string numeral64 = zeros63 + "1", numeral65 = "0" + numeral64;
  const std::string minus64 = "-" + numeral64;
  const AtomRow rows[] = {
      Int("3", 3),
      Int("3.0", 3),
      Int("-0", 0),
      Int("1e3", 1000),
      Int("1E3", 1000),
      Int("2.000000001", 2),
      Int("-2.000000001", -2),
      Int("2147483647", 2147483647),
      Int("-2147483647", -2147483647),
      Int("-7", -7),
      Int("+5", 5),
      Int("5.", 5),
      Int("1e", 1),
      Int("1e+", 1),
      Int("0.5e1", 5),
      Int(numeral64, 1),
      Int("+" + numeral64, 1), // the sign is not counted
      Float("2.5", 2.5),
      Float("2147483648", 2147483648.0),
      Float("-2147483648", -2147483648.0),
      Float("2.99999999", 2.99999999),
      Float("1.999999999", 1.999999999),
      Float(".5", 0.5),
      Float("-.5", -0.5),
      Float("1e-3", 0.001),
      Float("1e10", 1e10),
      Str(numeral65, numeral65.c_str()),
      Str(minus64, minus64.c_str()), // but a minus is
      Str("12abc", "12abc"),
      Str(".", "."),
      Str("1e+x", "1e+x"),
      Str("0x10", "0x10"),
      Str("0x1p3", "0x1p3"),
      Str("inf", "inf"),
      Str("-inf", "-inf"),
      Str("infinity", "infinity"),
      Str("nan", "nan"),
      Str("NAN", "NAN"),
      Str("+", "+"),
      Str("-", "-"),
      Str("e5", "e5"),
      Str("1.2.3", "1.2.3"),
      Str("1e5.5", "1e5.5"),
      Str("--5", "--5"),
      Str("abc", "abc"),
      {"?", BOTTOM, 0, nullptr, ""},
      {"t", BOOLEAN, 1, nullptr, ""},
      {"f", BOOLEAN, 0, nullptr, ""},
      Str("T", "T"),
      Str("F", "F"),
      Str("tt", "tt"),
      Str("?x", "?x"),
      Str("t?", "t?"),
      // quotes
      Str("'x y'", "x y"),
      Str("\"it's\"", "it's"),
      Str("'say \"hi\"' next", "say \"hi\"", "next"),
      Str("'abc, def\n", "abc, def\n"),
      Str("''", ""),
      Str("\"\" x", "", "x"),
      Str("'(* not a comment *)'", "(* not a comment *)"),
      Str("'<1,2>'", "<1,2>"),
      Str("\"12\"", "12"),
      // where a token ends
      Int("1 e5", 1, "e5"),
      Int("3 : id", 3, ": id"),
      Str("abc,def", "abc", ",def"),
      Str("abc>", "abc", ">"),
      Str("a|b", "a", "|b"),
      Str("x:y", "x", ":y"),
      Str("a;", "a", ";"),
      Str("ab*c", "ab*c"),
      Str("x\ry", "x\ry"),
      Str("a(*c*)", "a"),
      Str("a  (* c *)  b", "a", "b"),
      // comments and blanks before the object
      Int("(* c *) 5", 5),
      Int("(* a (* b *) c *) 5", 5),
      Int("(* a *)(* b *)7", 7),
      Str("(**)x", "x"),
      Int("  \t 42  \n", 42),
  };
  for (const AtomRow &row : rows) {
    SCOPED_TRACE(row.text);
    Reading r = Read(row.text);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.rest, row.rest);
    EXPECT_EQ(r.obj.tag, row.tag);
    // Which member holds the value depends on the tag, so the value is looked at only if the kind
    // is right. A wrong kind has already been reported by the check above.
    if (r.obj.tag == row.tag) {
      switch (row.tag) {
      case INT: EXPECT_EQ(r.obj.i, int32_t(row.value)); break;
      // Compared without tolerance: 2.99999999 must keep its exact value even though it prints as
      // 3.
      case FLOAT: EXPECT_EQ(r.obj.f, row.value); break;
      case BOOLEAN: EXPECT_EQ(r.obj.b, int16_t(row.value)); break;
      case STRING:
        EXPECT_EQ(Text(r.obj.str), row.chars);
        // An empty string is represented by a null pointer, not by a cell with no characters.
        if (*row.chars == '\0') {
          EXPECT_EQ(r.obj.str, nullptr);
        }
        break;
      }
    }
    ResetTag(&r.obj, BOTTOM);
  }
}

// ---- sequences and printed forms ----------------------------------------------

TEST_F(Reader, ObjectsPrintBackInline) {
  struct Row {
    const char *text;
    const char *printed;
  };
  const Row rows[] = {
      {"<1, 2.5, abc, 'x y', ?, t, f, <>>", "<1,2.5,abc,\"x y\",?,t,f,<>>"},
      {"<1 2>", "<1,2>"},
      {"<1,2>", "<1,2>"},
      {"<1,2,>", "<1,2>"},
      {"<>", "<>"},
      {"< >", "<>"},
      {"<<1,<2>>,<>>", "<<1,<2>>,<>>"},
      {"<1 <2 3> 4>", "<1,<2,3>,4>"},
      {"<<<>>>", "<<<>>>"},
      {"<1 (* two > *) 3>", "<1,3>"},
      {"<(* a *)1(* b *),(* c *)2(* d *)>", "<1,2>"},
      {"<'>', \",\">", "<\">\",\",\">"},
      {"<t, \"t\", 'f', ?, '?'>", "<t,\"t\",\"f\",?,\"?\">"},
      {"<abc1, '12', a.b>", "<\"abc1\",\"12\",\"a.b\">"},
      {"3.0", "3"},
      {"-0", "0"},
      {"2147483648", "2.14748e+09"},
      {"2.99999999", "3"},
      {"1e20", "1e+20"},
      {"0.1", "0.1"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.text);
    Reading r = Read(row.text);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.rest, "");
    EXPECT_EQ(Printed(&r.obj), row.printed);
    ResetTag(&r.obj, BOTTOM);
  }
}

TEST_F(Reader, ASequenceReadsIntoCellsInOrder) {
  Reading r = Read("<1, 'two', <3>> : f");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.rest, ": f");
  ASSERT_EQ(r.obj.tag, LIST);
  ListPtr c = r.obj.list;
  // Fatal on purpose, since the lines below follow next twice without testing for null.
  ASSERT_EQ(ListLen(c), 3);
  EXPECT_EQ(c->val.tag, INT);
  EXPECT_EQ(c->next->val.tag, STRING);
  EXPECT_EQ(c->next->next->val.tag, LIST);
  // Cells fresh from the reader must have refs 0, the same state that ListOf gives its cells.
  for (; c != nullptr; c = c->next)
    EXPECT_EQ(c->val.refs, 0);
  ResetTag(&r.obj, BOTTOM);
}

// ---- syntax errors ------------------------------------------------------------

TEST_F(Reader, SyntaxErrorsReportWithACaretAndReleaseTheirWork) {
  struct Row {
    const char *text;
    const char *out;
  };
  const Row rows[] = {
      {"<1,,2>", "Input error\n   ^\nobject expected\n"},
      {"<abc, 'de',,>", "Input error\n           ^\nobject expected\n"},
      {"\t<1,,2>", "Input error\n\t   ^\nobject expected\n"},
      {"<1 |2>", "Input error\n   ^\nobject expected\n"},
      {"<1;2>", "Input error\n  ^\nobject expected\n"},
      {"", "Input error\n^\nobject expected\n"},
      {">", "Input error\n^\nobject expected\n"},
      {",", "Input error\n^\nobject expected\n"},
      {"<1,2", "Input error\n    ^\nunfinished sequence\n"},
      {"<1 <2 'three'", "Input error\n             ^\nunfinished sequence\n"},
      {"<1,2\n", "Input error\n    \n^\nunfinished sequence\n"},
      // a "*)" with no comment open makes the rest a comment, but no open one
      {"<1 *) 2>", "Input error\n        ^\nunfinished sequence\n"},
      {"<1, (* open", "Input error\n           ^\nopen comment\n"},
      {"(* open (* nested *) still 5",
       "Input error\n                            ^\nopen comment\n"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.text);
    // Counted anew for this row, so a loss is reported with the text that caused it instead of
    // only at the end of the test.
    int64_t lists = ListCellsInUse, strings = StrCellsInUse;
    Reading r = Read(row.text);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.out, row.out);
    // The report closes any open comment, so the next read from the source does not start inside
    // one.
    EXPECT_EQ(r.comments, 0);
    // Whatever a failed read left in the object is released before counting. Cells still in use
    // after that were lost by the reader.
    ResetTag(&r.obj, BOTTOM);
    EXPECT_EQ(ListCellsInUse, lists);
    EXPECT_EQ(StrCellsInUse, strings);
  }
}

// ---- exhaustion while reading ----------------------------------------------------

class ReaderExhaustion : public CellCheck {
protected:
  void TearDown() override {
    // The order matters: the fault is cleared and the withheld cells are returned before the base
    // class compares the counts and before another test needs cells.
    SysFault = 0;
    kfptest::Feed(&starved);
    CellCheck::TearDown();
  }

  // No page may be added, and only `lists` list cells and `strings` string
  // cells stay free until TearDown.
  void Starve(int lists, int strings) { starved = kfptest::Starve(lists, strings); }

  // Kept in the fixture and not in the test body, so that TearDown can return the cells even when
  // a test stops early.
  kfptest::Starved starved;
};

// Running out of string cells does not make the read of a single token fail: it returns true with
// a BOTTOM object, and SysFault is what tells this from a "?" in the input.
TEST_F(ReaderExhaustion, ATokenWithoutStringCellsIsBottom) {
  Starve(0, 0);
  Reading r = Read("abc");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.out, "NO MORE STRING CELLS LEFT\n");
  EXPECT_EQ(SysFault, FAULT_STRING);
  EXPECT_EQ(r.obj.tag, BOTTOM);
}

// Here the first element meets the shortage and the sequence as a whole fails. The store's message
// appears once, with no caret report after it.
TEST_F(ReaderExhaustion, ASequenceWithoutStringCellsFailsAtItsNextElement) {
  Starve(4, 0);
  Reading r = Read("<abc, def>");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.out, "NO MORE STRING CELLS LEFT\n");
  // All four list cells are free again, including any taken for the elements read before the
  // failure.
  EXPECT_EQ(ListLen(FreeList), 4);
  ResetTag(&r.obj, BOTTOM);
}

// With k list cells left, a sequence of three fails at element k + 1 and
// gives back the cells of the elements read so far.
class ReaderListExhaustion : public ReaderExhaustion, public ::testing::WithParamInterface<int> {};

TEST_P(ReaderListExhaustion, ASequenceWithoutListCellsFailsSilently) {
  // Eight string cells are left so that list cells are what runs out.
  Starve(GetParam(), 8);
  Reading r = Read("<1, 2, 3>");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.out, "NO MORE LIST CELLS LEFT\n");
  EXPECT_EQ(SysFault, FAULT_LIST);
  // Counted while the store is still starved. With two cells left, 1 and 2 take them, 3 finds
  // none, and both must be back on the free list.
  EXPECT_EQ(ListLen(FreeList), GetParam());
  ResetTag(&r.obj, BOTTOM);
}

// Three cells would be enough for the three elements, so the values stop at 2.
INSTANTIATE_TEST_SUITE_P(CellsLeft, ReaderListExhaustion, ::testing::Values(0, 1, 2));

// ---- quotes, inline printing, widths ----------------------------------------------

TEST_F(Printer, StringsAreQuotedUnlessMadeOfLettersOnly) {
  struct Row {
    std::string chars;
    std::string printed;
  };
  // 300 letters, so that the character deciding the quotes lies far from the start. In the last
  // row a double quote at index 300 calls for single quotes, and the single quote at index 601,
  // the very last character, turns the choice back to double ones.
  const std::string long_letters = Repeat("abcdefghij", 30);
  const Row rows[] = {
      {"", "\"\""},
      {"abc", "abc"},
      {"ABCxyz", "ABCxyz"},
      {"a", "a"},
      {"T", "T"},
      {"tt", "tt"},
      {"t", "\"t\""},
      {"f", "\"f\""},
      {"?", "\"?\""},
      {"?x", "\"?x\""},
      {"a b", "\"a b\""},
      {"abc1", "\"abc1\""},
      {"12", "\"12\""},
      {"it's", "\"it's\""},
      {"'", "\"'\""},
      {"say \"x\"", "'say \"x\"'"},
      {"\"", "'\"'"},
      {"t\"", "'t\"'"},
      {"'\"", "\"'\"\""},
      {"\xe9t\xe9", "\"\xe9t\xe9\""},
      {long_letters, long_letters},
      {long_letters + "\"", "'" + long_letters + "\"'"},
      {long_letters + "\"" + long_letters + "'", "\"" + long_letters + "\"" + long_letters + "'\""},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.chars);
    Object s{};
    s.tag = STRING;
    s.str = MakeStr(row.chars.c_str());
    EXPECT_EQ(Printed(&s), row.printed);
    ResetTag(&s, BOTTOM);
  }
}

// These objects are built by hand because the reader does not produce them from the same text:
// -2147483648 reads as a FLOAT, 3.0 as an INT and -0 as INT 0, which has no sign to print.
TEST_F(Printer, AtomsAndOddTagsPrintInline) {
  struct Row {
    Object obj;
    const char *printed;
  };
  Object t{}, odd{}, code{}, big{}, f3{}, tiny{}, large{}, negzero{}, beyond{};
  t.tag = BOOLEAN;
  t.b = 1;
  odd.tag = BOOLEAN;
  // Neither true nor false, to reach the form that shows the raw number.
  odd.b = 2;
  code.tag = CODE;
  big = IntObject(INT32_MIN);
  f3.tag = tiny.tag = large.tag = negzero.tag = FLOAT;
  f3.f = 3.0;
  tiny.f = 1e-5;
  large.f = 123456789.0;
  negzero.f = -0.0;
  // A tag without a printed form of its own is shown by its number.
  beyond.tag = 9;
  const Row rows[] = {
      {Object{}, "?"},        {t, "t"},        {odd, "(BOOLEAN 2)"},
      {big, "-2147483648"},   {f3, "3"},       {tiny, "1e-05"},
      {large, "1.23457e+08"}, {negzero, "-0"}, {code, "(tag = 7)"},
      {beyond, "(tag = 9)"},
  };
  for (const Row &row : rows)
    EXPECT_EQ(Printed(&row.obj), row.printed);
  // The two printers treat null differently: PrettyPrint uses lower case and adds its indentation
  // and a newline, PrintObject does neither.
  EXPECT_EQ(Printed(nullptr), "(NULL)");
  EXPECT_EQ(Pretty(nullptr, 3), "   (null)\n");
}

// One press leaves the output unchanged, and from the second on PrintObject and PrettyPrint print
// nothing.
TEST_F(Printer, ABreakPressedTwiceSilencesAtomsButNotBrackets) {
  Object inner = Ints(2, 2);
  Object list = ListOf({IntObject(1), inner});
  StopFlag = 1;
  EXPECT_EQ(Printed(&list), "<1,<2,3>>");
  StopFlag = 2;
  EXPECT_EQ(Printed(&list), "");
  // Called directly, PrintList still writes its brackets and comma, while both elements, the inner
  // sequence included, print nothing.
  EXPECT_EQ(CaptureStdout([&] { PrintList(list.list); }), "<,>");
  EXPECT_EQ(Pretty(&list, 0), "");
  StopFlag = 0;
  ResetTag(&list, BOTTOM);
}

// The width is an estimate: an INT counts 5 whatever its value, the FLOAT here 8, and a string its
// length plus 2. A sequence starts at 2 and adds each element's width plus 1, stopping once the
// sum exceeds the cap. For the hundred INTs with cap 80, thirteen give 2 + 13 * 6 = 80, which is
// not past the cap, so a fourteenth is added and the result is 86.
TEST_F(Printer, PrintWidthEstimatesAndStopsPastTheCap) {
  Object bottom{}, boolean{}, abc{}, empty_str{}, letters{}, code{}, node{}, f{};
  boolean.tag = BOOLEAN;
  abc.tag = empty_str.tag = letters.tag = STRING;
  abc.str = MakeStr("abc");
  empty_str.str = nullptr;
  letters.str = MakeStr(Repeat("ab", 50).c_str());
  code.tag = CODE;
  node.tag = NODE;
  f.tag = FLOAT;
  f.f = 1.0 / 3;
  Object zero = IntObject(0), widest = IntObject(INT32_MIN);
  Object hundred = Ints(1, 100);
  Object pair = ListOf({IntObject(1), IntObject(-2000000000)});
  // The inner sequence is measured against the full cap and gives 86, so the outer one gets 2 + 86
  // + 1 = 89. In two_long that sum is already past 80 and the second inner sequence is not
  // counted.
  Object nested = ListOf({Ints(1, 100)});
  Object two_long = ListOf({Ints(1, 100), Ints(1, 100)});
  Object mixed = ListOf({abc, Object{}});
  // ListOf took over the reference made by MakeStr, so abc needs another one before both objects
  // can be reset below.
  abc.str = ShareStr(abc.str); // mixed holds its own reference
  Object empty = ListOf({});
  struct Row {
    const Object *obj;
    int cap;
    int width;
  };
  const Row rows[] = {
      {nullptr, 80, 6},    {&bottom, 80, 1}, {&boolean, 80, 1},  {&zero, 80, 5},
      {&widest, 80, 5},    {&f, 80, 8},      {&abc, 80, 5},      {&empty_str, 80, 2},
      {&letters, 80, 102}, {&code, 80, 0},   {&node, 80, 0},     {&empty, 80, 2},
      {&pair, 80, 14},     {&mixed, 80, 10}, {&hundred, 80, 86}, {&hundred, 10, 14},
      {&hundred, 2, 8},    {&hundred, 0, 2}, {&nested, 80, 89},  {&two_long, 80, 89},
  };
  for (size_t k = 0; k < sizeof rows / sizeof rows[0]; k++) {
    SCOPED_TRACE("row " + std::to_string(k));
    EXPECT_EQ(PrintWidth(rows[k].obj, rows[k].cap), rows[k].width);
  }
  for (Object *o : {&abc, &letters, &hundred, &pair, &nested, &two_long, &mixed, &empty})
    ResetTag(o, BOTTOM);
}

// ---- pretty printing ----------------------------------------------------------------

TEST_F(Printer, ThirteenIntsFitOnALineFourteenDoNot) {
  std::vector<Object> wide(13, IntObject(INT32_MIN));
  Object thirteen = ListOf(wide);
  EXPECT_EQ(Pretty(&thirteen, 0), "<" + Repeat("-2147483648,", 12) + "-2147483648>\n");

  Object fourteen = Ints(1, 14);
  std::string expected = "<\n";
  for (int k = 1; k <= 14; k++)
    expected += "   " + std::to_string(k) + "\n";
  expected += ">\n";
  EXPECT_EQ(Pretty(&fourteen, 0), expected);
  ResetTag(&thirteen, BOTTOM);
  ResetTag(&fourteen, BOTTOM);
}

// A sequence stays on one line if its indentation plus its estimated width is at most 80. The
// empty one has width 2 and just fits at column 78.
TEST_F(Printer, IndentationDecidesAtTheLastColumns) {
  Object empty = ListOf({});
  EXPECT_EQ(Pretty(&empty, 78), "\t\t\t\t\t\t\t\t\t      <>\n");
  Object bottom = ListOf({Object{}});
  // <?> is estimated at 2 + 1 + 1 = 4, so at column 79 it needs 83 and is split, with the element
  // three columns further in, at 82. At column 76 it needs exactly 80 and stays whole.
  EXPECT_EQ(Pretty(&bottom, 79), "\t\t\t\t\t\t\t\t\t       <\n"
                                 "\t\t\t\t\t\t\t\t\t\t  ?\n"
                                 "\t\t\t\t\t\t\t\t\t       >\n");
  EXPECT_EQ(Pretty(&bottom, 76), "\t\t\t\t\t\t\t\t\t    <?>\n");
  Object abc{};
  abc.tag = STRING;
  abc.str = MakeStr(Repeat("abc", 40).c_str());
  EXPECT_EQ(Pretty(&abc, 10), "\t  " + Repeat("abc", 40) + "\n") << "atoms never break";
  ResetTag(&empty, BOTTOM);
  ResetTag(&bottom, BOTTOM);
  ResetTag(&abc, BOTTOM);
}

TEST_F(Printer, NestedSequencesIndentByThreeWithTabs) {
  // Seven one-element sequences around 13 INTs: each level is too wide
  // for its column, so every level opens its own line.
  Object obj = Ints(1, 13);
  // Each round hands the previous sequence over to a new outer one, so resetting obj once at the
  // end releases all eight levels.
  for (int k = 0; k < 7; k++)
    obj = ListOf({obj});
  // Columns 0 to 21 in steps of 3, with a tab for each full eight: 21 is two tabs and five spaces.
  // The INTs themselves stand at column 24, three tabs.
  const char *indent[] = {
      "", "   ", "      ", "\t ", "\t    ", "\t       ", "\t\t  ", "\t\t     ",
  };
  std::string expected;
  for (const char *in : indent)
    expected += std::string(in) + "<\n";
  for (int k = 1; k <= 13; k++)
    expected += "\t\t\t" + std::to_string(k) + "\n";
  for (int level = 7; level >= 0; level--)
    expected += std::string(indent[level]) + ">\n";
  EXPECT_EQ(Pretty(&obj, 0), expected);
  ResetTag(&obj, BOTTOM);
}

// The thirteen INTs alone would come to 80 and fit, and the extra <1,2> is what splits the outer
// sequence. Each element is then judged anew at column 3, where <1,2> needs only 3 + 14 = 17 and
// stays inline.
TEST_F(Printer, ElementsThatFitStayInline) {
  std::vector<Object> elements{ListOf({IntObject(1), IntObject(2)})};
  for (int k = 1; k <= 13; k++)
    elements.push_back(IntObject(k));
  Object obj = ListOf(elements);
  std::string expected = "<\n   <1,2>\n";
  for (int k = 1; k <= 13; k++)
    expected += "   " + std::to_string(k) + "\n";
  expected += ">\n";
  EXPECT_EQ(Pretty(&obj, 0), expected);

  Object small = ListOf({ListOf({IntObject(1), IntObject(2)}), IntObject(3)});
  EXPECT_EQ(Pretty(&small, 0), "<<1,2>,3>\n");
  ResetTag(&obj, BOTTOM);
  ResetTag(&small, BOTTOM);
}

TEST_F(Printer, PrintIndentUsesTabsForEachEightColumns) {
  struct Row {
    int columns;
    const char *text;
  };
  const Row rows[] = {{0, ""},    {7, "       "}, {8, "\t"},
                      {9, "\t "}, {24, "\t\t\t"}, {31, "\t\t\t       "}};
  for (const Row &row : rows)
    EXPECT_EQ(CaptureStdout([&] { PrintIndent(row.columns); }), row.text) << row.columns;
}

// ---- InputError ----------------------------------------------------------------

// The name tree that file diagnostics name their module by: the whole
// interpreter, started once per process over a drive of its own.
void EnsureNameTree() { ASSERT_TRUE(kfptest::StartInterpreter()); }

// Finds or creates a child module. The fixture asks for the same two modules before each of its
// tests while the tree lives on, so InitModule runs just for a node that is still UNSET and leaves
// an existing module alone.
NodePtr Module(NodePtr parent, const char *name) {
  StrPtr s = MakeStr(name);
  NodePtr n = FindOrAddChild(parent, s);
  DropStr(s);
  if (n != nullptr && n->type == UNSET) InitModule(n);
  return n;
}

// Provides the module /lib/util and one source over a text in memory. Tests either open that
// source with OpenFile or build a keyboard source of their own and leave src untouched.
class InputErrorReport : public CellCheck {
protected:
  void SetUp() override {
    EnsureNameTree();
    lib = Module(Module(Root, "lib"), "util");
    ASSERT_NE(lib, nullptr);
    // Comes last so that cells taken by the interpreter and by the two modules, which outlive the
    // test, are part of the starting count.
    CellCheck::SetUp();
  }
  void TearDown() override {
    if (file != nullptr) fclose(file);
    // The name's reference is dropped before the base class compares the counts.
    DropStr(src.name);
    CellCheck::TearDown();
  }

  // A file source over the text, as the definition loader makes one.
  void OpenFile(const std::string &contents, NodePtr origin, const char *name) {
    // fmemopen reads directly from the buffer it is given, so the contents are kept in a member
    // that lives until the file is closed in TearDown.
    text = contents;
    file = fmemopen(text.data(), text.size(), "r");
    ASSERT_NE(file, nullptr);
    InitSource(&src, origin, file, 0);
    // A source without a name is reported as an import file.
    src.name = name != nullptr ? MakeStr(name) : nullptr;
  }

  // Reads one object, which must fail; returns what was printed.
  std::string FailedRead() {
    Object obj{};
    bool ok = true;
    std::string out = CaptureStdout([&] { ok = ReadObject(&src, &obj); });
    EXPECT_FALSE(ok);
    EXPECT_EQ(src.comments, 0);
    ResetTag(&obj, BOTTOM);
    return out;
  }

  NodePtr lib = nullptr;
  InputSource src{};
  std::string text;
  FILE *file = nullptr;
};

// The buffer includes the prompt, so the caret column counts it too: the second comma is at index
// 13. The input line itself is not repeated, unlike in reports from files.
TEST_F(InputErrorReport, FromTheKeyboardPrintsThreeLines) {
  InputSource kbd{};
  KeyboardSource(&kbd, "kfp> show <1,,2> : id\n");
  kbd.pos = strstr(kbd.buf, ",,") + 1;
  char *at = kbd.pos;
  bool result = true;
  std::string out = CaptureStdout([&] { result = InputError(&kbd, "object expected"); });
  EXPECT_FALSE(result);
  EXPECT_EQ(out, "Input error\n"
                 "             ^\n"
                 "object expected\n");
  // Reporting an error does not move the reading position.
  EXPECT_EQ(kbd.pos, at);
}

TEST_F(InputErrorReport, TheCaretLineKeepsWhiteSpaceOfTheLine) {
  struct Row {
    const char *line;
    const char *caret_line;
  };
  const Row rows[] = {
      {"kfp> show\t<1,\t,2>\n", "         \t   \t"},
      {"a\vb\fc\rd!", " \v \f \r "},
      {"\xa0\x85x!", "   "}, // bytes above 127 are no white space
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.line);
    InputSource kbd{};
    // The source is set up with an empty text and the line copied in afterwards, so SkipBlanks
    // never sees the line. The position is then set by hand, to the ! if there is one and
    // otherwise to the last comma.
    KeyboardSource(&kbd, "");
    strcpy(kbd.buf, row.line);
    kbd.pos = strchr(kbd.buf, '!') != nullptr ? strchr(kbd.buf, '!') : strrchr(kbd.buf, ',');
    std::string out = CaptureStdout([&] { InputError(&kbd, "m"); });
    EXPECT_EQ(out, std::string("Input error\n") + row.caret_line + "^\nm\n");
  }
}

// Any positive comment depth replaces the caller's message. Zero and a negative depth keep it, and
// in all these cases the depth is 0 afterwards.
TEST_F(InputErrorReport, AnOpenCommentReplacesTheMessage) {
  struct Row {
    int16_t comments;
    const char *message;
  };
  const Row rows[] = {
      {1, "open comment"}, {3, "open comment"}, {0, "')' expected"}, {-1, "')' expected"}};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.comments);
    InputSource kbd{};
    KeyboardSource(&kbd, "kfp> x");
    kbd.pos = kbd.buf + 5;
    kbd.comments = row.comments;
    std::string out = CaptureStdout([&] { InputError(&kbd, "')' expected"); });
    EXPECT_EQ(out, std::string("Input error\n     ^\n") + row.message + "\n");
    EXPECT_EQ(kbd.comments, 0);
  }
}

TEST_F(InputErrorReport, FromADefinitionFileNamesModuleDefinitionAndLine) {
  OpenFile("(* twice *)\n<1,\n 2,,3>\n", lib, "twice");
  EXPECT_EQ(FailedRead(), "Input error in /lib/util/twice on line 3:\n"
                          " 2,,3>\n"
                          "   ^\n"
                          "object expected\n");
}

TEST_F(InputErrorReport, FromAnImportFileNamesIt) {
  OpenFile("<,>\n", lib, nullptr);
  EXPECT_EQ(FailedRead(), "Input error in /lib/util/%IMPORT on line 1:\n"
                          "<,>\n"
                          " ^\n"
                          "object expected\n");
}

// Two reads from one source: the first takes <1 > and leaves the position on the extra >, where
// the second fails at index 5 of the same line.
TEST_F(InputErrorReport, TheRootModulePrintsAsNothing) {
  OpenFile("\n\n <1 >>\n", Root, nullptr);
  Object obj{};
  EXPECT_TRUE(ReadObject(&src, &obj));
  ResetTag(&obj, BOTTOM);
  EXPECT_EQ(FailedRead(), "Input error in /%IMPORT on line 3:\n"
                          " <1 >>\n"
                          "     ^\n"
                          "object expected\n");
}

// The newline is added to the printed line, so that the caret still gets a line of its own.
TEST_F(InputErrorReport, ALastLineWithoutNewlineGetsOne) {
  OpenFile("<1,\n2,,3>", lib, "twice");
  EXPECT_EQ(FailedRead(), "Input error in /lib/util/twice on line 2:\n"
                          "2,,3>\n"
                          "  ^\n"
                          "object expected\n");
}

// At the end of the file the last line stays in the buffer.
TEST_F(InputErrorReport, AtTheEndOfTheFileTheLastLineIsShown) {
  OpenFile("<1,\n2", lib, "twice");
  EXPECT_EQ(FailedRead(), "Input error in /lib/util/twice on line 2:\n"
                          "2\n"
                          " ^\n"
                          "unfinished sequence\n");
}

// The last line ends in a newline that has already been passed, so it is carried into the caret
// line and the caret lands at the start of the next one. The unclosed comment takes precedence
// over the unfinished sequence in the message.
TEST_F(InputErrorReport, ACommentOpenAtTheEndOfTheFile) {
  OpenFile("<1, (* note\nmore\n", lib, "twice");
  EXPECT_EQ(FailedRead(), "Input error in /lib/util/twice on line 2:\n"
                          "more\n"
                          "    \n"
                          "^\n"
                          "open comment\n");
}

} // namespace
