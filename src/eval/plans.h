// The forms' fast paths: how a function that only reads its argument does
// so, and `[p, q] | op` over numbers without the pair. The form handlers
// look for these plans at each application; a compiled body finds them once.
#pragma once

#include "eval/eval.h"
#include "names/names.h"
#include "prims/prims.h"

// id (index 0, no constant), a selector with a positive index, or a
// constant. The id node is kept so that a trace set later on it is seen.
struct DirectPart {
  int32_t index;
  const Object *constant;
  NodePtr id;
};

// A primitive's node, traced or not; null for anything else.
NodePtr PrimNodeOf(const Object *f);

// The primitive of node f, untraced, applied outside any trace: only its
// backtrace line can print.
inline void CallUntracedPrim(Object *x, Object *f, PrimHandler prim) {
  NodePtr n = f->node;
  CurrentFun = n;
  TraceLevel++;
  prim(x, n->def.code.param);
  TraceLevel--;
  if (x->tag == BOTTOM) TraceLine(f, x, "EXIT>  ");
}

// False where f is none of those; a trace on id is not looked at here.
bool PartShape(const Object *f, DirectPart *part);
inline bool PartReady(const DirectPart &part) {
  return part.id == nullptr || (part.id->traced & 1) == 0;
}
// The part's value for x; null where applying it would report (an index
// out of range, no sequence) or give bottom.
const Object *ReadPart(const DirectPart &part, const Object *x);
// x becomes the part's value for it, where applying the part would print
// nothing (no trace, no break or fault pending) and give that value; false,
// x untouched, where the part has to be applied.
bool ReadPartInPlace(Object *x, const DirectPart &part);
// The same, into dst, for the part applied to x.
bool ReadPartTo(Object *dst, const Object *x, const DirectPart &part);

// `[p, q] | op` where p and q only read the argument and op is a primitive.
struct PairPlan {
  DirectPart part[2];
  NodePtr op;
  PairOp fn; // how op computes
};
bool PairShape(const Object *construct, const Object *op, PairPlan *plan);
// Where nothing is traced and p and q read numbers from x and op's result
// is no report, result becomes op:<p:x, q:x> without the pair's cells
// (result may be x itself), and the two applications it stands for are
// counted. False, result untouched, where the forms have to be applied.
bool RunPair(const PairPlan &plan, const Object *x, Object *result);
// The same for an op that compares: its truth, or -1 where RunPair would
// give false or op is no comparison.
int RunPairTest(const PairPlan &plan, const Object *x);

// `trans | EACH op END` over two rows of numbers: see forms.cpp.
bool TransEach(Object *x, Object *trans, const Object *each);
// EACH of a pair operator over pairs of numbers, from cell c: see forms.cpp.
ListPtr EachPair(ListPtr c, const Object *f);

// The form node of a form expression, or null.
inline NodePtr FormNodeOf(const Object *f) {
  if (f->tag != LIST || f->list == nullptr || f->list->val.tag != NODE) return nullptr;
  return f->list->val.node;
}

// The parameter of a form expression of that row with exactly one; null
// for anything else. The parameter's cell is the body's, which resolving
// a path in it changes.
inline Object *OnlyParam(const Object *f, int row) {
  if (FormNodeOf(f) != FormTable[row].node) return nullptr;
  ListPtr param = f->list->next;
  return param != nullptr && param->next == nullptr ? &param->val : nullptr;
}

// A path not yet resolved: its first application makes it a node.
inline bool IsPath(const Object *f) {
  return f->tag == LIST && f->list != nullptr && f->list->val.tag == STRING;
}

// `distl | FILTER p END | EACH 2 END` (or distr with EACH 1), p a comparison
// of the pair or `[s, t] | op`, op a comparison and s and t selectors of the
// pair or constants (fuse.cpp).
struct FilterDistPlan {
  NodePtr dist;
  bool left;     // distl: the pairs are <a, y>
  bool composed; // p is `[s, t] | op` (pair), else the operator op
  NodePtr op;
  PairPlan pair;
  NumberTest test; // what op (or the pair's op) is: a comparison
  // Where the comparison takes the pair's two elements in some order:
  // whether the element y comes first.
  bool direct;
  bool element_first;
};
bool FilterDistShape(const Object *dist, const Object *filter, const Object *each,
                     FilterDistPlan *plan);
bool FilterDist(Object *x, const FilterDistPlan &plan);

// The length both rows of x = <r1, r2> have, x a non-empty list; -1 where
// x is no such pair of rows (forms.cpp).
int64_t RowsLength(const Object *x);
// The cell of f where p is `f | g`, of exactly two functions; null for
// anything else.
inline ListPtr ComposedTwo(const Object *p) {
  if (FormNodeOf(p) != FormTable[ROW_COMPOSE].node) return nullptr;
  ListPtr first = p->list->next;
  return first != nullptr && first->next != nullptr && first->next->next == nullptr ? first
                                                                                    : nullptr;
}

inline ListPtr LastCell(ListPtr c) {
  while (c->next != nullptr)
    c = c->next;
  return c;
}

// The construct form's start: x's value moves into the last of n new cells,
// and x becomes their list; false, x untouched, when the store ran out.
inline bool ConstructCells(Object *x, int32_t n) {
  ListPtr results = NewCells(n);
  if (SysFault) return false;
  if (results != nullptr) {
    Object *last = &LastCell(results)->val;
    last->refs = 0;
    last->tag = BOTTOM;
    MoveObject(last, x);
  }
  ResetTag(x, LIST);
  x->list = results;
  return true;
}
// An untraced primitive's node for f, a path resolved in place where every
// node on it exists (forms.cpp).
NodePtr ResolvedPrim(Object *f);
// The same node, but a path is left as it is.
NodePtr PeekPrim(const Object *f);
// `trans | EACH op END | INSERT fold END` over two rows of numbers of one
// length, op a pair operator and fold a sum, difference or product: x
// becomes the fold from the right of op's results, without a list of them.
bool TransFold(Object *x, Object *trans, const Object *each, const Object *insert);
