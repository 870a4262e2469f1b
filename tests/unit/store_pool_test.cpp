// The page pool: a page whose cells are all free leaves its store's free list
// for the pool, stops counting against the budget, serves whichever store
// needs a page next, and beyond the pool's reserve gives its memory back.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <sys/mman.h>
#include <vector>

#include "capture.h"
#include "names/names.h"
#include "starve.h"

namespace {

using namespace kfptest;

// One store seen through the same few calls, so that every pairing of a
// store that gives a page and a store that takes it runs the same test.
struct Store {
  const char *name;
  void *(*fill)();       // takes a whole new page's cells; returns the page
  void (*empty)(void *); // frees every cell of that page
  int64_t (*reclaim)();  // the store's step between commands
  void *(*free_head)();  // the head of the store's free list
};

ListPtr HeldList = nullptr;
std::vector<StrPtr> HeldStrs;

void *FillList() {
  AllocCells(&HeldList, LIST_PAGE);
  return SysFault ? nullptr : PageOf(HeldList);
}
void EmptyList(void *) {
  DropList(HeldList);
  HeldList = nullptr;
}
void *FillStr() {
  for (int k = 0; k < STR_PAGE; k++)
    HeldStrs.push_back(AllocStrCell());
  return SysFault ? nullptr : PageOf(HeldStrs[0]);
}
void EmptyStr(void *) {
  for (StrPtr s : HeldStrs)
    DropStr(s);
  HeldStrs.clear();
}

NodePtr HeldNodes = nullptr;

void *FillNode() {
  for (int k = 0; k < NODE_PAGE; k++)
    AllocNodeCell(&HeldNodes);
  return SysFault ? nullptr : PageOf(HeldNodes);
}
// Node cells go back the way a cleared module's import entries do.
void EmptyNode(void *) {
  while (HeldNodes != nullptr) {
    NodePtr c = HeldNodes;
    HeldNodes = c->next;
    c->next = FreeNodes;
    c->refs = 1;
    FreeNodes = c;
    NodeCellsInUse--;
  }
}

const Store Stores[] = {
    {"list", FillList, EmptyList, ReclaimListPages, [] { return (void *)FreeList; }},
    {"string", FillStr, EmptyStr, ReclaimStrPages, [] { return (void *)StrFreeList; }},
    {"node", FillNode, EmptyNode, ReclaimNodePages, [] { return (void *)FreeNodes; }},
};

class StorePool : public ::testing::Test {
protected:
  void SetUp() override {
    counts = CurrentCounts();
    // Both free lists start empty, so that the cells each test takes come
    // from pages of its own.
    starved = SetAside(0, 0);
    nodes_aside = FreeNodes;
    FreeNodes = nullptr;
  }

  void TearDown() override {
    SysFault = 0;
    Feed(&starved);
    Append(&FreeNodes, nodes_aside);
    StoreCounts now = CurrentCounts();
    EXPECT_EQ(now.list_cells, counts.list_cells) << "list cells not given back";
    EXPECT_EQ(now.str_cells, counts.str_cells) << "string cells not given back";
    EXPECT_EQ(now.node_cells, counts.node_cells) << "node cells not given back";
  }

  StoreCounts counts{};
  Starved starved;
  NodePtr nodes_aside = nullptr;
};

// Whether the system page that lies wholly inside the cell page is in
// memory (its neighbours may be shared with the pages beside it).
bool Resident(void *page) {
  uintptr_t inner = (uintptr_t(page) + 4095) & ~uintptr_t(4095);
  unsigned char in = 1;
  if (mincore((void *)inner, 4096, &in) != 0) return true;
  return (in & 1) != 0;
}

TEST_F(StorePool, AFreePageServesAnyStore) {
  for (const Store &giver : Stores) {
    for (const Store &taker : Stores) {
      SCOPED_TRACE(std::string(giver.name) + " to " + taker.name);
      void *page = giver.fill();
      ASSERT_NE(page, nullptr);
      uint64_t spent = MemorySpent();
      size_t reserve = CurrentPool().reserve;
      giver.empty(page);
      EXPECT_NE(giver.free_head(), nullptr) << "the cells are on the free list first";

      EXPECT_EQ(giver.reclaim(), 1);
      EXPECT_EQ(giver.free_head(), nullptr);
      EXPECT_EQ(MemorySpent(), spent - CELL_PAGE_BYTES) << "a pooled page leaves the budget";
      EXPECT_EQ(CurrentPool().reserve, reserve + 1);

      EXPECT_EQ(taker.fill(), page) << "the pooled page is the next one handed out";
      EXPECT_EQ(MemorySpent(), spent);
      EXPECT_EQ(CurrentPool().reserve, reserve);
      taker.empty(page);
      EXPECT_EQ(taker.reclaim(), 1);
    }
  }
}

TEST_F(StorePool, APageWithACellInUseStaysWithItsStore) {
  ListPtr full = nullptr, part = nullptr;
  AllocCells(&full, LIST_PAGE);
  AllocCells(&part, LIST_PAGE);
  ASSERT_EQ(SysFault, 0);
  ASSERT_NE(PageOf(full), PageOf(part));
  // One cell of the second page stays in use; the free list interleaves the
  // two pages, the way a session's frees leave it.
  ListPtr kept = part;
  part = part->next;
  kept->next = nullptr;
  std::vector<ListPtr> order;
  for (ListPtr a = full, b = part; a != nullptr || b != nullptr;) {
    for (ListPtr *p : {&a, &b}) {
      if (*p == nullptr) continue;
      ListPtr cell = *p;
      *p = cell->next;
      cell->next = nullptr;
      DropList(cell);
      order.push_back(cell);
    }
  }
  uint64_t spent = MemorySpent();

  EXPECT_EQ(ReclaimListPages(), 1);
  EXPECT_EQ(MemorySpent(), spent - CELL_PAGE_BYTES);
  // What stays is exactly the second page's free cells.
  std::vector<ListPtr> left;
  for (ListPtr f = FreeList; f != nullptr; f = f->next)
    left.push_back(f);
  std::vector<ListPtr> expected;
  for (ListPtr c : order)
    if (PageOf(c) == PageOf(kept)) expected.push_back(c);
  std::sort(left.begin(), left.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(left, expected);
  EXPECT_EQ(ReclaimListPages(), 0) << "a second sweep finds nothing more";

  DropList(kept);
  EXPECT_EQ(ReclaimListPages(), 1);
  EXPECT_EQ(FreeList, nullptr);
}

// The pages of a list, by address.
std::vector<void *> PagesOf(ListPtr list) {
  std::vector<void *> pages;
  for (ListPtr c = list; c != nullptr; c = c->next)
    pages.push_back(PageOf(c));
  std::sort(pages.begin(), pages.end());
  pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
  return pages;
}

TEST_F(StorePool, PagesBeyondTheReserveGiveTheirMemoryBack) {
  constexpr int PAGES = 200;
  ListPtr list = nullptr;
  AllocCells(&list, PAGES * LIST_PAGE);
  ASSERT_EQ(SysFault, 0);
  std::vector<void *> pages = PagesOf(list);
  ASSERT_EQ(pages.size(), size_t(PAGES));
  DropList(list);
  ASSERT_EQ(ReclaimListPages(), PAGES);

  PoolCounts before = CurrentPool();
  TrimPool();
  PoolCounts after = CurrentPool();
  EXPECT_LT(after.reserve, before.reserve);
  EXPECT_EQ(after.reserve + after.returned, before.reserve + before.returned);
  // Every page of ours that left the reserve has lost its memory; the
  // reserve (which may hold other tests' pages too) keeps it.
  int resident = 0;
  for (void *page : pages)
    resident += Resident(page);
  EXPECT_LE(resident, int(after.reserve));
  EXPECT_GE(resident, PAGES - int(before.reserve - after.reserve));

  // A page the system took back comes again as a fresh page.
  list = nullptr;
  AllocCells(&list, PAGES * LIST_PAGE);
  ASSERT_EQ(SysFault, 0);
  int64_t n = 0;
  for (ListPtr c = list; c != nullptr; c = c->next, n++)
    c->val = Object{};
  EXPECT_EQ(n, PAGES * LIST_PAGE);
  DropList(list);
  EXPECT_EQ(ReclaimListPages(), PAGES);
}

// A cell page shares a system page with each neighbour: when the pages
// around pages in use go back to the system, the pages in use keep every
// byte, their first and last cells included. Of two pages three apart, one
// starts on a system page and one in the middle of one, so both ends of a
// freed run are tried.
TEST_F(StorePool, TrimKeepsThePagesBesideFreedOnes) {
  constexpr int PAGES = 200;
  ListPtr list = nullptr;
  AllocCells(&list, PAGES * LIST_PAGE);
  ASSERT_EQ(SysFault, 0);
  std::vector<void *> pages = PagesOf(list);
  ASSERT_EQ(pages.size(), size_t(PAGES));
  // In the upper half, well past the pool's reserve once sorted, with
  // neighbours of ours on both sides.
  const int held[] = {PAGES * 3 / 4, PAGES * 3 / 4 + 3};
  for (int k = held[0] - 1; k <= held[1]; k++)
    ASSERT_EQ((char *)pages[k] + CELL_PAGE_BYTES, pages[k + 1]);
  ListPtr kept[2] = {nullptr, nullptr}, rest = nullptr;
  int numbers[2] = {0, 0};
  for (ListPtr c = list, next; c != nullptr; c = next) {
    next = c->next;
    int which = PageOf(c) == pages[held[0]] ? 0 : PageOf(c) == pages[held[1]] ? 1 : -1;
    ListPtr &to = which >= 0 ? kept[which] : rest;
    c->next = to;
    to = c;
    if (which >= 0) {
      c->val = Object{};
      c->val.tag = INT;
      c->val.i = ++numbers[which];
    }
  }
  DropList(rest);
  ASSERT_EQ(ReclaimListPages(), PAGES - 2);
  TrimPool();
  for (int k : {held[0] - 1, held[0] + 1, held[1] + 1})
    ASSERT_FALSE(Resident(pages[k])) << "a neighbour went back to the system";
  for (ListPtr page : kept) {
    int seen = 0;
    for (ListPtr c = page; c != nullptr && seen < LIST_PAGE; c = c->next, seen++)
      EXPECT_EQ(c->val.tag == INT ? c->val.i : -1, LIST_PAGE - seen);
    EXPECT_EQ(seen, LIST_PAGE);
    DropList(page);
  }
  EXPECT_EQ(ReclaimListPages(), 2);
}

TEST_F(StorePool, TheBudgetCountsOnlyPagesTheStoresHold) {
  void *page = FillList();
  ASSERT_NE(page, nullptr);
  EmptyList(page);
  ASSERT_EQ(ReclaimListPages(), 1);
  // A budget with no room for one page more than the stores hold refuses
  // the pooled page too: exhaustion means what it meant.
  uint64_t budget = MemoryBudget();
  SetMemoryBudget(MemorySpent());
  ListPtr list = nullptr;
  EXPECT_EQ(CaptureStdout([&] { AllocCells(&list, 1); }), "NO MORE LIST CELLS LEFT\n");
  EXPECT_EQ(SysFault, FAULT_LIST);
  EXPECT_EQ(list, nullptr);
  SysFault = 0;
  SetMemoryBudget(MemorySpent() + CELL_PAGE_BYTES);
  AllocCells(&list, 1);
  EXPECT_EQ(SysFault, 0);
  EXPECT_EQ(PageOf(list), page);
  SetMemoryBudget(budget);
  DropList(list);
  EXPECT_EQ(ReclaimListPages(), 1);
}

} // namespace
