// The object store: tagged objects, the page budget and pool, list cells,
// string cells, the input source with the object reader, numbers, the object
// printers and the report stream.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>

struct ListCell;
struct StrCell;
struct NodeCell;
struct InputSource;
using ListPtr = ListCell *;
using StrPtr = StrCell *;
using NodePtr = NodeCell *;

enum Tag : uint8_t {
  BOTTOM = 0,
  BOOLEAN = 1,
  INT = 2,
  FLOAT = 3,
  LIST = 4,
  STRING = 5,
  NODE = 6,
  CODE = 7,
};

// A CODE payload: an index into the handler table of the evaluator and the
// handler's 16-bit parameter. An index keeps both inside the 8 payload bytes.
struct Code {
  uint16_t handler;
  int16_t param;
};

// Value-initialise locals (`Object x{}`) so that they start as BOTTOM.
struct Object {
  union {
    int16_t b;
    int32_t i;
    double f;
    ListPtr list;
    StrPtr str;
    NodePtr node;
    Code code;
  };
  uint16_t refs; // owners beyond the first; used only inside a ListCell
  uint8_t tag;
};

struct ListCell {
  Object val;
  ListPtr next;
};

static_assert(sizeof(Object) == 16, "Object must stay 16 bytes");
static_assert(sizeof(ListCell) == 24, "ListCell must stay 24 bytes");

// ---- words every subsystem tests ----------------------------------------
// Fault word: 1 internal error, 2 list, 3 string, 4 node cells exhausted, 5
// the evaluation stack's limit reached where that ends only the command.
// Set by the stores (pages.cpp), by InternalError and by the evaluator; the
// shell clears it.
enum : uint16_t {
  FAULT_INTERNAL = 1,
  FAULT_LIST = 2,
  FAULT_STRING = 3,
  FAULT_NODE = 4,
  FAULT_STACK = 5
};
extern uint16_t SysFault;
// Breaks pending: raised by the break handler, cleared by the shell before
// each command (loop.cpp).
extern volatile sig_atomic_t StopFlag;
// Option -l: names are printed as full paths; set by the shell (startup.cpp).
extern int16_t LongNames;
// The module whose names the command line uses; set at start-up (tree.cpp).
extern NodePtr CurrentModule;

// ---- provided by the language above ---------------------------------------
// Objects hold functions and nodes, so the reader parses, the printer names
// nodes and the list store counts node owners. These few calls go up.
bool InComp(InputSource *src, Object *result, ListPtr env); // lang/parser.cpp
bool InputError(InputSource *src, const char *message);     // lang/diag.cpp
void PrintNodePath(NodePtr n);                              // eval/funprint.cpp
NodePtr CopyNPtr(NodePtr n);                                // names/tree.cpp
void DropNode(NodePtr n);                                   // names/tree.cpp

// ---- page budget (pages.cpp) ------------------------------------------
// All cell pages come out of one budget; a page that would exceed it is
// refused and the store reports exhaustion as usual. The budget counts the
// pages the stores hold; a page given back to the pool no longer counts.
void *AllocPage(size_t bytes);
void FreePage(void *page, size_t bytes);
void SetMemoryBudget(uint64_t bytes);
uint64_t MemoryBudget();
uint64_t MemorySpent();
// Reads KFPMEM; an unreadable value prints one line on stderr.
void InitMemoryBudget();
// Parses "123", "64K", "8M", "2G"; false when the text is not such a size.
bool ParseMemorySize(const char *text, uint64_t *bytes);

// ---- page pool (pool.cpp) -------------------------------------------------
// Every store's pages have this size, so that a page one store gave back can
// serve any other.
constexpr size_t CELL_PAGE_BYTES = 6144;
void *TakePoolPage();
void GivePoolPage(void *page);
// Hands the pool's pages beyond a small reserve back to the system.
void TrimPool();
// Pages are carved from arenas aligned to their size, so that a cell finds
// its page, and the page's slots for ReclaimFree, by masking its address.
// The slots lie in the arena's last bytes, past its pages.
constexpr uintptr_t ARENA_BYTES = uintptr_t(4) << 20;
constexpr int ARENA_PAGES = 681;
constexpr uintptr_t SLOTS_AT = ARENA_PAGES * CELL_PAGE_BYTES; // where an arena's slots begin
static_assert(SLOTS_AT + ARENA_PAGES * (sizeof(void *) + sizeof(uint16_t)) <= ARENA_BYTES,
              "the slots must fit behind the pages");
inline uintptr_t ArenaOf(const void *cell) { return uintptr_t(cell) & ~(ARENA_BYTES - 1); }
inline int PageIndex(const void *cell) {
  return int((uintptr_t(cell) - ArenaOf(cell)) / CELL_PAGE_BYTES);
}
inline void *PageOf(const void *cell) {
  return (void *)(ArenaOf(cell) + uintptr_t(PageIndex(cell)) * CELL_PAGE_BYTES);
}
// The free cells of the page gathered by the sweep, and their number.
inline void **PageChain(uintptr_t arena, int page) { return (void **)(arena + SLOTS_AT) + page; }
inline uint16_t *PageTally(uintptr_t arena, int page) {
  return (uint16_t *)(arena + SLOTS_AT + ARENA_PAGES * sizeof(void *)) + page;
}
size_t ArenaCount();
uintptr_t ArenaAt(size_t k);
struct PoolCounts {
  size_t arenas;
  size_t reserve;  // free pages kept resident
  size_t returned; // free pages the system holds no memory for
};
PoolCounts CurrentPool();

// Takes every page whose cells are all on the free list off that list and
// gives it back to the pool; returns the number of pages given back. The
// cells left on the list end up grouped page by page.
// Runs between commands, never while a store is handing out cells.
template <typename Cell> int64_t ReclaimFree(Cell **free, int cells_per_page) {
  if (*free == nullptr) return 0;
  // One pass sorts the free cells into a chain per page and counts them.
  for (Cell *c = *free, *next; c != nullptr; c = next) {
    next = c->next;
    uintptr_t arena = ArenaOf(c);
    int page = PageIndex(c);
    void **chain = PageChain(arena, page);
    c->next = (Cell *)*chain;
    *chain = c;
    ++*PageTally(arena, page);
  }
  // Full pages go to the pool; the chains of the others make the new list.
  int64_t pages = 0;
  Cell **link = free;
  for (size_t a = 0; a < ArenaCount(); a++) {
    uintptr_t arena = ArenaAt(a);
    for (int page = 0; page < ARENA_PAGES; page++) {
      uint16_t *tally = PageTally(arena, page);
      if (*tally == 0) continue;
      void **chain = PageChain(arena, page);
      if (*tally == cells_per_page) {
        FreePage((void *)(arena + page * CELL_PAGE_BYTES), CELL_PAGE_BYTES);
        pages++;
      } else {
        *link = (Cell *)*chain;
        while (*link != nullptr)
          link = &(*link)->next;
      }
      *tally = 0;
      *chain = nullptr;
    }
  }
  *link = nullptr;
  return pages;
}

// ---- stack guard (pages.cpp) ----------------------------------------------
// The interpreter runs on one large stack; when the room left on it falls
// below a margin the process stops with "Stack overflow" and status 255.
void InitStackGuard(char *stack_low);
// Not declared noreturn: the sanitizer build would check the stack before
// the call and complain about the evaluation stack's size.
void StackOverflow();
extern uintptr_t StackLimit; // 0 until a guard is set
inline void CheckStack() {
  if (uintptr_t(__builtin_frame_address(0)) < StackLimit) StackOverflow();
}

// Cells in use, for tests and benchmarks.
struct StoreCounts {
  int64_t list_cells;
  int64_t str_cells;
  int64_t node_cells;
};
StoreCounts CurrentCounts();
extern int64_t ListCellsInUse;
// The most list cells in use since the timer last set it to the count then.
extern int64_t ListCellsPeak;
extern int64_t StrCellsInUse;
extern int64_t NodeCellsInUse;

// ---- list cells (list.cpp) ----------------------------------------------
constexpr int LIST_PAGE = 256;
// The largest count a cell holds; one more owner gets a copy of the cell.
constexpr uint16_t LIST_MAX_REFS = 65534;
extern ListPtr FreeList;

ListPtr AllocListPage();
// Gives the list pages that hold no cell in use back to the pool.
int64_t ReclaimListPages();
// Puts n free cells in front of *list; on exhaustion sets SysFault.
void AllocCellsSlow(ListPtr *list, int32_t n);
inline void AllocCells(ListPtr *list, int32_t n) {
  // A few cells that the free list holds are the common case.
  if (n >= 1 && n <= 3 && FreeList != nullptr) {
    ListPtr last = FreeList;
    int32_t k = 1;
    for (; k < n && last->next != nullptr; k++)
      last = last->next;
    if (k == n) {
      ListPtr first = FreeList;
      FreeList = last->next;
      last->next = *list;
      *list = first;
      ListCellsInUse += n;
      if (ListCellsInUse > ListCellsPeak) ListCellsPeak = ListCellsInUse;
      return;
    }
  }
  AllocCellsSlow(list, n);
}
// Puts a fresh page on the free list, which is empty; false after the
// report of exhaustion.
bool RefillFreeList();
// One free cell for a loop that takes its cells one at a time: the loop
// adds them to the counts with CountTaken before it drops any cell, and
// hands a cell it could not use back with GiveBackCell. Null after a fault.
inline ListPtr TakeCell() {
  if (FreeList == nullptr && !RefillFreeList()) return nullptr;
  ListPtr c = FreeList;
  FreeList = c->next;
  return c;
}
inline void CountTaken(int64_t n) {
  ListCellsInUse += n;
  if (ListCellsInUse > ListCellsPeak) ListCellsPeak = ListCellsInUse;
}
// Returns an uncounted cell that TakeCell gave and nothing has used.
inline void GiveBackCell(ListPtr c) {
  c->next = FreeList;
  FreeList = c;
}
// A list of n fresh cells, or null after a fault: AllocCells for a caller
// that keeps no list of its own to add to.
inline ListPtr NewCells(int32_t n) {
  ListPtr list = nullptr;
  AllocCells(&list, n);
  return list;
}
ListPtr MakeCopies(const Object *obj, int32_t n);
void DropList(ListPtr p);
// DropList for an owner's reference: a list whose first cell others share
// too, as often as not, only loses one owner, which needs no call.
inline void ReleaseList(ListPtr p) {
  if (p == nullptr) return;
  if (p->val.refs > 0)
    p->val.refs--;
  else
    DropList(p);
}
ListPtr ShareList(ListPtr p);
ListPtr CopyHead(ListPtr p);
int32_t ListLen(ListPtr p);
// Copies tag and payload of src into dst, taking a reference; dst's own
// payload is not released.
void CopyPayload(Object *dst, const Object *src);
inline void DupObject(Object *dst, const Object *src) {
  if (src->tag <= FLOAT) {
    dst->tag = src->tag;
    __builtin_memcpy(dst, src, 8); // the payload alone: dst keeps its refs
    return;
  }
  // A list whose head can count one more owner is shared on the spot.
  if (src->tag == LIST && src->list != nullptr && src->list->val.refs < LIST_MAX_REFS) {
    src->list->val.refs++;
    dst->tag = LIST;
    dst->list = src->list;
    return;
  }
  CopyPayload(dst, src);
}
void AssignObject(Object *dst, const Object *src);
void AssignList(Object *obj, ListPtr list);
ListPtr *CopyList(ListPtr *var, ListPtr src);
// The link to the first cell of the list that others share, or the link
// that ends the list when it is private.
inline ListPtr *FirstShared(ListPtr *var) {
  ListPtr *link = var;
  while (*link != nullptr && (*link)->val.refs == 0)
    link = &(*link)->next;
  return link;
}
// Copies the list from *link, a cell that others share, on; returns the
// link that ends the copy, or null when the copy fails.
ListPtr *CopySharedTop(ListPtr *link);
// Gives the list's top level to this owner alone. Inline up to the copy:
// most lists a primitive or a form rebuilds are private already.
inline void UnshareTop(ListPtr *var) {
  ListPtr *link = FirstShared(var);
  if (*link != nullptr) CopySharedTop(link);
}
// UnshareTop that also returns the link that ends the list (its last
// cell's next, or var when empty); null when the copy fails.
ListPtr *UnshareTopEnd(ListPtr *var);
void UnshareTwo(ListPtr *var);
// Rotates three links; with second the next link of *first's cell, that
// cell moves to the front of *third. Inline: reversing runs it per cell.
inline void MoveCell(ListPtr *first, ListPtr *second, ListPtr *third) {
  ListPtr old = *first;
  *first = *second;
  *second = *third;
  *third = old;
}
// Releases what the object owns by its tag (the payload bits stay).
void ReleasePayload(Object *obj);
__attribute__((always_inline)) inline void ResetTag(Object *obj, Tag tag) {
  // Atoms own nothing; a list is dropped here, one level above any nesting
  // that ReleasePayload guards the stack for.
  if (obj->tag == LIST) {
    ReleaseList(obj->list);
  } else if (obj->tag > LIST) {
    ReleasePayload(obj);
  }
  obj->tag = tag;
}
// Inline: the predicates of FILTER and WHILE end here at every element.
inline void SetBool(Object *obj, int16_t value) {
  ResetTag(obj, BOOLEAN);
  obj->b = value;
}
// dst takes over src's value and reference (dst's old payload is released);
// src is left BOTTOM. dst keeps its own Refs.
inline void MoveObject(Object *dst, Object *src) {
  ResetTag(dst, BOTTOM);
  uint16_t refs = dst->refs;
  *dst = *src;
  dst->refs = refs;
  src->tag = BOTTOM;
}

// ---- string cells (string.cpp) ------------------------------------------
constexpr int STR_HEAD_CHARS = 10;
constexpr int STR_MORE_CHARS = 12;

struct StrCell {
  StrPtr next;
  union {
    struct {
      char chars[STR_HEAD_CHARS];
      uint16_t refs;
    } head;
    char more[STR_MORE_CHARS];
  };
};

// Cells of a pool page: 256 with 8-byte pointers, more where they are
// smaller (the WebAssembly build).
constexpr int STR_PAGE = int(CELL_PAGE_BYTES / sizeof(StrCell));

struct StrCursor {
  int16_t left; // characters left in the current cell
  char *pos;    // next character
  StrPtr *head; // variable being read or built
  StrPtr cell;  // current cell; null when exhausted
};

extern StrPtr StrFreeList;
extern StrPtr CharStr[128];

StrPtr AllocStrPage();
// Gives the string pages that hold no cell in use back to the pool.
int64_t ReclaimStrPages();
StrPtr AllocStrCell();
StrPtr MakeStr(const char *text);
StrPtr CopyStr(StrPtr s);
StrPtr ShareStr(StrPtr s);
void DropStr(StrPtr s);
int32_t StrLen(StrPtr s);
int StrCompare(StrPtr p, StrPtr q);
void OpenStr(StrCursor *cur, StrPtr *var);
bool ReadStrChunk(StrCursor *cur, char *buf, int n);
void AppendChar(StrCursor *cur, char c);
void InitCharTable();
// True when the string holds exactly the given characters.
bool StrEquals(StrPtr s, const char *text);

// ---- input source and reader (source.cpp, reader.cpp) ---------------------
constexpr int SOURCE_BUF = 256;

// The lines of a command typed over several lines (shell/command_text.cpp).
struct CommandLines;

struct InputSource {
  char *pos;
  int32_t line;     // negative for the keyboard; a file's count stops at the top
  int16_t comments; // open "(*" comments at the position
  NodePtr origin;   // module whose names the text uses
  StrPtr name;      // definition being read; null otherwise
  FILE *file;
  CommandLines *more; // a keyboard command's further lines; null for one line
  char buf[SOURCE_BUF];
};

// Provided by the shell: puts the next line of the command in the buffer;
// false after its last line.
bool NextCommandLine(InputSource *src);
// Provided by the shell: before an input error, labels the report with the
// command's line at the position; true when that line is to be shown again
// (it is not the last one on the screen).
bool LabelCommandLine(InputSource *src);

extern const char OBJECT_DELIMS[];

bool IsWhite(unsigned char c);
bool IsLetter(unsigned char c);
bool IsDigit(unsigned char c);

void InitSource(InputSource *src, NodePtr origin, FILE *file, int32_t line);
void SkipBlanks(InputSource *src);
bool MatchKeyword(InputSource *src, const char *keyword);
StrPtr ReadToken(InputSource *src, Object *result, const char *delims, bool consume);
bool ReadObject(InputSource *src, Object *result);
bool ReadSequence(InputSource *src, Object *result);
// True when the position is at the end of the text.
inline bool AtEnd(const InputSource *src) { return *src->pos == '\0'; }

// ---- numbers (number.cpp) -------------------------------------------------
bool ParseNumber(Object *obj);
// 0 integral, 1 not an integer, 2 a FLOAT too large for 32 bits.
int GetInteger(const Object *obj, int32_t *result);
// 0 a number, 1 anything else.
int GetReal(const Object *obj, double *result);

// ---- printers (printer.cpp) -----------------------------------------------
void PrintObject(const Object *obj);
void PrintList(ListPtr list);
void PrintStr(StrPtr s);
char QuoteChar(StrPtr s);
int16_t PrintWidth(const Object *obj, int cap);
void PrettyPrint(const Object *obj, int indent);
void PrintIndent(int n);

// ---- the report stream (report.cpp) ---------------------------------------
// Error reports and trace lines go to standard output; in a batch run they
// go to the error stream instead, each after the label of the command's line
// ("script:3: "). Results and the output of programs stay on standard output.
constexpr int REPORT_LABEL_MAX = 4096;
extern bool BatchRun;
extern char ReportLabel[REPORT_LABEL_MAX];
// Set by every error report; the shell clears it before each command.
extern bool CommandFailed;

// What the text printed now is, for a program that drives kfp and keeps
// results, messages, reports and trace lines apart (the machine mode). The
// hook is null otherwise, and a scope then costs one test.
enum OutputKind : uint8_t { OUT_RESULT, OUT_MESSAGE, OUT_REPORT, OUT_TRACE };
extern void (*OutputKindHook)(OutputKind kind);
struct OutputKindScope {
  explicit OutputKindScope(OutputKind kind);
  ~OutputKindScope();
  OutputKindScope(const OutputKindScope &) = delete;
  OutputKindScope &operator=(const OutputKindScope &) = delete;
  OutputKind saved;
};
extern OutputKind CurrentOutputKind;

// Everything printed while a scope lives is one report. `failure` marks the
// command failed (trace lines are no failure); `newline` starts the report
// on a line of its own at the prompt (a batch run starts it with the label).
struct ReportScope {
  explicit ReportScope(bool failure = true, bool newline = false);
  ~ReportScope();
  ReportScope(const ReportScope &) = delete;
  ReportScope &operator=(const ReportScope &) = delete;
  OutputKindScope kind;
  bool lent = false; // standard output points at the error stream
};
// Standard output lent to the error stream for a batch run's report, and
// given back; how is the platform's business (output_lending.cpp natively).
// False when it cannot be lent: the report then stays on standard output.
bool LendOutputToErrors();
void ReturnOutput();
// One report written with printf's format.
void ReportPrintf(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Standard output is flushed before anything goes to the error stream.
void ErrPrintf(const char *format, ...) __attribute__((format(printf, 1, 2)));

// ---- the terminal (terminal.cpp) -----------------------------------------
// True when standard input and output are a terminal outside a batch run:
// the hints meant for a person are printed then, and never into a pipe.
bool AtTerminal();
// The columns of that terminal; 80 elsewhere.
int TerminalWidth();
