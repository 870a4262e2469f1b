// The sequence, index and string primitives rebuild their argument in place
// from its own cells. These tests hold extra references to parts of the
// argument and check that the other holders never see a change, that the
// unshared cases take no cell at all, and that every path, failures
// included, gives all cells back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "prims/prims.h"
#include "starve.h"

namespace {

PrimHandler Handler(const char *name) {
  struct Single {
    const char *name;
    PrimHandler handler;
  };
  static const Single singles[] = {
      {"assoc", Assoc}, {"explode", Explode}, {"implode", Implode}, {"patom", PrintAtom}};
  for (int k = 0; k < SequenceRows; k++)
    if (strcmp(SequenceTable[k].name, name) == 0) return SequenceTable[k].handler;
  for (int k = 0; k < IndexRows; k++)
    if (strcmp(IndexTable[k].name, name) == 0) return IndexTable[k].handler;
  for (const Single &s : singles)
    if (strcmp(s.name, name) == 0) return s.handler;
  ADD_FAILURE() << "no primitive " << name;
  return nullptr;
}

void SkipBlanks(const char **p) {
  while (**p == ' ' || **p == ',')
    (*p)++;
}

// Builds an object from text: <...> sequences, integers, floats with a
// point, "quoted" strings, t, f and ?.
Object Parse(const char **p) {
  Object o{};
  SkipBlanks(p);
  if (**p == '<') {
    (*p)++;
    o.tag = LIST;
    o.list = nullptr;
    ListPtr *end = &o.list;
    for (SkipBlanks(p); **p != '>'; SkipBlanks(p)) {
      Object item = Parse(p);
      AllocCells(end, 1);
      (*end)->val = item; // the cell takes over the item's reference
      (*end)->val.refs = 0;
      end = &(*end)->next;
    }
    (*p)++;
  } else if (**p == '"') {
    const char *close = strchr(*p + 1, '"');
    std::string text(*p + 1, close);
    o.tag = STRING;
    o.str = MakeStr(text.c_str());
    *p = close + 1;
  } else if (**p == 't' || **p == 'f') {
    o.tag = BOOLEAN;
    o.b = *(*p)++ == 't';
  } else if (**p == '?') {
    (*p)++;
  } else {
    char *end;
    double v = strtod(*p, &end);
    if (memchr(*p, '.', end - *p) != nullptr || memchr(*p, 'e', end - *p) != nullptr) {
      o.tag = FLOAT;
      o.f = v;
    } else {
      o.tag = INT;
      o.i = int32_t(strtol(*p, nullptr, 10));
    }
    *p = end;
  }
  return o;
}

Object Parse(const char *text) { return Parse(&text); }

std::string Text(const Object &o) {
  switch (o.tag) {
  case BOTTOM: return "?";
  case BOOLEAN: return o.b ? "t" : "f";
  case INT: return std::to_string(o.i);
  case FLOAT: {
    char buf[40];
    snprintf(buf, sizeof buf, "%g", o.f);
    return buf;
  }
  case STRING: {
    std::string s = "\"";
    StrPtr str = o.str;
    StrCursor cur;
    OpenStr(&cur, &str);
    char buf[64];
    while (ReadStrChunk(&cur, buf, sizeof buf))
      s += buf;
    return s + "\"";
  }
  case LIST: {
    std::string s = "<";
    for (ListPtr c = o.list; c != nullptr; c = c->next) {
      if (c != o.list) s += ",";
      s += Text(c->val);
    }
    return s + ">";
  }
  default: return "(tag " + std::to_string(o.tag) + ")";
  }
}

// Which parts of an argument get a second holder.
enum Sharing { NONE, TOP_HEAD, TOP_TAIL, ALL_HEADS, ALL_TAILS };
const Sharing AllSharings[] = {NONE, TOP_HEAD, TOP_TAIL, ALL_HEADS, ALL_TAILS};

void Hold(const Object &o, Sharing sharing, bool top, std::vector<Object> *holders) {
  if (o.tag != LIST || o.list == nullptr || sharing == NONE) return;
  bool heads = sharing == TOP_HEAD || sharing == ALL_HEADS;
  if (top || sharing == ALL_HEADS || sharing == ALL_TAILS) {
    ListPtr from = heads ? o.list : o.list->next;
    if (from != nullptr) {
      Object h{};
      h.tag = LIST;
      h.list = ShareList(from);
      holders->push_back(h);
    }
  }
  if (sharing == ALL_HEADS || sharing == ALL_TAILS)
    for (ListPtr c = o.list; c != nullptr; c = c->next)
      Hold(c->val, sharing, false, holders);
}

void Release(std::vector<Object> *holders) {
  for (Object &h : *holders)
    ResetTag(&h, BOTTOM);
  holders->clear();
}

class PrimsSharing : public ::testing::Test {
protected:
  void SetUp() override {
    if (CharStr[1] == nullptr) InitCharTable();
    SysFault = 0;
    lists_ = ListCellsInUse;
    strs_ = StrCellsInUse;
  }
  void ExpectNoLeak(const std::string &what) {
    EXPECT_EQ(ListCellsInUse, lists_) << what;
    EXPECT_EQ(StrCellsInUse, strs_) << what;
  }
  int64_t lists_ = 0;
  int64_t strs_ = 0;
};

struct Case {
  const char *prim;
  const char *arg;
  const char *result;
};

// Main paths and every error of the three families; "?" is an error.
const Case Cases[] = {
    {"apndl", "<1, <2, 3>>", "<1,2,3>"},
    {"apndl", "<<>, <>>", "<<>>"},
    {"apndl", "<<1, 2>, <<3>, 4>>", "<<1,2>,<3>,4>"},
    {"apndl", "<1, 2>", "?"},
    {"apndr", "<<1, 2>, 3>", "<1,2,3>"},
    {"apndr", "<<>, 3>", "<3>"},
    {"apndr", "<<<1>, 2>, <3, 4>>", "<<1>,2,<3,4>>"},
    {"apndr", "<1, 2>", "?"},
    {"cat", "<>", "<>"},
    {"cat", "<<1, 2>, <>, <3>>", "<1,2,3>"},
    {"cat", "<<>, <<1>, 2>, <>, <3, <4>>, <>>", "<<1>,2,3,<4>>"},
    {"cat", "<<>, <>>", "<>"},
    {"cat", "<<1>, <2, 3>, <4>>", "<1,2,3,4>"},
    {"cat", "<<1, 2>, 3>", "?"},
    {"cat", "7", "?"},
    {"distl", "<0, <1, 2>>", "<<0,1>,<0,2>>"},
    {"distl", "<<9, 8>, <<1>, 2>>", "<<<9,8>,<1>>,<<9,8>,2>>"},
    {"distl", "<0, <>>", "<>"},
    {"distl", "<0, 1>", "?"},
    {"distr", "<<1, 2>, 0>", "<<1,0>,<2,0>>"},
    {"distr", "<<<1>, 2>, <9, 8>>", "<<<1>,<9,8>>,<2,<9,8>>>"},
    {"distr", "<<>, 0>", "<>"},
    {"distr", "<1, <2>>", "?"},
    {"id", "<1, <2>>", "<1,<2>>"},
    {"iota", "3", "<1,2,3>"},
    {"iota", "3.0", "<1,2,3>"},
    {"iota", "0", "<>"},
    {"iota", "2.5", "?"},
    {"iota", "-1", "?"},
    {"iota", "1e10", "?"},
    {"iota", "t", "?"},
    {"length", "<1, <2, 3>, 4>", "3"},
    {"length", "<>", "0"},
    {"length", "\"abc\"", "?"},
    {"reverse", "<1, <2, 3>, 4>", "<4,<2,3>,1>"},
    {"reverse", "<>", "<>"},
    {"reverse", "5", "?"},
    {"tl", "<1, <2>, 3>", "<<2>,3>"},
    {"tl", "<1>", "<>"},
    {"tl", "<>", "?"},
    {"tl", "5", "?"},
    {"tlr", "<1, <2>, 3>", "<1,<2>>"},
    {"tlr", "<1>", "<>"},
    {"tlr", "<>", "?"},
    {"tlr", "5", "?"},
    {"trans", "<<1, 2, 3>, <4, 5, 6>>", "<<1,4>,<2,5>,<3,6>>"},
    {"trans", "<<<1>, 2>, <3, <4>>, <5, 6>>", "<<<1>,3,5>,<2,<4>,6>>"},
    {"trans", "<<>, <>>", "<>"},
    {"trans", "<>", "?"},
    {"trans", "5", "?"},
    {"trans", "<<1, 2>, 3, <4>>", "?"},
    {"trans", "<<1, 2>, <3>, 4>", "?"},
    {"assoc", "<<<1, 10>, <2, 20>>, 2>", "<2,20>"},
    {"assoc", "<<<1, 10>, <2, 20>>, 2.0>", "<2,20>"},
    {"assoc", "<<<>, <<1>, 5>>, <1>>", "<<1>,5>"},
    {"assoc", "<<<1, 10>>, 3>", "f"},
    {"assoc", "<<<1, 10>, 7>, 1>", "<1,10>"},
    {"assoc", "<<1, <2, 20>>, 2>", "?"},
    {"assoc", "<5, 2>", "?"},
    {"pick", "<<1, <2>, 3>, 2>", "<2>"},
    {"pick", "<<1, <2>, 3>, 3.0>", "3"},
    {"pick", "<<1, 2, 3>, 4>", "?"},
    {"pick", "<<1, 2, 3>, 0>", "?"},
    {"pick", "<<>, 1>", "?"},
    {"pick", "<<1, 2>, 2.5>", "?"},
    {"pick", "<<1, 2>, 1e10>", "?"},
    {"pick", "<<1, 2>, -1>", "?"},
    {"pick", "<1, 2>", "?"},
    {"dropl", "<<1, <2>, 3>, 1>", "<<2>,3>"},
    {"dropl", "<<1, 2>, 2>", "<>"},
    {"dropl", "<<1, 2>, 3>", "?"},
    {"dropr", "<<1, <2>, 3>, 1>", "<1,<2>>"},
    {"dropr", "<<1, <2>>, 0>", "<1,<2>>"},
    {"dropr", "<<1, 2>, 3>", "?"},
    {"takel", "<<1, <2>, 3>, 2>", "<1,<2>>"},
    {"takel", "<<1, 2>, 2>", "<1,2>"},
    {"takel", "<<1, 2>, 3>", "?"},
    {"taker", "<<1, <2>, 3>, 2>", "<<2>,3>"},
    {"taker", "<<1, 2>, 0>", "<>"},
    {"taker", "<<1, 2>, 3>", "?"},
    {"repeat", "<<1, 2>, 3>", "<<1,2>,<1,2>,<1,2>>"},
    {"repeat", "<7, 0>", "<>"},
    {"repeat", "<7, -2>", "?"},
    {"repeat", "<7, 1.5>", "?"},
    {"repeat", "<7, 1e10>", "?"},
    {"repeat", "<7, <1>>", "?"},
    {"explode", "\"abc\"", "<\"a\",\"b\",\"c\">"},
    {"explode", "\"\"", "<>"},
    {"explode", "<\"a\">", "?"},
    // A valid UTF-8 sequence of two, three or four bytes stays one string.
    {"explode", "\"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"",
     "<\"a\",\"\xC3\xA9\",\"\xE2\x82\xAC\",\"\xF0\x9F\x98\x80\">"},
    // An overlong form, a surrogate, a code point past U+10FFFF, a lone
    // continuation byte and a cut sequence give one string per byte.
    {"explode", "\"\xC0\x80\xED\xA0\x80\"", "<\"\xC0\",\"\x80\",\"\xED\",\"\xA0\",\"\x80\">"},
    {"explode", "\"\xF4\x90\x80\x80\xBFx\xE2\x82\"",
     "<\"\xF4\",\"\x90\",\"\x80\",\"\x80\",\"\xBF\",\"x\",\"\xE2\",\"\x82\">"},
    {"implode", "<\"ab\", \"\", \"cdefghijklmnopqrstuvwxyz\">", "\"abcdefghijklmnopqrstuvwxyz\""},
    {"implode", "<>", "\"\""},
    {"implode", "<\"ab\", 1>", "?"},
    {"implode", "\"ab\"", "?"},
    {"patom", "70000", "\"70000\""},
    {"patom", "-5", "\"-5\""},
    {"patom", "2.5", "\"2.5\""},
    {"patom", "t", "\"t\""},
    {"patom", "\"xy\"", "\"xy\""},
    {"patom", "<1>", "?"},
};

std::string Label(const Case &c, Sharing sharing) {
  return std::string(c.prim) + " " + c.arg + " sharing " + std::to_string(sharing);
}

// Runs one case with the given parts held elsewhere. With `leave` 0 or more
// the stores are starved and may run out; after a fault only the holders
// and the counts are checked.
void RunCase(const Case &c, Sharing sharing, int leave) {
  Object arg = Parse(c.arg);
  std::vector<Object> holders;
  Hold(arg, sharing, true, &holders);
  std::vector<std::string> before;
  for (const Object &h : holders)
    before.push_back(Text(h));
  kfptest::Starved s;
  if (leave >= 0) s = kfptest::Starve(leave, leave);
  Handler(c.prim)(&arg, -1);
  bool faulted = SysFault != 0;
  kfptest::Feed(&s);
  SysFault = 0;
  std::string label = Label(c, sharing);
  if (!faulted) {
    EXPECT_EQ(Text(arg), c.result) << label;
  }
  for (size_t k = 0; k < holders.size(); k++)
    EXPECT_EQ(Text(holders[k]), before[k]) << label;
  ResetTag(&arg, BOTTOM);
  Release(&holders);
}

TEST_F(PrimsSharing, OtherHoldersNeverChange) {
  for (const Case &c : Cases)
    for (Sharing sharing : AllSharings) {
      RunCase(c, sharing, -1);
      ExpectNoLeak(Label(c, sharing));
    }
}

// The stores run out at each allocation in turn, up to the largest case.
TEST_F(PrimsSharing, ExhaustedStoresLeakNothing) {
  for (int leave = 0; leave <= 24; leave++)
    for (const Case &c : Cases)
      for (Sharing sharing : AllSharings) {
        RunCase(c, sharing, leave);
        ExpectNoLeak(Label(c, sharing) + " with " + std::to_string(leave) + " free cells");
      }
}

// Arguments whose cells are private are rearranged without taking a cell:
// with every store starved the primitive still succeeds.
TEST_F(PrimsSharing, RelinkingPrimitivesTakeNoCell) {
  const Case cases[] = {
      {"reverse", "<1, <2, 3>, 4>", "<4,<2,3>,1>"},
      {"cat", "<<1, 2>, <>, <<3>>, <4>>", "<1,2,<3>,4>"},
      {"apndl", "<<0>, <1, 2>>", "<<0>,1,2>"},
      {"apndr", "<<1, 2>, <3>>", "<1,2,<3>>"},
      {"tl", "<1, 2, 3>", "<2,3>"},
      {"tlr", "<1, 2, 3>", "<1,2>"},
      {"dropl", "<<1, 2, 3>, 2>", "<3>"},
      {"taker", "<<1, 2, 3>, 1>", "<3>"},
      {"length", "<1, 2, 3>", "3"},
  };
  for (const Case &c : cases) {
    Object arg = Parse(c.arg);
    kfptest::Starved s = kfptest::Starve(0, 0);
    Handler(c.prim)(&arg, -1);
    EXPECT_EQ(SysFault, 0) << c.prim;
    kfptest::Feed(&s);
    SysFault = 0;
    EXPECT_EQ(Text(arg), c.result) << c.prim;
    ResetTag(&arg, BOTTOM);
    ExpectNoLeak(c.prim);
  }
}

// The result keeps the argument's own cells where the primitive promises it.
TEST_F(PrimsSharing, ResultsReuseTheArgumentsCells) {
  Object arg = Parse("<<1, 2, 3>, 1>");
  ListPtr second = arg.list->val.list->next;
  Handler("dropl")(&arg, -1);
  EXPECT_EQ(arg.list, second);
  ResetTag(&arg, BOTTOM);

  arg = Parse("<<1, 2, 3>, 2>");
  second = arg.list->val.list->next;
  Handler("taker")(&arg, -1);
  EXPECT_EQ(arg.list, second);
  ResetTag(&arg, BOTTOM);

  arg = Parse("<1, 2, 3>");
  second = arg.list->next;
  Handler("tl")(&arg, -1);
  EXPECT_EQ(arg.list, second);
  ResetTag(&arg, BOTTOM);

  // A held s is not copied: x's cell is linked in front of it.
  arg = Parse("<0, <1, 2>>");
  Object s{};
  DupObject(&s, &arg.list->next->val);
  Handler("apndl")(&arg, -1);
  EXPECT_EQ(arg.list->next, s.list);
  ResetTag(&s, BOTTOM);
  ResetTag(&arg, BOTTOM);

  // The last sequence joined by cat is never changed, so it stays shared.
  arg = Parse("<<1>, <2, 3>, <>>");
  DupObject(&s, &arg.list->next->val);
  Handler("cat")(&arg, -1);
  EXPECT_EQ(Text(arg), "<1,2,3>");
  EXPECT_EQ(arg.list->next, s.list);
  ResetTag(&s, BOTTOM);
  ResetTag(&arg, BOTTOM);

  // Every pair made by distr ends in the one cell that holds x and, y
  // being private, begins with y's own cell.
  arg = Parse("<<1, 2, 3>, <9>>");
  ListPtr xcell = arg.list->next;
  std::vector<ListPtr> ys;
  for (ListPtr c = arg.list->val.list; c != nullptr; c = c->next)
    ys.push_back(c);
  Handler("distr")(&arg, -1);
  size_t k = 0;
  for (ListPtr pair = arg.list; pair != nullptr; pair = pair->next, k++) {
    ASSERT_LT(k, ys.size());
    EXPECT_EQ(pair->val.list, ys[k]);
    EXPECT_EQ(pair->val.list->next, xcell);
  }
  EXPECT_EQ(k, ys.size());
  ResetTag(&arg, BOTTOM);

  // takel and dropr make new cells that share the elements.
  for (const char *prim : {"takel", "dropr"}) {
    arg = Parse("<<<1>, <2>>, 1>");
    ListPtr first = arg.list->val.list;
    ListPtr inner = first->val.list;
    Handler(prim)(&arg, -1);
    ASSERT_EQ(ListLen(arg.list), 1) << prim;
    EXPECT_NE(arg.list, first) << prim;
    EXPECT_EQ(arg.list->val.list, inner) << prim;
    ResetTag(&arg, BOTTOM);
  }
  ExpectNoLeak("reuse");
}

TEST_F(PrimsSharing, ExplodeHandsOutTheTableStrings) {
  const char text[] = {'a', char(0xE2), 'b', '\0'}; // 0xE2 starts no valid sequence here
  Object arg{};
  arg.tag = STRING;
  arg.str = MakeStr(text);
  Explode(&arg, 0);
  ASSERT_EQ(ListLen(arg.list), 3);
  EXPECT_EQ(arg.list->val.str, CharStr['a']);
  EXPECT_EQ(StrLen(arg.list->next->val.str), 1);
  EXPECT_EQ(arg.list->next->next->val.str, CharStr['b']);
  EXPECT_EQ(StrCellsInUse, strs_ + 1)
      << "one string made for the byte 0xE2, the exploded one freed";
  Implode(&arg, 0);
  EXPECT_TRUE(StrEquals(arg.str, text));
  ResetTag(&arg, BOTTOM);
  ExpectNoLeak("explode");
}

// A string with 65535 owners is copied for the next one; when explode
// cannot make that copy it gives its cells back.
TEST_F(PrimsSharing, ExplodeWhenACharacterCannotBeShared) {
  StrPtr a = CharStr['a'];
  int32_t extra = 0;
  for (; a->head.refs < 65535; extra++)
    ShareStr(a);
  Object arg = Parse("\"bab\"");
  kfptest::Starved s = kfptest::Starve(3, 0);
  Explode(&arg, 0);
  EXPECT_EQ(SysFault, FAULT_STRING);
  kfptest::Feed(&s);
  SysFault = 0;
  ResetTag(&arg, BOTTOM);
  for (; extra > 0; extra--)
    DropStr(a);
  ExpectNoLeak("explode saturated");
}

TEST_F(PrimsSharing, IotaFillsEveryCell) {
  Object arg = Parse("100000");
  Handler("iota")(&arg, -1);
  EXPECT_EQ(ListCellsInUse - lists_, 100000);
  int32_t k = 0;
  bool in_order = true;
  for (ListPtr c = arg.list; c != nullptr; c = c->next)
    in_order = in_order && c->val.tag == INT && c->val.i == ++k;
  EXPECT_TRUE(in_order);
  EXPECT_EQ(k, 100000);
  ResetTag(&arg, BOTTOM);
  ExpectNoLeak("iota");
}

// More pairs than a cell can count owners: the cell holding x is copied
// when its count saturates, and every pair still ends in x. When that copy
// cannot be made, nothing is lost either.
TEST_F(PrimsSharing, DistrBeyondTheLargestCount) {
  const int32_t n = 70000;
  for (bool starved : {false, true}) {
    Object ys = Parse(std::to_string(n).c_str());
    Handler("iota")(&ys, -1);
    Object arg{};
    arg.tag = LIST;
    arg.list = nullptr;
    AllocCells(&arg.list, 2);
    arg.list->val = ys;
    arg.list->val.refs = 0;
    arg.list->next->val = Parse("<5>");
    arg.list->next->val.refs = 0;
    kfptest::Starved s;
    if (starved) s = kfptest::Starve(n, 0); // room for the pairs, none for a copy
    Handler("distr")(&arg, -1);
    if (starved) {
      EXPECT_EQ(SysFault, FAULT_LIST);
      kfptest::Feed(&s);
      SysFault = 0;
    } else {
      ASSERT_EQ(SysFault, 0);
      int32_t k = 0;
      bool pairs = true;
      for (ListPtr p = arg.list; p != nullptr; p = p->next) {
        char want[32];
        snprintf(want, sizeof want, "<%d,<5>>", ++k);
        pairs = pairs && Text(p->val) == want;
      }
      EXPECT_TRUE(pairs);
      EXPECT_EQ(k, n);
    }
    ResetTag(&arg, BOTTOM);
    ExpectNoLeak(starved ? "distr starved" : "distr");
  }
}

// distl and distr take their cells pair by pair: fewer where a pair takes
// in a cell of y, more where that cell is shared and is copied instead.
// When the cells run out part-way, whatever shares y's cells reads as
// before and no cell is lost; distl also takes its pairs apart again, so
// that its argument reads as before.
TEST_F(PrimsSharing, DistributingThatRunsOut) {
  struct Row {
    const char *prim;
    const char *arg;
    int shared_from; // first cell of y held elsewhere too; 0: none
    int cells;
  };
  const Row rows[] = {
      {"distl", "<0, <1, 2, 3, 4>>", 0, 8},  {"distl", "<<9, 8>, <<1>, 2, <3>>>", 0, 6},
      {"distl", "<0, <1, 2, 3, 4>>", 1, 12}, {"distl", "<<9, 8>, <<1>, 2, <3>>>", 2, 2 + 3 + 3},
      {"distr", "<<1, 2, 3, 4>, 0>", 0, 4},  {"distr", "<<<1>, 2, <3>>, <9, 8>>", 0, 3},
      {"distr", "<<1, 2, 3, 4>, 0>", 1, 8},  {"distr", "<<<1>, 2, <3>>, <9, 8>>", 2, 1 + 2 + 2},
  };
  for (const Row &row : rows)
    for (int leave = 0; leave <= row.cells; leave++) {
      std::string label = std::string(row.prim) + " " + row.arg + " shared from " +
                          std::to_string(row.shared_from) + " with " + std::to_string(leave) +
                          " free cells";
      bool left = strcmp(row.prim, "distl") == 0;
      Object arg = Parse(row.arg);
      Object holder{};
      if (row.shared_from > 0) {
        ListPtr from = (left ? arg.list->next : arg.list)->val.list;
        for (int k = 1; k < row.shared_from; k++)
          from = from->next;
        holder.tag = LIST;
        holder.list = ShareList(from);
      }
      std::string before = Text(arg);
      std::string held = Text(holder);
      kfptest::Starved s = kfptest::Starve(leave, 0);
      int64_t cells = ListCellsInUse + ListLen(FreeList);
      Handler(row.prim)(&arg, -1);
      bool faulted = SysFault != 0;
      // No page comes in: a cell neither in use nor free is lost.
      EXPECT_EQ(ListCellsInUse + ListLen(FreeList), cells) << label;
      kfptest::Feed(&s);
      SysFault = 0;
      EXPECT_EQ(faulted, leave < row.cells) << label;
      if (faulted && left) {
        EXPECT_EQ(Text(arg), before) << label;
      }
      EXPECT_EQ(Text(holder), held) << label;
      ResetTag(&arg, BOTTOM);
      ResetTag(&holder, BOTTOM);
      ExpectNoLeak(label);
    }
}

} // namespace
