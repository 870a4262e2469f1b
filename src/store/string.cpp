// String cells: pages, the free list, sharing, comparison and cursors.
#include <cstring>

#include "store/store.h"

// Keeps text in chains of fixed-size cells drawn from one free list, which is refilled a page at a
// time. The first cell of a chain carries the reference count for the whole chain, and a null
// pointer stands for the empty string. Sharing raises the count, dropping lowers it, and the last
// drop puts the chain back on the free list. Text ends at a NUL or at the end of a full last cell,
// so scans check the cell width too.
StrPtr StrFreeList = nullptr;
StrPtr CharStr[128];

static_assert(STR_PAGE * sizeof(StrCell) == CELL_PAGE_BYTES, "a string page fills a pool page");

StrPtr AllocStrPage() {
  StrPtr page = (StrPtr)AllocPage(CELL_PAGE_BYTES);
  if (page == nullptr) return nullptr;
  for (int k = 0; k < STR_PAGE; k++) {
    page[k].head.chars[0] = '\0';
    page[k].head.refs = 1;
    // Links run downwards, so page[0] ends the list and the last cell, returned below, heads it.
    page[k].next = k == 0 ? nullptr : &page[k - 1];
  }
  return &page[STR_PAGE - 1];
}

StrPtr AllocStrCell() {
  if (StrFreeList == nullptr) {
    StrFreeList = AllocStrPage();
    if (StrFreeList == nullptr) {
      SysFault = FAULT_STRING;
      ReportPrintf("NO MORE STRING CELLS LEFT\n");
      return nullptr;
    }
  }
  StrPtr cell = StrFreeList;
  StrFreeList = cell->next;
  // DropStr leaves a released head at count 0, so the count is set afresh here.
  cell->head.refs = 1;
  cell->next = nullptr;
  StrCellsInUse++;
  return cell;
}

// Copies up to width characters, stopping at a NUL and padding with NULs.
static void FillCell(char *dst, const char *src, int width) {
  int k = 0;
  for (; k < width && src[k] != '\0'; k++)
    dst[k] = src[k];
  for (; k < width; k++)
    dst[k] = '\0';
}

static char *CellChars(StrPtr cell, bool first) { return first ? cell->head.chars : cell->more; }

// Null comes back both for empty text and when cells run out; only the latter sets SysFault, in
// AllocStrCell.
StrPtr MakeStr(const char *text) {
  size_t len = strlen(text);
  if (len == 0) return nullptr;
  StrPtr first = AllocStrCell();
  if (first == nullptr) return nullptr;
  FillCell(first->head.chars, text, STR_HEAD_CHARS);
  size_t done = len < STR_HEAD_CHARS ? len : STR_HEAD_CHARS;
  StrPtr last = first;
  while (done < len) {
    StrPtr cell = AllocStrCell();
    if (cell == nullptr) {
      // The chain is well formed at every step, because AllocStrCell clears next, so the part
      // built so far can be dropped as a string.
      DropStr(first);
      return nullptr;
    }
    last->next = cell;
    last = cell;
    FillCell(cell->more, text + done, STR_MORE_CHARS);
    done += STR_MORE_CHARS;
  }
  return first;
}

StrPtr CopyStr(StrPtr s) {
  if (s == nullptr) return nullptr;
  StrPtr first = AllocStrCell();
  if (first == nullptr) return nullptr;
  FillCell(first->head.chars, s->head.chars, STR_HEAD_CHARS);
  StrPtr last = first;
  for (StrPtr from = s->next; from != nullptr; from = from->next) {
    StrPtr cell = AllocStrCell();
    if (cell == nullptr) {
      DropStr(first);
      return nullptr;
    }
    last->next = cell;
    last = cell;
    FillCell(cell->more, from->more, STR_MORE_CHARS);
  }
  return first;
}

StrPtr ShareStr(StrPtr s) {
  if (s == nullptr) return nullptr;
  // At 65534 the count still rises to 65535; the next share copies, since one more increment would
  // wrap to 0.
  if (s->head.refs < UINT16_MAX) {
    s->head.refs++;
    return s;
  }
  return CopyStr(s); // saturated: the new owner gets its own copy
}

void DropStr(StrPtr s) {
  if (s == nullptr) return;
  if (--s->head.refs > 0) return;
  StrPtr last = s;
  int64_t cells = 1;
  s->head.chars[0] = '\0';
  for (StrPtr c = s->next; c != nullptr; c = c->next) {
    c->more[0] = '\0';
    last = c;
    cells++;
  }
  // The chain goes back whole, its links unchanged, so only its last cell needs joining to the old
  // list.
  last->next = StrFreeList;
  StrFreeList = s;
  StrCellsInUse -= cells;
}

int32_t StrLen(StrPtr s) {
  int32_t n = 0;
  for (bool first = true; s != nullptr; s = s->next, first = false) {
    const char *chars = CellChars(s, first);
    int width = first ? STR_HEAD_CHARS : STR_MORE_CHARS;
    int k = 0;
    while (k < width && chars[k] != '\0')
      k++;
    n += k;
  }
  return n;
}

// Bytes compare as unsigned, so codes above 127 sort after ASCII. A prefix sorts first: "ab"
// against "abc" meets NUL against 'c' and gives -1, or p runs out of cells first.
int StrCompare(StrPtr p, StrPtr q) {
  for (bool first = true; p != nullptr && q != nullptr; p = p->next, q = q->next, first = false) {
    const unsigned char *a = (const unsigned char *)CellChars(p, first);
    const unsigned char *b = (const unsigned char *)CellChars(q, first);
    int width = first ? STR_HEAD_CHARS : STR_MORE_CHARS;
    for (int k = 0; k < width; k++) {
      if (a[k] != b[k]) return a[k] < b[k] ? -1 : 1;
      if (a[k] == '\0') return 0; // both strings end here
    }
  }
  if (q == nullptr) return p != nullptr ? 1 : 0;
  return -1;
}

bool StrEquals(StrPtr s, const char *text) {
  for (bool first = true; s != nullptr; s = s->next, first = false) {
    const char *chars = CellChars(s, first);
    int width = first ? STR_HEAD_CHARS : STR_MORE_CHARS;
    for (int k = 0; k < width; k++) {
      // A mismatch returns before text can step past its own NUL.
      if (chars[k] != *text) return false;
      if (chars[k] == '\0') return true;
      text++;
    }
  }
  return *text == '\0';
}

void OpenStr(StrCursor *cur, StrPtr *var) {
  // The variable's address is kept so that AppendChar can store the first cell of a string that
  // starts out null; the variable must outlive the cursor.
  cur->head = var;
  cur->cell = *var;
  if (cur->cell == nullptr) {
    cur->left = 0;
    cur->pos = nullptr;
  } else {
    cur->left = STR_HEAD_CHARS;
    cur->pos = cur->cell->head.chars;
  }
}

bool ReadStrChunk(StrCursor *cur, char *buf, int n) {
  int k = 0;
  while (k < n - 1) {
    if (cur->left == 0) {
      if (cur->cell == nullptr || cur->cell->next == nullptr) {
        cur->cell = nullptr;
        break;
      }
      cur->cell = cur->cell->next;
      cur->pos = cur->cell->more;
      cur->left = STR_MORE_CHARS;
    }
    // The cursor stays on the NUL, so further calls keep returning false.
    if (*cur->pos == '\0') break;
    buf[k++] = *cur->pos++;
    cur->left--;
  }
  buf[k] = '\0';
  return k > 0;
}

// Finish a string by appending '\0': a reused cell may still hold old characters after the last
// one written.
void AppendChar(StrCursor *cur, char c) {
  if (cur->left > 0) {
    *cur->pos++ = c;
    cur->left--;
    return;
  }
  if (c == '\0') return; // a full last cell needs no terminator
  StrPtr cell = AllocStrCell();
  // The character is dropped, but cursor and string stay as they were.
  if (cell == nullptr) return;
  if (*cur->head == nullptr) {
    *cur->head = cell;
    cur->pos = cell->head.chars;
    cur->left = STR_HEAD_CHARS;
  } else {
    cur->cell->next = cell;
    cur->pos = cell->more;
    cur->left = STR_MORE_CHARS;
  }
  cur->cell = cell;
  *cur->pos++ = c;
  cur->left--;
}

void InitCharTable() {
  // Code 0 maps to null, the empty string. Each other entry holds one reference of its own, so
  // balanced sharing and dropping never frees it.
  CharStr[0] = nullptr;
  for (int k = 1; k < 128; k++) {
    StrPtr cell = AllocStrCell();
    if (cell == nullptr) return;
    cell->head.chars[0] = char(k);
    cell->head.chars[1] = '\0';
    CharStr[k] = cell;
  }
}

int64_t ReclaimStrPages() { return ReclaimFree(&StrFreeList, STR_PAGE); }
