// Test helper: drives the cell stores to exhaustion. The free lists are cut
// down to a few cells and no page may be added, so that every allocation
// after those fails; Feed puts everything back.
#pragma once

#include <vector>

#include "store/store.h"

namespace kfptest {

struct Starved {
  ListPtr lists = nullptr; // list cells set aside
  StrPtr strs = nullptr;   // string cells set aside
  uint64_t budget = 0;     // the budget before pages were refused
  bool frozen = false;
  bool active = false;
};

// Makes sure at least `lists` list cells and `strs` string cells are free.
inline void ReserveCells(int lists, int strs) {
  ListPtr spare = nullptr;
  AllocCells(&spare, lists);
  DropList(spare);
  std::vector<StrPtr> chars;
  for (int k = 0; k < strs; k++)
    chars.push_back(AllocStrCell());
  for (StrPtr s : chars)
    DropStr(s);
}

template <typename Cell> Cell *CutAfter(Cell **free, int keep) {
  Cell **link = free;
  for (int k = 0; k < keep && *link != nullptr; k++)
    link = &(*link)->next;
  Cell *rest = *link;
  *link = nullptr;
  return rest;
}

template <typename Cell> void Append(Cell **free, Cell *rest) {
  while (*free != nullptr)
    free = &(*free)->next;
  *free = rest;
}

// Empties the free lists but for their first `lists` and `strs` cells; a
// negative count leaves that free list as it is. Pages may still be added.
inline Starved SetAside(int lists, int strs) {
  Starved s;
  s.active = true;
  if (lists >= 0) s.lists = CutAfter(&FreeList, lists);
  if (strs >= 0) s.strs = CutAfter(&StrFreeList, strs);
  return s;
}

// Leaves exactly `lists` list cells and `strs` string cells free (negative:
// that store keeps its free list) and refuses every new page.
inline Starved Starve(int lists, int strs) {
  ReserveCells(lists, strs);
  uint64_t budget = MemoryBudget();
  SetMemoryBudget(MemorySpent());
  Starved s = SetAside(lists, strs);
  s.budget = budget;
  s.frozen = true;
  return s;
}

// Leaves no cell free and allows pages of `bytes` in all beyond those
// taken so far: the stores grow page by page up to that budget.
inline Starved PageBudget(uint64_t bytes) {
  uint64_t budget = MemoryBudget();
  SetMemoryBudget(MemorySpent() + bytes);
  Starved s = SetAside(0, 0);
  s.budget = budget;
  s.frozen = true;
  return s;
}

// Puts the cells set aside back and allows pages again.
inline void Feed(Starved *s) {
  if (!s->active) return;
  Append(&FreeList, s->lists);
  Append(&StrFreeList, s->strs);
  if (s->frozen) SetMemoryBudget(s->budget);
  *s = Starved{};
}

} // namespace kfptest
