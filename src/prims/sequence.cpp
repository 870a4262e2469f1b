// Sequence primitives of module sys. Results are built from the argument's
// own cells: only the levels a primitive relinks are made private first, so
// an unshared argument is rearranged without taking a single new cell.
#include "lang/lang.h"
#include "prims/prims.h"

void Id(Object *, int16_t) {}

static void Length(Object *arg, int16_t) {
  if (arg->tag != LIST) {
    FunError("not a sequence", arg);
    return;
  }
  int32_t n = ListLen(arg->list);
  ResetTag(arg, INT);
  arg->i = n;
}

static void Iota(Object *arg, int16_t) {
  int32_t n;
  int got = GetInteger(arg, &n);
  if (got == 2) {
    FunError("too big", arg);
    return;
  }
  if (got != 0) {
    FunError("not an integer", arg);
    return;
  }
  if (n < 0) {
    FunError("negative", arg);
    return;
  }
  ResetTag(arg, LIST);
  arg->list = nullptr;
  AllocCells(&arg->list, n);
  if (SysFault) return;
  int32_t k = 0;
  for (ListPtr c = arg->list; c != nullptr; c = c->next) {
    c->val.tag = INT; // a fresh cell's leftover tag owns nothing
    c->val.i = ++k;
  }
}

// The checks shared by tl and tlr; false after the report.
static bool NonEmptySequence(Object *arg) {
  if (arg->tag != LIST) {
    FunError("not a sequence", arg);
    return false;
  }
  if (arg->list == nullptr) {
    FunError("empty sequence", arg);
    return false;
  }
  return true;
}

static void Tl(Object *arg, int16_t) {
  if (!NonEmptySequence(arg)) return;
  AssignList(arg, arg->list->next);
}

static void Tlr(Object *arg, int16_t) {
  if (!NonEmptySequence(arg)) return;
  UnshareTop(&arg->list);
  if (SysFault) return;
  ListPtr *link = &arg->list;
  while ((*link)->next != nullptr)
    link = &(*link)->next;
  ListPtr last = *link;
  *link = nullptr;
  DropList(last);
}

static void Reverse(Object *arg, int16_t) {
  if (arg->tag != LIST) {
    FunError("not a sequence", arg);
    return;
  }
  UnshareTop(&arg->list);
  if (SysFault) return;
  ReverseCells(&arg->list);
}

static void Cat(Object *arg, int16_t) {
  if (arg->tag != LIST) {
    FunError("not a sequence", arg);
    return;
  }
  int32_t last = -1; // position of the last element that is not empty
  int32_t k = 0;
  for (ListPtr c = arg->list; c != nullptr; c = c->next, k++) {
    if (c->val.tag != LIST) {
      FunError("elements not sequences", arg);
      return;
    }
    if (c->val.list != nullptr) last = k;
  }
  if (last < 0) {
    TakeList(arg, nullptr); // no element has a cell
    return;
  }
  UnshareTop(&arg->list);
  if (SysFault) return;
  // Every element before the last non-empty one gets its last cell relinked
  // and so needs a private top level; the last one is joined as it is and
  // may stay shared.
  ListPtr joined = nullptr;
  ListPtr *end = &joined;
  k = 0;
  for (ListPtr c = arg->list; k <= last; c = c->next, k++) {
    if (c->val.list == nullptr) continue;
    ListPtr *tail = nullptr;
    if (k < last) {
      tail = UnshareTopEnd(&c->val.list);
      if (SysFault) break;
    }
    *end = c->val.list; // the link takes over the element's reference
    c->val.tag = BOTTOM;
    if (k < last) end = tail;
  }
  TakeList(arg, joined);
}

static void Apndl(Object *arg, int16_t) {
  if (!IsPairOf(arg, MASK_ANY, MASK_LIST)) {
    FunError("must be <object sequence>", arg);
    return;
  }
  UnshareTop(&arg->list);
  if (SysFault) return;
  ListPtr head = arg->list;
  ListPtr rest = head->next;
  LeadCells(head, &rest->val); // x's cell, the pair's first
  DropList(rest);
}

bool IsApndl(Code code) { return CodeOf(code).prim == Apndl; }

static void Apndr(Object *arg, int16_t) {
  if (!IsPairOf(arg, MASK_LIST, MASK_ANY)) {
    FunError("must be <sequence object>", arg);
    return;
  }
  UnshareTop(&arg->list);
  if (SysFault) return;
  ListPtr head = arg->list;
  ListPtr *end = UnshareTopEnd(&head->val.list);
  if (SysFault) return;
  ListPtr xcell = head->next;
  head->next = nullptr;
  *end = xcell; // x's cell ends the cells of s
  ListPtr s = head->val.list;
  head->val.tag = BOTTOM;
  TakeList(arg, s);
}

// Makes r the cell that holds the pair's list and links it at *end; returns
// the link after it.
static ListPtr *AppendPair(ListPtr *end, ListPtr r, ListPtr pair) {
  r->next = nullptr;
  r->val.refs = 0;
  r->val.tag = LIST;
  r->val.list = pair;
  *end = r;
  return &r->next;
}

// After a failed pass of distl: links the cells of y that the first `moved`
// pairs took back in their order, in front of the cells not taken, and gives
// back the pairs' own cells.
static void UndoDistl(ListPtr ycell, ListPtr result, int32_t moved, ListPtr rest) {
  ListPtr *link = &ycell->val.list;
  for (ListPtr r = result; r != nullptr && moved > 0; r = r->next, moved--) {
    ListPtr copy = r->val.list;
    *link = copy->next;
    link = &copy->next->next;
    copy->next = nullptr;
  }
  *link = rest;
  DropList(result);
}

static void Distl(Object *arg, int16_t) {
  if (!IsPairOf(arg, MASK_ANY, MASK_LIST)) {
    FunError("must be <object sequence>", arg);
    return;
  }
  UnshareTop(&arg->list);
  if (SysFault) return;
  ListPtr xcell = arg->list;
  ListPtr ycell = xcell->next;
  // One pass over y: each pair is a new cell holding a copy of x followed by
  // the cell that held y, or, from the first cell that others share on, by
  // a new cell holding a copy of y.
  ListPtr y = ycell->val.list;
  ListPtr shared = nullptr; // the first shared cell, once reached
  int32_t moved = 0;        // pairs that took y's own cell
  int64_t taken = 0;
  ListPtr result = nullptr;
  ListPtr *end = &result;
  while (y != nullptr) {
    if (shared == nullptr && y->val.refs != 0) shared = y;
    ListPtr r = TakeCell();
    ListPtr copy = r != nullptr ? TakeCell() : nullptr;
    ListPtr pair_y = shared == nullptr ? y : copy != nullptr ? TakeCell() : nullptr;
    if (pair_y == nullptr || copy == nullptr) {
      if (copy != nullptr) GiveBackCell(copy);
      if (r != nullptr) GiveBackCell(r);
      CountTaken(taken);
      UndoDistl(ycell, result, moved, shared != nullptr ? shared : y);
      return;
    }
    if (shared == nullptr) {
      moved++;
      taken += 2;
    } else {
      pair_y->val.refs = 0;
      DupObject(&pair_y->val, &y->val);
      taken += 3;
    }
    y = y->next;
    pair_y->next = nullptr;
    copy->next = pair_y;
    copy->val.refs = 0;
    DupObject(&copy->val, &xcell->val);
    end = AppendPair(end, r, copy);
  }
  CountTaken(taken);
  // The cells passed on own no link to the shared cells any more.
  DropList(shared);
  ycell->val.tag = BOTTOM;
  TakeList(arg, result);
}

static void Distr(Object *arg, int16_t) {
  if (!IsPairOf(arg, MASK_LIST, MASK_ANY)) {
    FunError("must be <sequence object>", arg);
    return;
  }
  UnshareTop(&arg->list);
  if (SysFault) return;
  ListPtr ycell = arg->list;
  ListPtr xcell = ycell->next;
  // One pass over y: each pair is a new cell holding the cell that held y,
  // or, from the first cell that others share on, a new cell holding a copy
  // of y; every pair ends in the one cell that holds x.
  ListPtr y = ycell->val.list;
  ListPtr shared = nullptr; // the first shared cell, once reached
  int64_t taken = 0;
  ListPtr result = nullptr;
  ListPtr *end = &result;
  while (y != nullptr) {
    if (shared == nullptr && y->val.refs != 0) shared = y;
    ListPtr r = TakeCell();
    ListPtr head = shared == nullptr ? y : r != nullptr ? TakeCell() : nullptr;
    if (r == nullptr || head == nullptr) {
      if (r != nullptr) GiveBackCell(r);
      break;
    }
    if (shared == nullptr) {
      taken += 1;
    } else {
      head->val.refs = 0;
      DupObject(&head->val, &y->val);
      taken += 2;
    }
    y = y->next;
    head->next = ShareList(xcell);
    end = AppendPair(end, r, head);
    if (SysFault) break;
  }
  CountTaken(taken);
  // After a fault the cells of y not reached go with it; the pairs made so
  // far are the result that the fault then abandons.
  DropList(shared != nullptr ? shared : y);
  ycell->val.tag = BOTTOM;
  TakeList(arg, result);
}

// Null when the argument is a non-empty sequence of sequences of one length
// (the width), else the message trans reports.
static const char *CheckRectangular(const Object *arg, int32_t *width) {
  if (arg->tag != LIST) return "argument not a sequence.";
  if (arg->list == nullptr) return "argument is empty sequence.";
  for (ListPtr c = arg->list; c != nullptr; c = c->next) {
    if (c->val.tag != LIST) return "argument subelements must be sequences.";
    int32_t n = ListLen(c->val.list);
    if (c == arg->list)
      *width = n;
    else if (n != *width)
      return "argument not rectangular.";
  }
  return nullptr;
}

void Trans(Object *arg, int16_t) {
  int32_t width = 0;
  const char *message = CheckRectangular(arg, &width);
  if (message != nullptr) {
    FunError(message, arg);
    return;
  }
  UnshareTwo(&arg->list);
  if (SysFault) return;
  ListPtr result = nullptr;
  AllocCells(&result, width);
  if (SysFault) return;
  // Column j is the chain of the rows' j-th cells: each row gives up its
  // first cell, which is linked to the next row's first cell.
  for (ListPtr r = result; r != nullptr; r = r->next) {
    r->val.refs = 0;
    r->val.tag = LIST;
    r->val.list = arg->list->val.list;
    for (ListPtr row = arg->list; row != nullptr; row = row->next) {
      ListPtr cell = row->val.list;
      row->val.list = cell->next;
      cell->next = row->next != nullptr ? row->next->val.list : nullptr;
    }
  }
  TakeList(arg, result);
}

void Assoc(Object *arg, int16_t) {
  if (!IsPairOf(arg, MASK_LIST, MASK_ANY)) {
    FunError("must be <sequence object>", arg);
    return;
  }
  Object *key = &arg->list->next->val;
  for (ListPtr e = arg->list->val.list; e != nullptr; e = e->next) {
    if (e->val.tag != LIST) {
      FunError("element not sequence", arg);
      return;
    }
    if (e->val.list == nullptr) continue; // no key to compare: skipped
    int equal = EqualObjects(&e->val.list->val, key);
    if (SysFault) return;
    if (equal) {
      AssignObject(arg, &e->val);
      return;
    }
  }
  SetBool(arg, 0);
}

const PrimEntry SequenceTable[] = {
    {"apndl", -1, Apndl, "<y,<z1,...,zn>> -> <y,z1,...,zn>\nmust be <object sequence>"},
    {"apndr", -1, Apndr, "<<y1,...,yn>,z> -> <y1,...,yn,z>\nmust be <sequence object>"},
    {"cat", -1, Cat,
     "<<x1,...>,...,<z1,...>> -> <x1,...,z1,...>\nnot a sequence\nelements not sequences"},
    {"distl", -1, Distl, "<y,<z1,...,zn>> -> <<y,z1>,...,<y,zn>>\nmust be <object sequence>"},
    {"distr", -1, Distr, "<<y1,...,yn>,z> -> <<y1,z>,...,<yn,z>>\nmust be <sequence object>"},
    {"id", -1, Id, "x -> x"},
    {"iota", -1, Iota, "n -> <1,2,...,n>\nnot an integer\nnegative\ntoo big"},
    {"length", -1, Length, "<x1,...,xn> -> n\nnot a sequence"},
    {"reverse", -1, Reverse, "<x1,...,xn> -> <xn,...,x1>\nnot a sequence"},
    {"tl", -1, Tl, "<x1,x2,...,xn> -> <x2,...,xn>\nnot a sequence\nempty sequence"},
    {"tlr", -1, Tlr, "<x1,...,xn-1,xn> -> <x1,...,xn-1>\nnot a sequence\nempty sequence"},
    {"trans", -1, Trans,
     "<<x11,...,x1m>,...,<xn1,...,xnm>> -> <<x11,...,xn1>,...,<x1m,...,xnm>>\nargument not a "
     "sequence.\nargument is empty sequence.\nargument subelements must be sequences.\nargument "
     "not rectangular."},
};
const int SequenceRows = sizeof SequenceTable / sizeof SequenceTable[0];
