// The string store: cell layout, sharing and release, comparison, the
// cursor that reads strings in chunks and builds them one character at a
// time, and exhaustion. The fixture checks that every cell is given back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "capture.h"
#include "objects.h"
#include "starve.h"
#include "store/store.h"

namespace {

using namespace kfptest;

// The highest value these tests see in refs. MakeStr leaves the count at 1, so loops that share up
// to this value start at k = 1 and share 65534 times.
constexpr int SATURATED = 65535;

// n characters a, b, c, ... z, a, ... so that every position differs from
// its neighbours.
std::string Letters(int n) {
  // Position k holds 'a' + k % 26, so Letters(28) ends in "zab" and a cell lost or read twice
  // shows up as a wrong letter.
  std::string s;
  for (int k = 0; k < n; k++)
    s += char('a' + k % 26);
  return s;
}

// Builds the string through a cursor opened on a null pointer, so the cells appear as characters
// arrive and s is set through the address given to OpenStr. The caller owns the result and must
// drop it.
StrPtr Appended(const std::string &text) {
  StrPtr s = nullptr;
  StrCursor cur;
  OpenStr(&cur, &s);
  for (char c : text)
    AppendChar(&cur, c);
  AppendChar(&cur, '\0');
  return s;
}

class StoreString : public ::testing::Test {
protected:
  void SetUp() override {
    // The character table takes string cells that stay in use, so it has to exist before the count
    // is read; otherwise TearDown would report its cells as not given back.
    if (CharStr[1] == nullptr) InitCharTable();
    str_cells = StrCellsInUse;
  }

  void TearDown() override {
    // A fault left set by a test that stopped early must not carry over into the next test.
    SysFault = 0;
    kfptest::Feed(&starved);
    EXPECT_EQ(StrCellsInUse, str_cells) << "string cells not given back";
  }

  // Empties the string free list but for k of its cells; no page may be
  // added.
  void Exhaust(int k) { starved = kfptest::Starve(-1, k); }

  // Cells in use when the test began; TearDown expects the same number again.
  int64_t str_cells = 0;
  // The free cells that Exhaust took out of reach. TearDown feeds them back whether or not the
  // test passed.
  kfptest::Starved starved;
};

// Characters 1 to 10 are in the first cell, then 12 in each further cell;
// a cell that is not full ends with a NUL, a full last cell has none.
struct LayoutRow {
  int length;
  int cells;
};

class StoreStringLayout : public StoreString, public ::testing::WithParamInterface<LayoutRow> {};

// Walks the chain with at as the number of characters already matched. For 11 characters, the
// first cell gives used = 10 and the second min(12, 1) = 1, after which a NUL must follow. With
// padded set, the rest of the last cell must be NULs too; AppendChar is held only to the first
// one.
void CheckLayout(StrPtr s, const std::string &text, int cells, bool padded) {
  std::vector<StrPtr> chain = Cells(s);
  // Stops the helper here on a mismatch, since the loop below indexes chain up to cells.
  ASSERT_EQ(int(chain.size()), cells);
  // The empty string is a null pointer with no cells, so there is no head to look at.
  if (s == nullptr) return;
  EXPECT_EQ(s->head.refs, 1);
  size_t at = 0;
  for (int k = 0; k < cells; k++) {
    SCOPED_TRACE("cell " + std::to_string(k));
    const char *chars = k == 0 ? chain[k]->head.chars : chain[k]->more;
    size_t width = k == 0 ? STR_HEAD_CHARS : STR_MORE_CHARS;
    size_t used = std::min(width, text.size() - at);
    EXPECT_EQ(std::string(chars, used), text.substr(at, used));
    if (used < width) {
      EXPECT_EQ(chars[used], '\0');
      if (padded) {
        EXPECT_EQ(std::string(chars + used, width - used), std::string(width - used, '\0'));
      }
    }
    at += used;
  }
  EXPECT_EQ(at, text.size());
}

TEST_P(StoreStringLayout, MakeStrFillsCellsAndPadsTheLastWithNuls) {
  const std::string text = Letters(GetParam().length);
  int64_t before = StrCellsInUse;
  StrPtr s = MakeStr(text.c_str());
  EXPECT_EQ(StrCellsInUse - before, GetParam().cells);
  CheckLayout(s, text, GetParam().cells, true);
  EXPECT_EQ(StrLen(s), GetParam().length);
  EXPECT_EQ(Text(s), text);
  DropStr(s);
}

TEST_P(StoreStringLayout, AppendCharBuildsTheSameCells) {
  const std::string text = Letters(GetParam().length);
  int64_t before = StrCellsInUse;
  StrPtr s = Appended(text);
  EXPECT_EQ(StrCellsInUse - before, GetParam().cells) << "no cell for the terminator alone";
  CheckLayout(s, text, GetParam().cells, false);
  EXPECT_EQ(StrLen(s), GetParam().length);
  EXPECT_EQ(Text(s), text);
  DropStr(s);
}

// The lengths sit on both sides of each cell boundary: 10 fills the first cell and 11 opens the
// second, 22 = 10 + 12 fills that and 23 opens the third, 34 fills the third and 35 opens the
// fourth.
INSTANTIATE_TEST_SUITE_P(Lengths, StoreStringLayout,
                         ::testing::Values(LayoutRow{0, 0}, LayoutRow{1, 1}, LayoutRow{9, 1},
                                           LayoutRow{10, 1}, LayoutRow{11, 2}, LayoutRow{22, 2},
                                           LayoutRow{23, 3}, LayoutRow{34, 3}, LayoutRow{35, 4}),
                         [](const ::testing::TestParamInfo<LayoutRow> &info) {
                           return "Length" + std::to_string(info.param.length);
                         });

TEST_F(StoreString, StrCompareOrdersByUnsignedBytesAndPrefixes) {
  struct Row {
    const char *p; // null: the empty string
    const char *q;
    int order;
  };
  const std::string ten = Letters(10), twenty_two = Letters(22);
  const std::string ten_more = ten + "k", twenty_three = Letters(23);
  std::string last_differs = twenty_two;
  // The 22nd letter is 'v', so the strings differ only in the last character of a full second
  // cell, and 'v' sorts after 'A'.
  last_differs.back() = 'A';
  const Row rows[] = {
      {"abc", "abd", -1},
      {"abc", "ab", 1},
      {"abc", "abc", 0},
      {nullptr, nullptr, 0},
      {nullptr, "a", -1},
      {ten.c_str(), ten_more.c_str(), -1},
      {twenty_two.c_str(), twenty_three.c_str(), -1},
      {twenty_two.c_str(), twenty_two.c_str(), 0},
      {twenty_two.c_str(), last_differs.c_str(), 1},
      {"B", "a", -1},
      {"\xe9", "z", 1},
      {"a\x80", "a\x7f", 1},
      {"abcdefghiz", "abcdefghijklm", 1},
  };
  // The rows with 10 and 22 letters end on a full cell without a NUL, so the comparison must take
  // the missing next cell as the end. "\xe9" sorts after "z" only as an unsigned byte, 233 against
  // 122.
  for (const Row &row : rows) {
    SCOPED_TRACE(std::string(row.p ? row.p : "(null)") + " vs " + (row.q ? row.q : "(null)"));
    StrPtr p = row.p ? MakeStr(row.p) : nullptr;
    StrPtr q = row.q ? MakeStr(row.q) : nullptr;
    EXPECT_EQ(StrCompare(p, q), row.order);
    // Swapping the operands must negate the result, which also pins it to exactly -1, 0 or 1.
    EXPECT_EQ(StrCompare(q, p), -row.order);
    DropStr(p);
    DropStr(q);
  }
}

TEST_F(StoreString, ShareStrCopiesOnceTheCountIsSaturated) {
  EXPECT_EQ(ShareStr(nullptr), nullptr);
  StrPtr s = MakeStr("a string of two cells");
  for (int k = 1; k < SATURATED; k++)
    ASSERT_EQ(ShareStr(s), s);
  EXPECT_EQ(s->head.refs, SATURATED);
  int64_t before = StrCellsInUse;

  // The count can't go higher, so the new owner gets its own cells: 21 characters make two, and
  // the second must be a copy as well, not shared through next.
  StrPtr t = ShareStr(s);
  ASSERT_NE(t, s);
  EXPECT_EQ(t->head.refs, 1);
  EXPECT_EQ(s->head.refs, SATURATED);
  EXPECT_EQ(StrCellsInUse - before, 2);
  EXPECT_NE(t->next, s->next);
  EXPECT_EQ(Text(t), "a string of two cells");
  EXPECT_EQ(StrCompare(s, t), 0);

  DropStr(t);
  // One drop for each counted owner; taking the copy didn't change the count of s.
  for (int k = 0; k < SATURATED; k++)
    DropStr(s);
}

TEST_F(StoreString, CopyStrMakesAPrivateCopy) {
  EXPECT_EQ(CopyStr(nullptr), nullptr);
  const std::string text = Letters(30);
  StrPtr s = MakeStr(text.c_str());
  // A second owner shows that the copy neither takes over nor alters the count of its source,
  // which therefore needs two drops at the end.
  ShareStr(s);
  StrPtr t = CopyStr(s);
  ASSERT_NE(t, s);
  EXPECT_EQ(t->head.refs, 1);
  EXPECT_EQ(s->head.refs, 2);
  CheckLayout(t, text, 3, true);
  DropStr(t);
  DropStr(s);
  DropStr(s);
}

TEST_F(StoreString, DropStrFreesAllCellsOnlyWithTheLastOwner) {
  DropStr(nullptr);
  const std::string text = Letters(30);
  StrPtr s = MakeStr(text.c_str());
  // The cell addresses are noted while the string is alive, because after the last drop they are
  // compared with the free list.
  std::vector<StrPtr> cells = Cells(s);
  ASSERT_EQ(cells.size(), 3u);
  ASSERT_EQ(ShareStr(s), s);
  StrPtr old_free = StrFreeList;
  int64_t before = StrCellsInUse;

  DropStr(s);
  EXPECT_EQ(s->head.refs, 1);
  EXPECT_EQ(StrFreeList, old_free);
  EXPECT_EQ(Text(s), text);

  DropStr(s);
  EXPECT_EQ(StrCellsInUse, before - 3);
  // The whole chain goes to the front of the free list in its own order, with the old list behind
  // its last cell. The first character of each freed cell is cleared.
  EXPECT_EQ(StrFreeList, cells[0]);
  EXPECT_EQ(cells[0]->next, cells[1]);
  EXPECT_EQ(cells[1]->next, cells[2]);
  EXPECT_EQ(cells[2]->next, old_free);
  EXPECT_EQ(cells[0]->head.chars[0], '\0');
  EXPECT_EQ(cells[1]->more[0], '\0');
  EXPECT_EQ(cells[2]->more[0], '\0');

  StrPtr again = AllocStrCell();
  EXPECT_EQ(again, cells[0]);
  EXPECT_EQ(again->head.refs, 1);
  EXPECT_EQ(again->next, nullptr);
  DropStr(again);
}

TEST_F(StoreString, ReadStrChunkFillsTheBufferUpToItsSize) {
  const std::string text = Letters(252);
  StrPtr s = MakeStr(text.c_str());
  StrCursor cur;
  OpenStr(&cur, &s);
  char buf[256];
  ASSERT_TRUE(ReadStrChunk(&cur, buf, sizeof buf));
  EXPECT_EQ(std::string(buf), text);
  // Filling the buffer first proves that the NUL at buf[0] comes from the call that finds nothing
  // left.
  memset(buf, 'x', sizeof buf);
  EXPECT_FALSE(ReadStrChunk(&cur, buf, sizeof buf));
  EXPECT_EQ(buf[0], '\0');

  StrPtr abc = MakeStr("abc");
  OpenStr(&cur, &abc);
  // The smallest useful buffer: one character and its NUL, so each call moves the cursor by one.
  char one[2];
  for (char expected : {'a', 'b', 'c'}) {
    ASSERT_TRUE(ReadStrChunk(&cur, one, sizeof one));
    EXPECT_EQ(std::string(one), std::string(1, expected));
  }
  EXPECT_FALSE(ReadStrChunk(&cur, one, sizeof one));
  EXPECT_EQ(one[0], '\0');

  StrPtr empty = nullptr;
  OpenStr(&cur, &empty);
  buf[0] = 'x';
  EXPECT_FALSE(ReadStrChunk(&cur, buf, sizeof buf));
  EXPECT_EQ(buf[0], '\0');
  DropStr(s);
  DropStr(abc);
}

// Every chunk but the last has exactly size - 1 characters, across the
// boundaries of cells, whether the string was made whole or appended.
TEST_F(StoreString, ChunksOfAnySizeReassembleTheString) {
  // Sizes 11 and 13 read 10 and 12 characters, the widths of a first and a further cell; the
  // others make chunks end inside cells. Length 23 with size 13 comes out as 12 and then 11.
  for (int length : {3, 10, 11, 22, 23, 252, 300}) {
    for (int size : {2, 5, 11, 13, 256}) {
      for (bool appended : {false, true}) {
        SCOPED_TRACE("length " + std::to_string(length) + " size " + std::to_string(size) +
                     (appended ? " appended" : " made"));
        const std::string text = Letters(length);
        StrPtr s = appended ? Appended(text) : MakeStr(text.c_str());
        StrCursor cur;
        OpenStr(&cur, &s);
        std::vector<char> buf(size);
        std::string joined;
        while (ReadStrChunk(&cur, buf.data(), size)) {
          std::string chunk(buf.data());
          // A true result must bring characters; together with the length check below, this ends
          // the loop if the cursor fails to advance.
          ASSERT_FALSE(chunk.empty());
          ASSERT_LE(int(chunk.size()), size - 1);
          if (int(chunk.size()) < size - 1) {
            EXPECT_EQ(joined.size() + chunk.size(), text.size()) << "a short chunk before the end";
          }
          joined += chunk;
          ASSERT_LE(joined.size(), text.size());
        }
        EXPECT_EQ(joined, text);
        EXPECT_FALSE(ReadStrChunk(&cur, buf.data(), size));
        DropStr(s);
      }
    }
  }
}

TEST_F(StoreString, CharStrHoldsTheOneCharacterStrings) {
  // Code 0 has no one-character string, as NUL ends a string; its entry is the empty string.
  EXPECT_EQ(CharStr[0], nullptr);
  EXPECT_EQ(Text(CharStr[65]), "A");
  StrPtr a = MakeStr("A");
  EXPECT_EQ(StrCompare(CharStr[65], a), 0);
  DropStr(a);
  for (int k = 1; k < 128; k++) {
    SCOPED_TRACE(k);
    ASSERT_NE(CharStr[k], nullptr);
    EXPECT_EQ(StrLen(CharStr[k]), 1);
    EXPECT_EQ((unsigned char)CharStr[k]->head.chars[0], k);
    // The table's entry counts as an owner, and other holders may add to the count.
    EXPECT_GE(CharStr[k]->head.refs, 1);
  }
}

TEST_F(StoreString, ExhaustionReportsOncePerFailedAllocation) {
  StrPtr keep = MakeStr("kept");
  for (int k = 1; k < SATURATED; k++)
    ShareStr(keep);
  // The saturated string is made first, since making it needs a cell; from here on a single cell
  // is free.
  Exhaust(1);
  StrPtr one_left = StrFreeList;
  int64_t before = StrCellsInUse;

  // One cell is left: a string of two cells takes it, fails on the second
  // and gives the first back.
  StrPtr s = keep;
  // Fifteen characters need two cells, 10 in the first and 5 in the second.
  const std::string fifteen = Letters(15);
  std::string out = CaptureStdout([&] { s = MakeStr(fifteen.c_str()); });
  EXPECT_EQ(out, "NO MORE STRING CELLS LEFT\n");
  EXPECT_EQ(SysFault, FAULT_STRING);
  // s started out as keep, so a null here was set by the failed call.
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(StrFreeList, one_left);
  EXPECT_EQ(StrFreeList->next, nullptr);
  EXPECT_EQ(StrCellsInUse, before);
  SysFault = 0;

  // Appending stops where the cells ran out; the string so far stays.
  Object built{};
  // Tagged as a string so that ResetTag below releases the cells built so far.
  built.tag = STRING;
  built.str = nullptr;
  StrCursor cur;
  OpenStr(&cur, &built.str);
  out = CaptureStdout([&] {
    // Stops at the first fault, so the message is expected once. The first ten characters fit the
    // remaining cell and the eleventh needs another.
    for (size_t k = 0; k < fifteen.size() && SysFault == 0; k++)
      AppendChar(&cur, fifteen[k]);
  });
  EXPECT_EQ(out, "NO MORE STRING CELLS LEFT\n");
  EXPECT_EQ(SysFault, FAULT_STRING);
  EXPECT_EQ(Text(built.str), fifteen.substr(0, 10));
  ResetTag(&built, BOTTOM);
  SysFault = 0;

  // With the last cell taken, the new owner of a saturated string gets
  // no copy.
  StrPtr x = MakeStr("x");
  // The cell came back from ResetTag, and taking it again leaves the free list empty for the share
  // that follows.
  EXPECT_EQ(x, one_left);
  out = CaptureStdout([&] { s = ShareStr(keep); });
  EXPECT_EQ(out, "NO MORE STRING CELLS LEFT\n");
  EXPECT_EQ(SysFault, FAULT_STRING);
  EXPECT_EQ(s, nullptr);
  DropStr(x);
  // The refused share must leave the count as it was, so exactly SATURATED drops free the string.
  EXPECT_EQ(keep->head.refs, SATURATED);
  for (int k = 0; k < SATURATED; k++)
    DropStr(keep);
}

} // namespace
