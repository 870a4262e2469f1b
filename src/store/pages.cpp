// The memory budget that every cell page is drawn from.
#include <cctype>
#include <cstdlib>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "store/store.h"

uint16_t SysFault = 0;
int64_t ListCellsInUse = 0;
int64_t StrCellsInUse = 0;
int64_t NodeCellsInUse = 0;

static uint64_t Budget = 0;
static bool BudgetSet = false;
static uint64_t Spent = 0;

static uint64_t DefaultBudget() {
  long pages = sysconf(_SC_PHYS_PAGES);
  long size = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || size <= 0) return uint64_t(1) << 30;
  return uint64_t(pages) * uint64_t(size) / 2;
}

bool ParseMemorySize(const char *text, uint64_t *bytes) {
  const unsigned char *p = (const unsigned char *)text;
  if (!isdigit(*p)) return false;
  uint64_t value = 0;
  for (; isdigit(*p); p++) {
    if (value > (UINT64_MAX - 9) / 10) return false;
    value = value * 10 + (*p - '0');
  }
  int shift = 0;
  switch (*p) {
  case '\0': break;
  case 'k':
  case 'K':
    shift = 10;
    p++;
    break;
  case 'm':
  case 'M':
    shift = 20;
    p++;
    break;
  case 'g':
  case 'G':
    shift = 30;
    p++;
    break;
  default: return false;
  }
  if (*p != '\0') return false;
  if (shift && value > (UINT64_MAX >> shift)) return false;
  *bytes = value << shift;
  return true;
}

void InitMemoryBudget() {
  SetMemoryBudget(DefaultBudget());
  const char *text = getenv("KFPMEM");
  if (text == nullptr || *text == '\0') return;
  uint64_t bytes;
  if (ParseMemorySize(text, &bytes))
    SetMemoryBudget(bytes);
  else
    ErrPrintf("kfp: KFPMEM: %s: not a size; the default applies\n", text);
}

void SetMemoryBudget(uint64_t bytes) {
  Budget = bytes;
  BudgetSet = true;
}
uint64_t MemoryBudget() { return Budget; }
uint64_t MemorySpent() { return Spent; }

// A store past this size takes its pages from big chunks, whose memory is
// mapped a window at a time in one call instead of one page fault for every
// 4 KiB touched. Below it pages come one by one, so that small runs stay
// small. The C library maps a block this large on its own, with a 16-byte
// header: a chunk is sized to fill whole system pages.
static constexpr uint64_t BIG_STORE = uint64_t(32) << 20;
static constexpr size_t CHUNK = (size_t(2) << 20) - 16;
static constexpr uintptr_t WINDOW = uintptr_t(256) << 10;
static constexpr uintptr_t SYSTEM_PAGE = 4096;

// The chunk being cut into pages, and the end of its part mapped so far.
// Each chunk's first word links to the one before, so that every chunk stays
// reachable from here (the leak checker of the sanitizer build sees no lost
// block).
static char *ChunkPos = nullptr;
static char *ChunkEnd = nullptr;
static uintptr_t Mapped = 0;
static void *LastChunk = nullptr;

// Maps the part of the chunk up to `end` ahead of its use; only advice:
// where the system lacks it, pages fault in as usual.
static void MapAhead(uintptr_t end) {
#ifdef MADV_POPULATE_WRITE
  if (end <= Mapped) return;
  uintptr_t stop = Mapped + WINDOW > end ? Mapped + WINDOW : end;
  stop = (stop + SYSTEM_PAGE - 1) & ~(SYSTEM_PAGE - 1);
  if (stop > uintptr_t(ChunkEnd))
    stop = (uintptr_t(ChunkEnd) + SYSTEM_PAGE - 1) & ~(SYSTEM_PAGE - 1);
  madvise((void *)Mapped, stop - Mapped, MADV_POPULATE_WRITE);
  Mapped = stop;
#else
  (void)end;
#endif
}

static void *ChunkPage(size_t bytes) {
  bytes = (bytes + 15) & ~size_t(15);
  if (ChunkPos == nullptr || size_t(ChunkEnd - ChunkPos) < bytes) {
    char *chunk = (char *)malloc(CHUNK);
    if (chunk == nullptr) return nullptr;
    Mapped = uintptr_t(chunk) & ~(SYSTEM_PAGE - 1);
    ChunkPos = chunk;
    ChunkEnd = chunk + CHUNK;
    MapAhead(uintptr_t(chunk) + 16);
    *(void **)chunk = LastChunk;
    LastChunk = chunk;
    ChunkPos = chunk + 16;
  }
  MapAhead(uintptr_t(ChunkPos) + bytes);
  void *page = ChunkPos;
  ChunkPos += bytes;
  return page;
}

void *AllocPage(size_t bytes) {
  if (!BudgetSet) SetMemoryBudget(DefaultBudget());
  if (Spent + bytes > Budget) return nullptr;
  void *page = Spent >= BIG_STORE && bytes <= CHUNK / 2 ? ChunkPage(bytes) : malloc(bytes);
  if (page != nullptr) Spent += bytes;
  return page;
}

StoreCounts CurrentCounts() { return {ListCellsInUse, StrCellsInUse, NodeCellsInUse}; }

// Room kept below the guard for the frames of the C library and the
// printers that run after the last check.
static constexpr size_t STACK_MARGIN = size_t(8) << 20;
uintptr_t StackLimit = 0;

void InitStackGuard(char *stack_low) { StackLimit = uintptr_t(stack_low) + STACK_MARGIN; }

void StackOverflow() {
  fflush(stdout);
  fputs("Stack overflow\n", stderr);
  fflush(stderr);
  // Ends the whole process at once, through the system call itself: the
  // library's _exit is noreturn, and the sanitizer build would check the
  // stack before it and complain about the evaluation stack's size.
  syscall(SYS_exit_group, 255);
}
