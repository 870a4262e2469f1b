// Index and repetition primitives of module sys: a pair of a sequence (or
// any object, for repeat) and a count. Positions count from 1.
#include "lang/lang.h"
#include "prims/prims.h"

// The count of a pair <sequence number> and, in *seq, the sequence; -1
// after the report.
static int32_t GetPairIndex(Object *x, ListPtr *seq) {
  if (!IsPairOf(x, MASK_LIST, MASK_NUMBER)) {
    FunError("not <sequence number>", x);
    return -1;
  }
  *seq = x->list->val.list;
  int32_t n;
  switch (GetInteger(&x->list->next->val, &n)) {
  case 1: FunError("index not integral", x); return -1;
  case 2: FunError("index too big", x); return -1;
  default: break;
  }
  if (n < 0) {
    FunError("negative index", x);
    return -1;
  }
  return n;
}

// Fills the cells of dst, in order, with copies of the elements of src,
// which is at least as long. A failed copy stops it with SysFault set.
static void CopyElements(ListPtr dst, ListPtr src) {
  for (; dst != nullptr; dst = dst->next, src = src->next) {
    dst->val.refs = 0;
    DupObject(&dst->val, &src->val);
    if (SysFault) return;
  }
}

// True when the sequence has at least n elements; stops counting there.
static bool HasAtLeast(ListPtr s, int32_t n) {
  for (; n > 0; n--, s = s->next)
    if (s == nullptr) return false;
  return true;
}

static void Pick(Object *x, int16_t) {
  ListPtr s;
  int32_t n = GetPairIndex(x, &s);
  if (n < 0) return;
  if (n == 0) {
    FunError("non-positive index", x);
    return;
  }
  if (s == nullptr) {
    FunError("empty sequence", x);
    return;
  }
  for (int32_t k = 1; k < n && s != nullptr; k++)
    s = s->next;
  if (s == nullptr) {
    FunError("index out of bounds", x);
    return;
  }
  AssignObject(x, &s->val);
}

static void Dropl(Object *x, int16_t) {
  ListPtr s;
  int32_t n = GetPairIndex(x, &s);
  if (n < 0) return;
  for (int32_t k = 0; k < n; k++) {
    if (s == nullptr) {
      FunError("sequence too short", x);
      return;
    }
    s = s->next;
  }
  AssignList(x, s);
}

static void Dropr(Object *x, int16_t) {
  ListPtr s;
  int32_t n = GetPairIndex(x, &s);
  if (n < 0) return;
  int32_t m = ListLen(s) - n;
  if (m < 0) {
    FunError("sequence too short", x);
    return;
  }
  ListPtr kept = nullptr;
  AllocCells(&kept, m);
  if (SysFault) return;
  CopyElements(kept, s);
  if (SysFault) {
    DropList(kept);
    return;
  }
  TakeList(x, kept);
}

static void Takel(Object *x, int16_t) {
  ListPtr s;
  int32_t n = GetPairIndex(x, &s);
  if (n < 0) return;
  // Counted first, so that a count beyond the length takes no cells.
  if (!HasAtLeast(s, n)) {
    FunError("sequence too short", x);
    return;
  }
  ListPtr kept = nullptr;
  AllocCells(&kept, n);
  if (SysFault) return;
  CopyElements(kept, s);
  if (SysFault) {
    // The cells CopyElements did not reach still hold leftover tags that
    // own nothing, so the partial list is released as it is.
    DropList(kept);
    return;
  }
  TakeList(x, kept);
}

static void Taker(Object *x, int16_t) {
  ListPtr s;
  int32_t n = GetPairIndex(x, &s);
  if (n < 0) return;
  int32_t m = ListLen(s) - n;
  if (m < 0) {
    FunError("sequence too short", x);
    return;
  }
  for (int32_t k = 0; k < m; k++)
    s = s->next;
  AssignList(x, s);
}

static void Repeat(Object *x, int16_t) {
  if (!IsPairOf(x, MASK_ANY, MASK_NUMBER)) {
    FunError("not <object number>", x);
    return;
  }
  int32_t n;
  switch (GetInteger(&x->list->next->val, &n)) {
  case 1: FunError("repetition value not integer", x); return;
  case 2: FunError("repetition value too big", x); return;
  default: break;
  }
  if (n < 0) {
    FunError("negative repetition", x);
    return;
  }
  ListPtr copies = MakeCopies(&x->list->val, n);
  if (SysFault) {
    DropList(copies);
    return;
  }
  TakeList(x, copies);
}

const PrimEntry IndexTable[] = {
    {"dropl", -1, Dropl,
     "<<x1,...,xn>,k> -> <xk+1,...,xn>\nnot <sequence number>\nindex not integral\nindex too "
     "big\nnegative index\nsequence too short"},
    {"dropr", -1, Dropr,
     "<<x1,...,xn>,k> -> <x1,...,xn-k>\nnot <sequence number>\nindex not integral\nindex too "
     "big\nnegative index\nsequence too short"},
    {"pick", -1, Pick,
     "<<x1,...,xn>,k> -> xk\nnot <sequence number>\nindex not integral\nindex too big\nnegative "
     "index\nnon-positive index\nempty sequence\nindex out of bounds"},
    {"repeat", -1, Repeat,
     "<x,n> -> <x,...,x>, n copies of x\nnot <object number>\nrepetition value not "
     "integer\nrepetition value too big\nnegative repetition"},
    {"takel", -1, Takel,
     "<<x1,...,xn>,k> -> <x1,...,xk>\nnot <sequence number>\nindex not integral\nindex too "
     "big\nnegative index\nsequence too short"},
    {"taker", -1, Taker,
     "<<x1,...,xn>,k> -> <xn-k+1,...,xn>\nnot <sequence number>\nindex not integral\nindex too "
     "big\nnegative index\nsequence too short"},
};
const int IndexRows = sizeof IndexTable / sizeof IndexTable[0];
