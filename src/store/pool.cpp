// The page pool: cell pages shared by every store, handed back to the system beyond a reserve.
#include <cstdlib>
#include <sys/mman.h>

#include "store/store.h"

// The unit in which resident memory is given back.
static constexpr uintptr_t OS_PAGE = 4096;
// Pages kept resident in the pool, so that a session that allocates and
// frees a little in every command does not map the same pages over and over.
static constexpr size_t RESERVE_PAGES = 64;

// Stacks of pages with room for every page of every arena, so that giving
// a page back never needs memory.
struct PageStack {
  char **pages = nullptr;
  size_t count = 0;
};

static char **Arenas = nullptr;
static size_t Mapped = 0;
static PageStack Reserve;  // free pages still resident
static PageStack Returned; // free pages the system holds no memory for

static bool Grow(char ***array, size_t room) {
  char **grown = (char **)realloc(*array, room * sizeof(char *));
  if (grown == nullptr) return false;
  *array = grown;
  return true;
}

static char *MapArena() {
  // Twice the size, so that an aligned arena lies inside; the rest is unmapped.
  size_t span = 2 * ARENA_BYTES;
  void *raw = mmap(nullptr, span, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  uintptr_t start = uintptr_t(raw);
  uintptr_t base = (start + ARENA_BYTES - 1) & ~(ARENA_BYTES - 1);
  if (base > start) munmap(raw, base - start);
  uintptr_t end = start + span;
  if (end > base + ARENA_BYTES) munmap((void *)(base + ARENA_BYTES), end - (base + ARENA_BYTES));
  return (char *)base;
}

static bool AddArena() {
  size_t pages = (Mapped + 1) * ARENA_PAGES;
  if (!Grow(&Arenas, Mapped + 1) || !Grow(&Reserve.pages, pages) || !Grow(&Returned.pages, pages))
    return false;
  char *arena = MapArena();
  if (arena == nullptr) return false;
  Arenas[Mapped++] = arena;
  // Handed out from the lowest address up.
  for (int k = ARENA_PAGES - 1; k >= 0; k--)
    Returned.pages[Returned.count++] = arena + size_t(k) * CELL_PAGE_BYTES;
  return true;
}

void *TakePoolPage() {
  if (Reserve.count == 0 && Returned.count == 0 && !AddArena()) return nullptr;
  PageStack &from = Reserve.count > 0 ? Reserve : Returned;
  return from.pages[--from.count];
}

void GivePoolPage(void *page) { Reserve.pages[Reserve.count++] = (char *)page; }

static int Ascending(const void *a, const void *b) {
  uintptr_t x = uintptr_t(*(char *const *)a), y = uintptr_t(*(char *const *)b);
  return x < y ? -1 : x > y;
}

// Gives the pages beyond the reserve back to the system: runs of adjacent
// pages go in one call, and only the system pages that lie wholly inside a
// run (a page shares a system page with each neighbour).
void TrimPool() {
  if (Reserve.count <= RESERVE_PAGES) return;
  qsort(Reserve.pages, Reserve.count, sizeof(char *), Ascending);
  char **spill = Reserve.pages + RESERVE_PAGES;
  size_t excess = Reserve.count - RESERVE_PAGES;
  for (size_t k = 0; k < excess;) {
    size_t run = k + 1;
    while (run < excess && spill[run] == spill[run - 1] + CELL_PAGE_BYTES)
      run++;
    uintptr_t from = (uintptr_t(spill[k]) + OS_PAGE - 1) & ~(OS_PAGE - 1);
    uintptr_t to = (uintptr_t(spill[run - 1]) + CELL_PAGE_BYTES) & ~(OS_PAGE - 1);
    if (to > from) madvise((void *)from, to - from, MADV_DONTNEED);
    k = run;
  }
  // Stacked highest first, so that they are handed out again from the
  // lowest address up.
  for (size_t k = excess; k-- > 0;)
    Returned.pages[Returned.count++] = spill[k];
  Reserve.count = RESERVE_PAGES;
}

size_t ArenaCount() { return Mapped; }
uintptr_t ArenaAt(size_t k) { return uintptr_t(Arenas[k]); }

PoolCounts CurrentPool() { return {Mapped, Reserve.count, Returned.count}; }
