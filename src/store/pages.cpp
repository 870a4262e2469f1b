// The memory budget that every cell page is drawn from.
#include <cctype>
#include <cstdlib>
#include <sys/syscall.h>
#include <unistd.h>

#include "store/store.h"

uint16_t SysFault = 0;
int64_t ListCellsInUse = 0;
int64_t ListCellsPeak = 0;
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

void *AllocPage(size_t bytes) {
  if (!BudgetSet) SetMemoryBudget(DefaultBudget());
  if (Spent + bytes > Budget) return nullptr;
  void *page = TakePoolPage();
  if (page != nullptr) Spent += bytes;
  return page;
}

void FreePage(void *page, size_t bytes) {
  Spent -= bytes;
  GivePoolPage(page);
}

StoreCounts CurrentCounts() { return {ListCellsInUse, StrCellsInUse, NodeCellsInUse}; }

// Room kept below the guard for the frames of the C library and the
// printers that run after the last check.
static constexpr size_t STACK_MARGIN = size_t(8) << 20;
uintptr_t StackLimit = 0;

void InitStackGuard(char *stack_low) { StackLimit = uintptr_t(stack_low) + STACK_MARGIN; }

void StackOverflow() {
  fflush(stdout);
  if (BatchRun) fputs(ReportLabel, stderr);
  fputs("Stack overflow\n", stderr);
  fflush(stderr);
  // Ends the whole process at once, through the system call itself: the
  // library's _exit is noreturn, and the sanitizer build would check the
  // stack before it and complain about the evaluation stack's size.
#ifdef SYS_exit_group
  syscall(SYS_exit_group, 255);
#else
  _exit(255); // WebAssembly: one thread, and no such call
#endif
}
