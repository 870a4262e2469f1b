// Chains of forms computed in one pass: `distl | FILTER p END | EACH 2 END`
// keeps the elements y of <a, <y1,...,yn>> for which p:<a,y> holds,
// without the pairs that distl would build and FILTER and EACH take apart
// again (and `distr | FILTER p END | EACH 1 END` likewise); `trans | EACH op
// END | INSERT fold END` folds op's results without a list of them.
#include <cstring>
#include <vector>

#include "eval/plans.h"
#include "prims/prims.h"

// The handler of the sequence primitive of that name.
static PrimHandler SequencePrim(const char *name) {
  for (int k = 0; k < SequenceRows; k++)
    if (strcmp(SequenceTable[k].name, name) == 0) return SequenceTable[k].handler;
  return nullptr;
}

// Whether the plan's comparison takes the pair's two elements, and in which
// order.
static void Order(FilterDistPlan *plan) {
  int first = 1, second = 2;
  if (plan->composed) {
    first = plan->pair.part[0].constant != nullptr ? 0 : plan->pair.part[0].index;
    second = plan->pair.part[1].constant != nullptr ? 0 : plan->pair.part[1].index;
  }
  plan->direct = first + second == 3 && first * second == 2;
  plan->element_first = first == (plan->left ? 2 : 1);
}

bool FilterDistShape(const Object *dist, const Object *filter, const Object *each,
                     FilterDistPlan *plan) {
  *plan = FilterDistPlan{};
  plan->dist = PrimNodeOf(dist);
  if (plan->dist == nullptr) return false;
  PrimHandler handler = CodeOf(plan->dist->def.code).prim;
  int keep;
  if (handler == SequencePrim("distl")) {
    plan->left = true;
    keep = 2;
  } else if (handler == SequencePrim("distr")) {
    keep = 1;
  } else {
    return false;
  }
  const Object *p = OnlyParam(filter, ROW_FILTER);
  const Object *g = OnlyParam(each, ROW_EACH);
  DirectPart part;
  if (p == nullptr || g == nullptr || FormNodeOf(g) != FormTable[ROW_SELECT].node ||
      !PartShape(g, &part) || part.index != keep)
    return false;
  // The predicate is an operator on the pair itself, or `[s, t] | op` whose
  // parts are selectors of the pair or constants.
  plan->op = PrimNodeOf(p);
  if (plan->op == nullptr) {
    ListPtr first = ComposedTwo(p);
    if (first == nullptr || !PairShape(&first->val, &first->next->val, &plan->pair)) return false;
    for (const DirectPart &q : plan->pair.part)
      if (q.id != nullptr || q.index > 2) return false;
    plan->composed = true;
  }
  if (!NumberTestOf((plan->composed ? plan->pair.op : plan->op)->def.code, &plan->test))
    return false;
  Order(plan);
  return true;
}

static bool IsNumber(const Object *x) { return x->tag == INT || x->tag == FLOAT; }

// The pair part's value for the pair <first, second>: null for a constant
// that is no number.
static const Object *PartOf(const DirectPart &part, const Object *first, const Object *second) {
  if (part.constant != nullptr) return IsNumber(part.constant) ? part.constant : nullptr;
  return part.index == 1 ? first : second;
}

// p:<first, second>, all of them numbers; a constant part is a number.
static int Holds(const FilterDistPlan &plan, const Object *first, const Object *second) {
  if (!plan.composed) return TestNumbers(plan.test, first, second);
  return TestNumbers(plan.test, PartOf(plan.pair.part[0], first, second),
                     PartOf(plan.pair.part[1], first, second));
}

// The same, for a plan that compares a and y directly.
static inline bool Keeps(const FilterDistPlan &plan, const Object *a, const Object *y) {
  return plan.element_first ? TestNumbers(plan.test, y, a) : TestNumbers(plan.test, a, y);
}

// Whether the element y is kept, a being the other element of its pair.
static inline bool Kept(const FilterDistPlan &plan, const Object *a, const Object *y) {
  if (plan.direct) return Keeps(plan, a, y);
  return plan.left ? Holds(plan, a, y) : Holds(plan, y, a);
}

// Where x is <a, <y1,...,yn>> (for distl; <<y1,...,yn>, a> for distr) of
// numbers and nothing is traced, x becomes the list of the elements kept,
// and the applications it stands for are counted. Where x's cells are its
// own, the kept elements stay in their cells and the others are given back,
// so that no cell is taken; else the kept ones are copied to new cells, and
// x becomes bottom when the store runs out of them. False, x untouched,
// where the forms have to be applied.
bool FilterDist(Object *x, const FilterDistPlan &plan) {
  NodePtr op = plan.composed ? plan.pair.op : plan.op;
  if ((TraceOn | StopFlag | SysFault | (plan.dist->traced & 1) | (op->traced & 1)) != 0 ||
      x->tag != LIST)
    return false;
  ListPtr pair = x->list;
  if (pair == nullptr || pair->next == nullptr || pair->next->next != nullptr) return false;
  Object *a = plan.left ? &pair->val : &pair->next->val;
  Object *ys = plan.left ? &pair->next->val : &pair->val;
  if (!IsNumber(a) || ys->tag != LIST) return false;
  if (plan.composed &&
      (PartOf(plan.pair.part[0], a, a) == nullptr || PartOf(plan.pair.part[1], a, a) == nullptr))
    return false;
  // The kept cells can stay where they are only where x's top and every cell
  // of the row are x's own: a first pass makes sure of that, and that the
  // elements are numbers, before any cell changes.
  bool own = pair->val.refs == 0 && pair->next->val.refs == 0;
  int64_t n = 0;
  for (ListPtr c = ys->list; own && c != nullptr; c = c->next, n++) {
    if (!IsNumber(&c->val) || StopFlag != 0) return false;
    own = c->val.refs == 0;
  }
  ListPtr result = nullptr;
  ListPtr *link = &result;
  if (own) {
    ListPtr dropped = nullptr; // given back together at the end
    ListPtr *drop = &dropped;
    for (ListPtr c = ys->list; c != nullptr; c = c->next) {
      if (Kept(plan, a, &c->val)) {
        *link = c;
        link = &c->next;
      } else {
        *drop = c;
        drop = &c->next;
      }
    }
    *link = nullptr;
    *drop = nullptr;
    ys->tag = BOTTOM;
    DropList(dropped);
  } else {
    // The kept elements are copied in one pass, which the forms take over,
    // the copies given back, at an element that is no number.
    n = 0;
    for (ListPtr c = ys->list; c != nullptr; c = c->next, n++) {
      if (!IsNumber(&c->val) || StopFlag != 0) {
        DropList(result);
        return false;
      }
      if (!Kept(plan, a, &c->val)) continue;
      AllocCells(link, 1);
      if (SysFault) {
        DropList(result);
        ResetTag(x, BOTTOM);
        return true;
      }
      (*link)->val = c->val;
      (*link)->val.refs = 0;
      link = &(*link)->next;
    }
  }
  // distl, FILTER and EACH, and for each element the predicate: the pair
  // operator, or the composition, the construction and the operator.
  ApplyCount += 3 + uint64_t(n) * (plan.composed ? 3 : 1);
  CurrentFun = n > 0 ? op : plan.dist;
  TakeList(x, result);
  return true;
}

// Where the fold starts from the right, the rows are marked every CHUNK
// elements; op's results of one stretch at a time are kept here. Nothing
// that TransFold calls comes back to it.
static constexpr int64_t CHUNK = 1024;
static Object Results[CHUNK];

bool TransFold(Object *x, Object *trans, const Object *each, const Object *insert) {
  Object *g = OnlyParam(each, ROW_EACH);
  Object *h = OnlyParam(insert, ROW_INSERT);
  if (g == nullptr || h == nullptr || (TraceOn | StopFlag | SysFault) != 0 || x->tag != LIST ||
      x->list == nullptr)
    return false;
  ListPtr rows = x->list;
  int64_t n = RowsLength(x);
  if (n < 2) return false;
  // Trans is applied next in any case, which resolves its path first; the
  // paths of op and fold are resolved only once their forms are sure to
  // apply them.
  NodePtr t = ResolvedPrim(trans);
  if (t == nullptr || CodeOf(t->def.code).prim != Trans) return false;
  NodePtr op = PeekPrim(g);
  NodePtr fold_op = PeekPrim(h);
  if (op == nullptr || fold_op == nullptr) return false;
  PairOp fn = PairOpOf(op->def.code);
  PairOp fold = PairOpOf(fold_op->def.code);
  if (fn.kind != PAIR_ARITH || fold.kind != PAIR_ARITH || fold.code.param > OP_MUL) return false;
  // The cells of both rows at every CHUNK-th element; a row of one stretch
  // needs no marks.
  std::vector<ListPtr> marks;
  size_t stretches = size_t((n + CHUNK - 1) / CHUNK);
  if (stretches > 1) {
    marks.reserve(2 * stretches);
    ListPtr p = rows->val.list;
    ListPtr q = rows->next->val.list;
    for (int64_t k = 0; p != nullptr; k++, p = p->next, q = q->next) {
      if (k % CHUNK != 0) continue;
      marks.push_back(p);
      marks.push_back(q);
    }
  }
  Object acc{};
  for (size_t m = stretches; m-- > 0;) {
    int64_t len = n - int64_t(m) * CHUNK < CHUNK ? n - int64_t(m) * CHUNK : CHUNK;
    ListPtr p = stretches > 1 ? marks[2 * m] : rows->val.list;
    ListPtr q = stretches > 1 ? marks[2 * m + 1] : rows->next->val.list;
    for (int64_t k = 0; k < len; k++, p = p->next, q = q->next) {
      if (StopFlag != 0 || !ComputePair(fn, &p->val, &q->val, &Results[k])) return false;
    }
    int64_t k = len;
    if (acc.tag == BOTTOM) acc = Results[--k];
    // Every op of two numbers gives a number.
    while (k > 0)
      ComputePair(fold, &Results[--k], &acc, &acc);
  }
  ResolvedPrim(g);
  ResolvedPrim(h);
  ResetTag(x, BOTTOM);
  DupObject(x, &acc);
  // trans, EACH and op for each element, INSERT and fold for each pair.
  ApplyCount += 2 * uint64_t(n) + 2;
  CurrentFun = fold_op;
  return true;
}
