// The list store: pages and the free list, reference counts on cells,
// copy-on-write, and exhaustion. Every test gives back every cell it took;
// the fixture checks that, so a miscounted release shows as a failure here.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "capture.h"
#include "objects.h"
#include "starve.h"
#include "store/store.h"

namespace {

using namespace kfptest;

// Each test builds short lists through IntList or AllocCells, calls one store operation, then
// compares cell addresses, reference counts and the store's global counters with values noted
// before the call. In a list cell a count of 0 means one owner, so n further owners show as n. The
// tests share the process-wide free list, budget and SysFault, which is why the fixture snapshots
// usage in SetUp and restores the store in TearDown. Exhaustion tests build their data first, then
// starve the store and call the operation inside CaptureStdout to check its message.
constexpr uint64_t PAGE_BYTES = LIST_PAGE * sizeof(ListCell);
// The count at which the next reference copies the head cell instead.
constexpr int SATURATED = 65534;

// Overwrites the cell without releasing what it held and sets its count to 0, so use it only on a
// cell that owns no string or list and has no second owner.
void SetInt(ListPtr cell, int32_t value) {
  cell->val.refs = 0;
  cell->val.tag = INT;
  cell->val.i = value;
}

// Takes all cells in one request, so the list's length equals the number of values before any is
// written. The store must have room for the whole list, because the loop writes through each cell
// in turn.
ListPtr IntList(std::initializer_list<int32_t> values) {
  ListPtr list = nullptr;
  AllocCells(&list, int32_t(values.size()));
  ListPtr c = list;
  for (int32_t v : values) {
    SetInt(c, v);
    c = c->next;
  }
  return list;
}

// The values of a list of INTs; any other element shows as -999.
std::vector<int32_t> Ints(ListPtr list) {
  std::vector<int32_t> out;
  for (; list != nullptr; list = list->next)
    out.push_back(list->val.tag == INT ? list->val.i : -999);
  return out;
}

// Usage is compared with a snapshot and not with zero, so cells that were in use before a test do
// not count against it.
class StoreList : public ::testing::Test {
protected:
  void SetUp() override {
    list_cells = ListCellsInUse;
    str_cells = StrCellsInUse;
  }

  void TearDown() override {
    // Tests that provoke exhaustion leave SysFault set; clearing it here keeps the fault from
    // reaching the next test.
    SysFault = 0;
    // Runs even when an ASSERT ended the test early, since a refused budget would otherwise carry
    // over into later tests. Feed does nothing when no cells were set aside or the test has
    // already fed the store.
    kfptest::Feed(&starved);
    EXPECT_EQ(ListCellsInUse, list_cells) << "list cells not given back";
    EXPECT_EQ(StrCellsInUse, str_cells) << "string cells not given back";
  }

  int64_t list_cells = 0;
  int64_t str_cells = 0;
  kfptest::Starved starved; // given back in TearDown
};

TEST_F(StoreList, PagesAreAddedOnlyWhenTheFreeListRunsOut) {
  // With the list free list emptied and the string store left alone, the very first request has to
  // add a page.
  starved = kfptest::SetAside(0, -1);
  uint64_t spent = MemorySpent();
  ListPtr held = nullptr;

  AllocCells(&held, 1);
  ASSERT_EQ(SysFault, 0);
  EXPECT_EQ(MemorySpent() - spent, PAGE_BYTES);
  EXPECT_EQ(ListLen(FreeList), LIST_PAGE - 1);
  // The page is threaded in address order: the cell handed out is the
  // first of the block, and each free cell links to the one after it.
  ListPtr before = held;
  // Walks the free list with the previous cell at hand, starting from the one handed out, so a gap
  // or a swapped pair fails at its own position.
  for (ListPtr f = FreeList; f != nullptr; f = f->next) {
    EXPECT_EQ(f, before + 1);
    EXPECT_EQ(f->val.refs, 0);
    EXPECT_EQ(f->val.tag, BOTTOM);
    before = f;
  }
  // Together with the length check this shows that the chain ends on the last cell of the page.
  EXPECT_EQ(before, held + (LIST_PAGE - 1));

  // Takes the other LIST_PAGE - 1 cells one at a time; the free list ends up empty but the bytes
  // spent stay at one page.
  for (int k = 1; k < LIST_PAGE; k++)
    AllocCells(&held, 1);
  EXPECT_EQ(FreeList, nullptr);
  EXPECT_EQ(MemorySpent() - spent, PAGE_BYTES);
  EXPECT_EQ(ListLen(held), LIST_PAGE);

  // One cell more than a page holds: a second page is added, of which LIST_PAGE - 1 cells stay
  // free.
  AllocCells(&held, 1);
  EXPECT_EQ(MemorySpent() - spent, 2 * PAGE_BYTES);
  EXPECT_EQ(ListLen(FreeList), LIST_PAGE - 1);
  EXPECT_EQ(ListLen(held), LIST_PAGE + 1);
  DropList(held);
}

// A request of several pages takes the free cells first, then fresh pages
// whole and the front of one more: every cell once, each fresh page in
// address order, and the rest of the last page stays free. When the budget
// holds fewer pages than the request needs, it takes nothing.
TEST_F(StoreList, ARequestOfSeveralPagesTakesFreshPagesWhole) {
  // Guarantees that three free cells exist before the list is cut to three, so the two next links
  // followed below are not null.
  kfptest::ReserveCells(3, 0);
  starved = kfptest::SetAside(3, -1);
  std::vector<ListPtr> free = {FreeList, FreeList->next, FreeList->next->next};
  uint64_t spent = MemorySpent();
  // Three cells come from the free list, two pages are used up, and five cells come from a third
  // page, which leaves LIST_PAGE - 5 free.
  const int32_t n = 3 + 2 * LIST_PAGE + 5;
  ListPtr held = nullptr;
  AllocCells(&held, n);
  ASSERT_EQ(SysFault, 0);
  EXPECT_EQ(MemorySpent() - spent, 3 * PAGE_BYTES);
  EXPECT_EQ(ListLen(FreeList), LIST_PAGE - 5);
  std::vector<ListPtr> cells;
  for (ListPtr c = held; c != nullptr; c = c->next)
    cells.push_back(c);
  ASSERT_EQ(cells.size(), size_t(n));
  EXPECT_EQ(std::vector<ListPtr>(cells.begin(), cells.begin() + 3), free);
  // Position k - 3 counts the fresh cells. Where it is LIST_PAGE - 1 modulo LIST_PAGE, the cell is
  // the last of its page and its successor may lie in a block elsewhere, so that pair is not
  // compared.
  for (int32_t k = 3; k + 1 < n; k++)
    if ((k - 3) % LIST_PAGE != LIST_PAGE - 1) {
      EXPECT_EQ(cells[k + 1], cells[k] + 1) << "cell " << k;
    }
  // The free remainder starts directly behind the last cell handed out, so the third page was cut
  // at its front.
  EXPECT_EQ(FreeList, cells[n - 1] + 1);
  // Sorting brings equal addresses together; a cell handed out twice would make unique return an
  // iterator before the end.
  std::sort(cells.begin(), cells.end());
  EXPECT_EQ(std::unique(cells.begin(), cells.end()), cells.end());
  DropList(held);
  // The cells set aside must go back before starved is assigned again, because overwriting it
  // would lose the only pointer to them.
  kfptest::Feed(&starved);

  // The budget allows one page, and the one-cell list below makes the store take it. LIST_PAGE - 1
  // cells are then free, so a request for 2 * LIST_PAGE is LIST_PAGE + 1 short and cannot be met.
  starved = kfptest::PageBudget(PAGE_BYTES);
  held = IntList({1});
  ASSERT_EQ(SysFault, 0);
  ListPtr left = FreeList;
  std::string out = CaptureStdout([&] { AllocCells(&held, 2 * LIST_PAGE); });
  EXPECT_EQ(out, "NO MORE LIST CELLS LEFT\n");
  EXPECT_EQ(SysFault, FAULT_LIST);
  EXPECT_EQ(Ints(held), (std::vector<int32_t>{1}));
  // The free cells must not be taken before the shortage is found, so both the head and the length
  // of the free list are compared.
  EXPECT_EQ(FreeList, left);
  EXPECT_EQ(ListLen(FreeList), LIST_PAGE - 1);
  DropList(held);
}

// Past a few tens of MiB the pages are cut from big chunks: each page is
// still counted against the budget at its own size, no two pages overlap,
// and every cell of them can be written.
TEST_F(StoreList, PagesOfABigStoreAreWholeAndCounted) {
  std::vector<ListPtr> pages;
  while (MemorySpent() < (uint64_t(48) << 20)) {
    uint64_t spent = MemorySpent();
    // Called directly, this neither links the page into the free list nor counts its cells as in
    // use, so the test must link them in by hand at the end and leave ListCellsInUse alone.
    ListPtr first = AllocListPage(); // the page's first cell leads its chain
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(MemorySpent() - spent, PAGE_BYTES);
    // Every cell gets its own index within the page, and the values are read back only after all
    // pages are written, so a later page that overwrote an earlier one at a different offset would
    // show.
    for (int k = 0; k < LIST_PAGE; k++)
      SetInt(&first[k], k);
    pages.push_back(first);
  }
  ASSERT_GT(pages.size(), size_t(2));
  std::vector<ListPtr> sorted = pages;
  std::sort(sorted.begin(), sorted.end());
  // Pointer subtraction counts in cells, so neighbours in address order must start at least
  // LIST_PAGE apart.
  for (size_t k = 1; k < sorted.size(); k++)
    ASSERT_GE(sorted[k] - sorted[k - 1], LIST_PAGE) << "pages overlap";
  bool intact = true;
  for (ListPtr first : pages)
    for (int k = 0; k < LIST_PAGE; k++)
      intact = intact && first[k].val.tag == INT && first[k].val.i == k;
  EXPECT_TRUE(intact);
  // The cells go to the free list, as fresh pages do.
  for (ListPtr first : pages)
    for (int k = 0; k < LIST_PAGE; k++) {
      // A free cell must not carry a tag that claims ownership; BOTTOM is also the tag of the
      // cells in a newly added page.
      first[k].val.tag = BOTTOM;
      first[k].next = FreeList;
      FreeList = &first[k];
    }
}

TEST_F(StoreList, AllocCellsPutsFreeCellsInOrderBeforeTheList) {
  ListPtr list = IntList({7});
  // Must follow the allocation of the list, which may take cells from the front of the free list;
  // the four noted below are then the next ones to be handed out.
  kfptest::ReserveCells(4, 0);
  std::vector<ListPtr> free(4);
  ListPtr f = FreeList;
  for (ListPtr &c : free) {
    c = f;
    f = f->next;
  }
  AllocCells(&list, 3);
  for (int k = 0; k < 3; k++)
    SetInt(Cells(list)[k], k);
  // The fourth entry is compared with itself, so this line checks the three new cells and the
  // length; the 7 in the next check shows that the old list follows them.
  EXPECT_EQ(Cells(list), (std::vector<ListPtr>{free[0], free[1], free[2], Cells(list)[3]}));
  EXPECT_EQ(Ints(list), (std::vector<int32_t>{0, 1, 2, 7}));
  EXPECT_EQ(FreeList, free[3]);
  DropList(list);
}

TEST_F(StoreList, CountsOfZeroOrLessTakeNothing) {
  ListPtr list = IntList({1, 2});
  // With no free cell and no page allowed, any attempt to take a cell would set SysFault.
  starved = kfptest::Starve(0, -1);
  Object seven{};
  seven.tag = INT;
  seven.i = 7;
  // INT32_MIN is included because its negation does not fit in an int32_t.
  for (int32_t n : {0, -1, -256, INT32_MIN}) {
    SCOPED_TRACE(n);
    ListPtr head = list;
    int64_t used = ListCellsInUse;
    uint64_t spent = MemorySpent();
    AllocCells(&list, n);
    EXPECT_EQ(list, head);
    EXPECT_EQ(Ints(list), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(FreeList, nullptr) << "no page for an empty request";
    EXPECT_EQ(MakeCopies(&seven, n), nullptr);
    EXPECT_EQ(ListCellsInUse, used);
    EXPECT_EQ(MemorySpent(), spent);
  }
  // A null result also stands for a failed copy; the clear fault is what tells an empty request
  // from a failure.
  EXPECT_EQ(SysFault, 0);
  DropList(list);
}

TEST_F(StoreList, DropListStopsAtTheFirstSharedCell) {
  ListPtr a = IntList({1, 2, 3, 4});
  std::vector<ListPtr> cells = Cells(a);
  ListPtr b = IntList({9});
  // Gives the third cell two owners, its predecessor in a and the cell holding 9, so its count is
  // 1.
  b->next = ShareList(cells[2]);
  ASSERT_EQ(cells[2]->val.refs, 1);
  ListPtr old_free = FreeList;
  int64_t used = ListCellsInUse;

  DropList(a);
  // The two private cells go to the front of the free list in their old order, cell 0 then cell 1,
  // followed by the former free list. The third cell only loses one owner and stays with b.
  EXPECT_EQ(FreeList, cells[0]);
  EXPECT_EQ(cells[0]->next, cells[1]);
  EXPECT_EQ(cells[1]->next, old_free);
  EXPECT_EQ(cells[2]->val.refs, 0);
  EXPECT_EQ(ListCellsInUse, used - 2);
  EXPECT_EQ(b->next, cells[2]);
  EXPECT_EQ(cells[2]->next, cells[3]);
  EXPECT_EQ(Ints(b), (std::vector<int32_t>{9, 3, 4}));
  DropList(b);
}

TEST_F(StoreList, DropListOfASharedHeadOnlyLowersItsCount) {
  ListPtr a = IntList({1, 2});
  ASSERT_EQ(ShareList(a), a);
  ListPtr old_free = FreeList;
  int64_t used = ListCellsInUse;
  DropList(a);
  EXPECT_EQ(a->val.refs, 0);
  EXPECT_EQ(FreeList, old_free);
  EXPECT_EQ(ListCellsInUse, used);
  EXPECT_EQ(Ints(a), (std::vector<int32_t>{1, 2}));
  // An empty list is a valid argument and needs no check by the caller.
  DropList(nullptr);
  DropList(a);
}

// Freed cells keep an atom's tag and payload bits; cells that owned
// something are left BOTTOM, so handing them out again releases nothing.
TEST_F(StoreList, FreedCellsKeepAtomTagsAndAreHandedOutAgain) {
  int64_t strings = StrCellsInUse;
  ListPtr list = nullptr;
  AllocCells(&list, 6);
  // The addresses are noted now because the expectations below read the cells after they have been
  // freed.
  std::vector<ListPtr> cells = Cells(list);
  SetInt(cells[0], 10);
  cells[1]->val = Object{};
  cells[1]->val.tag = FLOAT;
  cells[1]->val.f = 2.5;
  cells[2]->val = Object{};
  cells[2]->val.tag = BOOLEAN;
  cells[2]->val.b = 1;
  cells[3]->val = StringObject("a string of two cells");
  cells[4]->val = ListObject(IntList({1}));
  cells[5]->val = Object{};

  DropList(list);
  // Releasing the list also released the string that the fourth cell owned.
  EXPECT_EQ(StrCellsInUse, strings);
  EXPECT_EQ(FreeList, cells[0]);
  // The first three are atoms and keep their tags. The string and list cells lose theirs when
  // their contents are released, and the last cell was BOTTOM already.
  const uint8_t tags[] = {INT, FLOAT, BOOLEAN, BOTTOM, BOTTOM, BOTTOM};
  for (int k = 0; k < 6; k++) {
    SCOPED_TRACE(k);
    EXPECT_EQ(cells[k]->val.tag, tags[k]);
    EXPECT_EQ(cells[k]->val.refs, 0);
    // The inner list's cell is freed too, but must not land among these six. What follows the
    // sixth cell is left open.
    if (k < 5) {
      EXPECT_EQ(cells[k]->next, cells[k + 1]);
    }
  }
  EXPECT_EQ(cells[0]->val.i, 10);
  EXPECT_EQ(cells[1]->val.f, 2.5);

  ListPtr again = nullptr;
  AllocCells(&again, 6);
  EXPECT_EQ(Cells(again), cells);
  int64_t used = ListCellsInUse;
  // ResetTag releases whatever the old tag says the cell owns, so a stale STRING or LIST tag would
  // lower one of the counters checked below.
  for (ListPtr c = again; c != nullptr; c = c->next)
    ResetTag(&c->val, INT);
  EXPECT_EQ(ListCellsInUse, used);
  EXPECT_EQ(StrCellsInUse, strings);
  DropList(again);
}

TEST_F(StoreList, ShareListCopiesTheHeadOnceItsCountIsSaturated) {
  EXPECT_EQ(ShareList(nullptr), nullptr);
  ListPtr a = IntList({1, 2, 3});
  ListPtr second = a->next;
  // Each call adds an owner and returns the same cell, taking the count from 0 to 65534, which
  // stands for 65535 owners.
  for (int k = 0; k < SATURATED; k++)
    ASSERT_EQ(ShareList(a), a);
  EXPECT_EQ(a->val.refs, SATURATED);

  // One owner more does not fit, so a new head with the same value is made. Both heads then point
  // to the second cell, whose count rises from 0 to 1.
  ListPtr copy = ShareList(a);
  ASSERT_NE(copy, a);
  EXPECT_EQ(copy->val.refs, 0);
  EXPECT_EQ(copy->val.tag, INT);
  EXPECT_EQ(copy->val.i, 1);
  EXPECT_EQ(copy->next, second);
  EXPECT_EQ(second->val.refs, 1);
  EXPECT_EQ(a->val.refs, SATURATED);

  // An object copy takes its reference the same way.
  Object src = ListObject(a);
  Object dst{};
  // The source head is still saturated, so this makes another head copy, and the second cell gets
  // its third owner.
  DupObject(&dst, &src);
  ASSERT_EQ(dst.tag, LIST);
  EXPECT_NE(dst.list, a);
  EXPECT_NE(dst.list, copy);
  EXPECT_EQ(dst.list->next, second);
  EXPECT_EQ(second->val.refs, 2);
  EXPECT_EQ(a->val.refs, SATURATED);

  // Freeing this head copy and the one below takes the second cell's count from 2 back to 0.
  ResetTag(&dst, BOTTOM);
  DropList(copy);
  EXPECT_EQ(second->val.refs, 0);
  // The loop runs 65535 times, once for the original owner and once for each of the 65534 shares;
  // the last pass frees the list.
  for (int k = 0; k <= SATURATED; k++)
    DropList(a);
}

// A list of three cells, with another owner holding it from cell k on
// (k = -1: no other owner).
class StoreListUnshareTop : public StoreList, public ::testing::WithParamInterface<int> {};

TEST_P(StoreListUnshareTop, CopiesFromTheFirstSharedCellOn) {
  const int k = GetParam();
  ListPtr list = IntList({1, 2, 3});
  std::vector<ListPtr> before = Cells(list);
  ListPtr other = k >= 0 ? ShareList(before[k]) : nullptr;
  int64_t used = ListCellsInUse;

  // With k = 1 the first cell stays and the other two are copied. The third has a count of 0 but
  // is reached through the shared second cell, so it must be copied as well.
  UnshareTop(&list);
  ASSERT_EQ(SysFault, 0);
  std::vector<ListPtr> after = Cells(list);
  EXPECT_EQ(Ints(list), (std::vector<int32_t>{1, 2, 3}));
  for (int i = 0; i < 3; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(after[i]->val.refs, 0);
    if (k < 0 || i < k) {
      EXPECT_EQ(after[i], before[i]);
    } else {
      for (ListPtr old : before)
        EXPECT_NE(after[i], old);
    }
  }
  if (k >= 0) {
    // The copied list has given up its reference, leaving the other owner alone with the old
    // cells.
    EXPECT_EQ(before[k]->val.refs, 0);
    EXPECT_EQ(ListCellsInUse, used + 3 - k);
    EXPECT_EQ(Cells(other), std::vector<ListPtr>(before.begin() + k, before.end()));
    const std::vector<int32_t> values{1, 2, 3};
    EXPECT_EQ(Ints(other), std::vector<int32_t>(values.begin() + k, values.end()));
  } else {
    EXPECT_EQ(ListCellsInUse, used);
  }
  DropList(list);
  // For k = -1 this is a null list, which DropList accepts.
  DropList(other);
}

INSTANTIATE_TEST_SUITE_P(SharedAt, StoreListUnshareTop, ::testing::Values(-1, 0, 1, 2),
                         [](const ::testing::TestParamInfo<int> &info) {
                           // Test names may not contain a minus sign, so -1 gets a word of its
                           // own.
                           return info.param < 0 ? std::string("Nowhere")
                                                 : "Cell" + std::to_string(info.param);
                         });

TEST_F(StoreList, UnshareTwoOnAPrivateTopMakesSharedElementsPrivate) {
  ListPtr e = IntList({1, 2});
  ListPtr list = IntList({0, 5});
  // Plain assignment is enough because the INT being overwritten owns nothing; the cell takes over
  // the reference that e was created with.
  list->val = ListObject(e);
  ListPtr other = ShareList(e);

  // The top cells have one owner each and stay; only the element, held by other as well, is
  // copied.
  UnshareTwo(&list);
  ASSERT_EQ(SysFault, 0);
  ASSERT_EQ(list->val.tag, LIST);
  EXPECT_NE(list->val.list, e);
  EXPECT_EQ(list->val.list->val.refs, 0);
  EXPECT_EQ(Ints(list->val.list), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(e->val.refs, 0);
  EXPECT_EQ(Ints(other), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(Ints(list->next), (std::vector<int32_t>{5}));
  DropList(list);
  DropList(other);
}

TEST_F(StoreList, UnshareTwoOnASharedTopCopiesTwoLevels) {
  // list = <<1,2>, <<7>>, 5>, held by a second owner as a whole.
  ListPtr e1 = IntList({1, 2});
  ListPtr e3 = IntList({7});
  ListPtr e2 = IntList({0});
  e2->val = ListObject(e3);
  ListPtr list = IntList({0, 0, 5});
  list->val = ListObject(e1);
  list->next->val = ListObject(e2);
  ListPtr old = list;
  ListPtr other = ShareList(list);

  UnshareTwo(&list);
  ASSERT_EQ(SysFault, 0);
  ASSERT_NE(list, old);
  EXPECT_EQ(old->val.refs, 0);
  for (ListPtr c = list; c != nullptr; c = c->next)
    EXPECT_EQ(c->val.refs, 0);
  // Copying the top level first adds an owner to e1 and e2. Copying those elements in turn gives
  // the references back, so their counts go from 0 to 1 and back to 0.
  ListPtr n1 = list->val.list, n2 = list->next->val.list;
  EXPECT_NE(n1, e1);
  EXPECT_NE(n2, e2);
  EXPECT_EQ(n1->val.refs, 0);
  EXPECT_EQ(n2->val.refs, 0);
  EXPECT_EQ(Ints(n1), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(e1->val.refs, 0) << "the copy's reference was not given back";
  EXPECT_EQ(e2->val.refs, 0);
  // The third level is still shared between the old and the new copy.
  EXPECT_EQ(n2->val.list, e3);
  EXPECT_EQ(e3->val.refs, 1);
  EXPECT_EQ(old->val.list, e1);
  EXPECT_EQ(old->next->val.list, e2);
  DropList(list);
  DropList(other);
}

TEST_F(StoreList, AssignObjectFromTheOnlyElementIntoItsOwnList) {
  enum Kind { AN_INT, A_STRING, A_LIST };
  for (Kind kind : {AN_INT, A_STRING, A_LIST}) {
    SCOPED_TRACE(kind);
    Object obj = ListObject(IntList({5}));
    StrPtr s = nullptr;
    ListPtr e = nullptr;
    if (kind == A_STRING) {
      obj.list->val = StringObject("more than ten characters");
      s = obj.list->val.str;
    } else if (kind == A_LIST) {
      e = IntList({1, 2});
      obj.list->val = ListObject(e);
    }
    int64_t used = ListCellsInUse, strings = StrCellsInUse;

    // The source lies inside the cell that this assignment frees, so its value and reference must
    // be secured before the old list is dropped.
    AssignObject(&obj, &obj.list->val);
    // Only the outer cell is freed; the two cells of the inner list move to obj with their single
    // reference intact.
    EXPECT_EQ(ListCellsInUse, used - 1);
    EXPECT_EQ(StrCellsInUse, strings);
    switch (kind) {
    case AN_INT:
      EXPECT_EQ(obj.tag, INT);
      EXPECT_EQ(obj.i, 5);
      break;
    case A_STRING:
      EXPECT_EQ(obj.tag, STRING);
      EXPECT_EQ(obj.str, s);
      EXPECT_EQ(s->head.refs, 1);
      EXPECT_TRUE(StrEquals(s, "more than ten characters"));
      break;
    case A_LIST:
      EXPECT_EQ(obj.tag, LIST);
      EXPECT_EQ(obj.list, e);
      EXPECT_EQ(e->val.refs, 0);
      EXPECT_EQ(Ints(e), (std::vector<int32_t>{1, 2}));
      break;
    }
    ResetTag(&obj, BOTTOM);
  }
}

TEST_F(StoreList, MoveCellMovesTheHeadOfOneListOntoAnother) {
  ListPtr src = IntList({1, 2, 3});
  ListPtr dst = IntList({9});
  ListPtr first = src, second = src->next, nine = dst;
  int64_t used = ListCellsInUse;
  // The three links rotate: the first gets the old value of the second, the second that of the
  // third, and the third that of the first. Here src becomes the second cell, the moved cell links
  // to 9, and dst becomes the moved cell.
  MoveCell(&src, &src->next, &dst);
  EXPECT_EQ(src, second);
  EXPECT_EQ(Ints(src), (std::vector<int32_t>{2, 3}));
  EXPECT_EQ(dst, first);
  EXPECT_EQ(first->next, nine);
  EXPECT_EQ(Ints(dst), (std::vector<int32_t>{1, 9}));
  EXPECT_EQ(ListCellsInUse, used);
  for (ListPtr c : {first, second, nine})
    EXPECT_EQ(c->val.refs, 0);
  DropList(src);
  DropList(dst);
}

TEST_F(StoreList, MoveCellUnlinksACellFromTheMiddleOntoAnotherList) {
  ListPtr list = IntList({1, 2, 3});
  ListPtr dst = nullptr;
  ListPtr middle = list->next, last = middle->next;
  int64_t used = ListCellsInUse;
  // The same rotation with other links: dst takes the middle cell, the first cell links to the
  // last, and the middle cell receives the old null of dst as its end.
  MoveCell(&dst, &list->next, &middle->next);
  EXPECT_EQ(dst, middle);
  EXPECT_EQ(middle->next, nullptr);
  EXPECT_EQ(list->next, last);
  EXPECT_EQ(Ints(list), (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(Ints(dst), (std::vector<int32_t>{2}));
  EXPECT_EQ(ListCellsInUse, used);
  DropList(list);
  DropList(dst);
}

TEST_F(StoreList, CopyListCopiesTheTopLevelAndSharesElements) {
  ListPtr src = nullptr;
  AllocCells(&src, 5);
  std::vector<ListPtr> cells = Cells(src);
  SetInt(cells[0], -4);
  cells[1]->val = Object{};
  cells[1]->val.tag = FLOAT;
  cells[1]->val.f = 0.1;
  cells[2]->val = StringObject("abc");
  ListPtr e = IntList({8});
  cells[3]->val = ListObject(e);
  cells[4]->val = Object{};
  cells[4]->val.tag = BOOLEAN;
  cells[4]->val.b = 1;
  ListPtr keep = IntList({99});
  // An uncounted alias: CopyList overwrites the variable without releasing its old list, which
  // keep still owns and drops at the end.
  ListPtr var = keep;
  int64_t used = ListCellsInUse, strings = StrCellsInUse;

  ListPtr *end = CopyList(&var, src);
  ASSERT_NE(end, nullptr);
  std::vector<ListPtr> copy = Cells(var);
  ASSERT_EQ(copy.size(), 5u);
  // The result is the address of the copy's last next link, so a caller can append without walking
  // the list, as done further down.
  EXPECT_EQ(end, &copy[4]->next);
  EXPECT_EQ(*end, nullptr);
  EXPECT_EQ(ListCellsInUse, used + 5) << "the old list of the variable is the caller's";
  EXPECT_EQ(StrCellsInUse, strings);
  EXPECT_EQ(Ints(keep), (std::vector<int32_t>{99}));
  for (int k = 0; k < 5; k++) {
    SCOPED_TRACE(k);
    EXPECT_NE(copy[k], cells[k]);
    EXPECT_EQ(copy[k]->val.refs, 0);
    EXPECT_EQ(copy[k]->val.tag, cells[k]->val.tag);
  }
  EXPECT_EQ(copy[0]->val.i, -4);
  EXPECT_EQ(copy[1]->val.f, 0.1);
  EXPECT_EQ(copy[2]->val.str, cells[2]->val.str);
  // A string's count includes its first owner, so two holders show as 2, while two holders of a
  // list show as 1.
  EXPECT_EQ(cells[2]->val.str->head.refs, 2);
  EXPECT_EQ(copy[3]->val.list, e);
  EXPECT_EQ(e->val.refs, 1);
  EXPECT_EQ(copy[4]->val.b, 1);

  AllocCells(end, 1);
  SetInt(*end, 6);
  EXPECT_EQ(ListLen(var), 6);
  DropList(var);
  DropList(src);
  DropList(keep);
}

TEST_F(StoreList, MakeCopiesDuplicatesTheObjectIntoEachCell) {
  Object objects[3] = {};
  objects[0].tag = INT;
  objects[0].i = 7;
  objects[1] = StringObject("abc");
  objects[2] = ListObject(IntList({1, 2}));
  for (Object &obj : objects) {
    SCOPED_TRACE(obj.tag);
    ListPtr copies = MakeCopies(&obj, 3);
    ASSERT_EQ(ListLen(copies), 3);
    for (ListPtr c = copies; c != nullptr; c = c->next) {
      EXPECT_EQ(c->val.refs, 0);
      EXPECT_EQ(c->val.tag, obj.tag);
      switch (obj.tag) {
      case INT: EXPECT_EQ(c->val.i, 7); break;
      case STRING: EXPECT_EQ(c->val.str, obj.str); break;
      case LIST: EXPECT_EQ(c->val.list, obj.list); break;
      }
    }
    // Three more owners, given back with the copies.
    if (obj.tag == STRING) {
      // Strings count from 1 and lists from 0, so three copies give 4 here and 3 for the list.
      EXPECT_EQ(obj.str->head.refs, 4);
    } else if (obj.tag == LIST) {
      EXPECT_EQ(obj.list->val.refs, 3);
    }
    DropList(copies);
    if (obj.tag == STRING) {
      EXPECT_EQ(obj.str->head.refs, 1);
    } else if (obj.tag == LIST) {
      EXPECT_EQ(obj.list->val.refs, 0);
    }
    ResetTag(&obj, BOTTOM);
  }
}

// With no page to add and `free` cells left, asking for `want` cells fails
// and leaves both lists exactly as they were.
struct ExhaustRow {
  int free;
  int want;
};

class StoreListExhaustion : public StoreList, public ::testing::WithParamInterface<ExhaustRow> {};

TEST_P(StoreListExhaustion, AllocCellsReportsAndChangesNothing) {
  const ExhaustRow row = GetParam();
  ListPtr target = IntList({1, 2});
  // Must come after the target is built, since it leaves exactly row.free cells and allows no
  // further page.
  starved = kfptest::Starve(row.free, -1);
  ListPtr head = target, free = FreeList;
  uint64_t spent = MemorySpent();

  std::string out = CaptureStdout([&] { AllocCells(&target, row.want); });
  EXPECT_EQ(out, "NO MORE LIST CELLS LEFT\n");
  EXPECT_EQ(SysFault, FAULT_LIST);
  EXPECT_EQ(target, head);
  EXPECT_EQ(Ints(target), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(FreeList, free);
  // With 3 cells free and 5 wanted, taking the three and then failing would shorten this list.
  EXPECT_EQ(ListLen(FreeList), row.free);
  EXPECT_EQ(MemorySpent(), spent);
  DropList(target);
}

// The rows cover nothing free at all, some cells free but too few, and a request as large as a
// whole page.
INSTANTIATE_TEST_SUITE_P(Budget, StoreListExhaustion,
                         ::testing::Values(ExhaustRow{0, 1}, ExhaustRow{3, 5},
                                           ExhaustRow{0, LIST_PAGE}),
                         [](const ::testing::TestParamInfo<ExhaustRow> &info) {
                           return "Free" + std::to_string(info.param.free) + "Want" +
                                  std::to_string(info.param.want);
                         });

TEST_F(StoreList, CopiesFailWithoutChangingTheirSource) {
  ListPtr list = IntList({1, 2, 3});
  ListPtr second = list->next;
  ListPtr other = ShareList(second);
  Object seven{};
  seven.tag = INT;
  seven.i = 7;
  starved = kfptest::Starve(0, -1);

  // Starts out non-null so that the null checked below can only come from the failed call.
  ListPtr copies = list;
  std::string out = CaptureStdout([&] { copies = MakeCopies(&seven, 2); });
  EXPECT_EQ(out, "NO MORE LIST CELLS LEFT\n");
  EXPECT_EQ(copies, nullptr);
  // Cleared after each failure so that the next call starts without a pending fault.
  SysFault = 0;

  ListPtr var = list;
  ListPtr *end = &list;
  out = CaptureStdout([&] { end = CopyList(&var, second); });
  EXPECT_EQ(out, "NO MORE LIST CELLS LEFT\n");
  EXPECT_EQ(end, nullptr);
  EXPECT_EQ(var, list);
  SysFault = 0;

  // The first cell is private, but the second is shared, so two cells would have to be copied. The
  // failure must leave the links and the shared count as they were.
  out = CaptureStdout([&] { UnshareTop(&var); });
  EXPECT_EQ(out, "NO MORE LIST CELLS LEFT\n");
  EXPECT_EQ(SysFault, FAULT_LIST);
  EXPECT_EQ(var, list);
  EXPECT_EQ(list->next, second);
  EXPECT_EQ(second->val.refs, 1);
  EXPECT_EQ(Ints(list), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(FreeList, nullptr);
  DropList(list);
  DropList(other);
}

// The cells for the copy are there, but copying a saturated element needs
// one more: the partial copy goes back to the free list.
TEST_F(StoreList, CopyListReleasesAPartialCopy) {
  ListPtr e = IntList({8});
  // The returned pointer can be ignored because below saturation ShareList returns e itself.
  for (int k = 0; k < SATURATED; k++)
    ShareList(e);
  ListPtr src = IntList({1, 0});
  src->next->val = ListObject(e);
  // The two free cells cover the top level of src; the third, for a copy of the saturated head of
  // e, is not there.
  starved = kfptest::Starve(2, -1);
  int64_t used = ListCellsInUse;

  ListPtr var = nullptr;
  ListPtr *end = &var;
  std::string out = CaptureStdout([&] { end = CopyList(&var, src); });
  EXPECT_EQ(out, "NO MORE LIST CELLS LEFT\n");
  EXPECT_EQ(end, nullptr);
  EXPECT_EQ(var, nullptr);
  EXPECT_EQ(ListCellsInUse, used);
  EXPECT_EQ(ListLen(FreeList), 2);
  EXPECT_EQ(e->val.refs, SATURATED);
  EXPECT_EQ(Ints(src), (std::vector<int32_t>{1, -999}));
  // This drops one of the 65535 references to e; the loop below drops the other 65534 and frees it
  // on its last pass.
  DropList(src);
  for (int k = 0; k < SATURATED; k++)
    DropList(e);
}

// The top level is copied, then the copy of an element's cells fails: the
// element keeps every reference, so both holders release it cleanly and no
// cell is freed twice.
TEST_F(StoreList, UnshareTwoFailingOnAnElementKeepsItsCounts) {
  ListPtr element = IntList({1, 2});
  ListPtr list = IntList({0, 3});
  list->val = ListObject(element);
  ListPtr other = ShareList(list);
  starved = kfptest::Starve(2, -1); // room for the two top-level cells, none for the element

  ListPtr var = list;
  std::string out = CaptureStdout([&] { UnshareTwo(&var); });
  EXPECT_EQ(out, "NO MORE LIST CELLS LEFT\n");
  EXPECT_EQ(SysFault, FAULT_LIST);
  // The finished copy of the top level is kept and not rolled back, so var and list are now
  // separate lists that must each be dropped.
  ASSERT_NE(var, list);
  EXPECT_EQ(list->val.refs, 0);      // held by `other` alone now
  EXPECT_EQ(var->val.list, element); // the copy still shares the element
  ASSERT_EQ(element->val.refs, 1);   // two holders: the copy and the original
  EXPECT_EQ(Ints(element), (std::vector<int32_t>{1, 2}));
  SysFault = 0;
  // Lowers the element's count from 1 to 0 without freeing it, so other can still read it; the
  // last drop then frees it once.
  DropList(var);
  EXPECT_EQ(Ints(other->val.list), (std::vector<int32_t>{1, 2}));
  DropList(other);
}

} // namespace
