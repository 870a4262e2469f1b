// The fast paths. Each stands for a piece of general code that follows it
// in the body, and is planned once, when the body is compiled. Two more run
// in the machine, which keeps the frames and the stack: I_XDEF_ID, and
// CopyFor's, which runs what reads a copy of x at once without the copy.
//
// The contract, for every fast path here:
// - It may run only where that code would print nothing: FastOk holds (no
//   definition traced, no trace running, no break or fault pending), and
//   every value it reads has the kind its shape needs. Otherwise it leaves
//   everything untouched and the general code runs.
// - It leaves exactly what the general code would leave: x, the
//   application count (every application it stands for is counted),
//   CurrentFun, and x's cells. Only the peak of list cells in use may be
//   lower, where it makes no pair or copy that the general code would make
//   and take apart again; for that reason too a store may run out later
//   than it would have.
// - Where it meets a value it cannot handle part-way through a sequence, it
//   hands the rest to the general code at a point that code resumes from
//   (FAST_EACH, FAST_INSERT), having done exactly the general code's work
//   on the elements before.
#include <cassert>
#include <cstring>
#include <vector>

#include "eval/code.h"
#include "names/names.h"
#include "prims/prims.h"

// A primitive's node, or null for anything else.
static NodePtr PrimNode(const Object *f) {
  if (f->tag != NODE) return nullptr;
  NodePtr n = f->node;
  return n->type == DEFINITION && n->def.tag == CODE && CodeOf(n->def.code).prim != nullptr
             ? n
             : nullptr;
}

// A primitive that computes on two numbers ("+", "<", ...), or null.
static NodePtr PairOpNode(Object *f, PairOp *op) {
  ResolveIfExisting(f);
  NodePtr n = PrimNode(f);
  if (n == nullptr) return nullptr;
  *op = PairOpOf(n->def.code);
  return op->kind != PAIR_OTHER ? n : nullptr;
}

bool IsId(Object *f) {
  ResolveIfExisting(f);
  NodePtr n = PrimNode(f);
  return n != nullptr && CodeOf(n->def.code).prim == Id;
}

// ---- parts that only read their argument ----------------------------------
// id, a constant, a pattern variable, a selector with a positive index, or
// a composition of a few such selectors (`2 | 1`, the first of the second).
constexpr int PART_PATH = 4;
enum PartKind : uint8_t { PART_ID, PART_CONSTANT, PART_VAR, PART_SELECT };

struct DirectPart {
  uint8_t kind;
  uint8_t depth;            // PART_SELECT: how many selectors
  int32_t index[PART_PATH]; // the selectors, in the order they apply
  const Object *object;     // PART_CONSTANT: its value; PART_VAR: the name
  NodePtr id;               // PART_ID: the node, the last one applied
  uint32_t count;           // the applications it stands for
};

// A selector with a positive index: the index; 0 for anything else.
static int32_t PositiveSelector(const Object *f) {
  if (FormRowOf(f) != ROW_SELECT) return 0;
  ListPtr param = Params(f);
  return param != nullptr && param->next == nullptr && param->val.tag == INT && param->val.i > 0
             ? param->val.i
             : 0;
}

static bool PartShape(Object *f, DirectPart *part) {
  *part = DirectPart{};
  part->count = 1;
  if (f->tag == STRING) {
    part->kind = PART_VAR;
    part->object = f;
    return true;
  }
  if (IsId(f)) {
    part->kind = PART_ID;
    part->id = f->node;
    return true;
  }
  int row = FormRowOf(f);
  ListPtr param = row >= 0 ? Params(f) : nullptr;
  if (row == ROW_CONSTANT && param != nullptr && param->next == nullptr &&
      param->val.tag != BOTTOM) {
    part->kind = PART_CONSTANT;
    part->object = &param->val;
    return true;
  }
  part->kind = PART_SELECT;
  if ((part->index[0] = PositiveSelector(f)) > 0) {
    part->depth = 1;
    return true;
  }
  if (row != ROW_COMPOSE || param == nullptr || param->next == nullptr) return false;
  for (ListPtr c = param; c != nullptr; c = c->next) {
    if (part->depth == PART_PATH || (part->index[part->depth] = PositiveSelector(&c->val)) == 0)
      return false;
    part->depth++;
  }
  // the composition and each of its selectors
  part->count = uint32_t(part->depth) + 1;
  return true;
}

// The part's value for x, for a part of kind K; null where applying it
// would report (an index off the end, no sequence), give bottom, or print a
// trace line.
template <uint8_t K>
__attribute__((always_inline)) static inline const Object *ReadPartOf(const DirectPart &part,
                                                                      const Object *x) {
  const Object *value = x;
  if constexpr (K == PART_CONSTANT) return part.object;
  if constexpr (K == PART_VAR) value = BoundValue(part.object);
  if constexpr (K == PART_SELECT) {
    for (int k = 0; k < part.depth; k++) {
      if (value->tag != LIST) return nullptr;
      ListPtr c = value->list;
      for (int32_t i = 1; i < part.index[k] && c != nullptr; i++)
        c = c->next;
      if (c == nullptr) return nullptr;
      value = &c->val;
    }
  }
  return value == nullptr || value->tag == BOTTOM ? nullptr : value;
}

// ReadPartOf for a part whose kind is looked at now.
__attribute__((always_inline)) static inline const Object *ReadPart(const DirectPart &part,
                                                                    const Object *x) {
  switch (part.kind) {
  case PART_ID: return ReadPartOf<PART_ID>(part, x);
  case PART_CONSTANT: return ReadPartOf<PART_CONSTANT>(part, x);
  case PART_VAR: return ReadPartOf<PART_VAR>(part, x);
  default: return ReadPartOf<PART_SELECT>(part, x);
  }
}

// The part has been applied: its applications are counted, and id's node
// is the last node applied.
static inline void CountPart(const DirectPart &part) {
  ApplyCount += part.count;
  if (part.id != nullptr) CurrentFun = part.id;
}

// out, which owns nothing, becomes the part's value for x, where that is
// what applying it gives, and the part is counted; false, out untouched,
// otherwise.
static bool PartInto(const DirectPart &part, const Object *x, Object *out) {
  const Object *value = ReadPart(part, x);
  if (value == nullptr) return false;
  DupObject(out, value);
  CountPart(part);
  return true;
}

// x becomes the part's value for it, as PartInto gives it.
static bool ReadInPlace(Object *x, const DirectPart &part) {
  Object value{};
  if (!PartInto(part, x, &value)) return false;
  MoveObject(x, &value);
  return true;
}

// ---- plans ------------------------------------------------------------------
enum PlanKind : uint8_t {
  PLAN_PART,        // a part that only reads x
  PLAN_PAIR,        // `[p, q] | op`, p and q parts: op of their values
  PLAN_EACH_PART,   // EACH p END, p a part
  PLAN_EACH_OP,     // EACH op END over pairs of numbers
  PLAN_INSERT,      // INSERT op END over numbers
  PLAN_FILTER_DIST, // `distl | FILTER p END | EACH 2 END`, and distr's twin
  PLAN_TRANS_EACH,  // `trans | EACH op END` over two rows of numbers
  PLAN_TRANS_FOLD,  // the same followed by `INSERT fold END`
  PLAN_PAIR_OP,     // `[f, g] | op`: op (or apndl) of the construction's two results
};

struct Plan;
// A pair plan's test and computation, each made for the kinds of its two
// parts (TestOf, PairOf), so that neither looks at the kinds again.
using TestFn = int (*)(const Plan *plan, const Object *x);
using PairFn = bool (*)(const Plan &plan, const Object *x, Object *out);

struct Plan {
  uint8_t kind;
  DirectPart part[2];
  TestFn test; // PLAN_PAIR
  PairFn pair;
  uint32_t count; // PLAN_PAIR: the applications of the construction, its parts and op
  NodePtr op;
  PairOp fn;
  // PLAN_FILTER_DIST
  NodePtr dist;
  bool left;     // distl: the pairs are <a, y>
  bool composed; // the predicate is `[s, t] | op`, else op itself
  // Where the comparison takes the pair's two elements, in either order:
  // whether the element y comes first.
  bool direct;
  bool element_first;
  // PLAN_TRANS_FOLD
  NodePtr trans;
  NodePtr fold;
  PairOp fold_fn;
};

static Plan *NewPlan(uint8_t kind) {
  Plan *plan = new Plan{};
  plan->kind = kind;
  return plan;
}

void FreePlan(Plan *plan) { delete plan; }

// id and a variable alone are left to their own instructions, which cost no
// more.
Plan *PartPlan(Object *f) {
  DirectPart part;
  if (!PartShape(f, &part) || part.kind == PART_ID || part.kind == PART_VAR) return nullptr;
  Plan *plan = NewPlan(PLAN_PART);
  plan->part[0] = part;
  return plan;
}

// `[p, q] | op`: construct and op the compose's kids.
static void ChoosePairFns(Plan *plan);

static bool PairShape(Object *construct, Object *op, Plan *plan) {
  if (FormRowOf(construct) != ROW_CONSTRUCT) return false;
  ListPtr parts = Params(construct);
  if (parts == nullptr || parts->next == nullptr || parts->next->next != nullptr ||
      !PartShape(&parts->val, &plan->part[0]) || !PartShape(&parts->next->val, &plan->part[1]) ||
      (plan->op = PairOpNode(op, &plan->fn)) == nullptr)
    return false;
  plan->count = 2 + plan->part[0].count + plan->part[1].count;
  ChoosePairFns(plan);
  return true;
}

Plan *FormPlan(Object *f, int row) {
  Object *g = &Params(f)->val;
  Plan *plan = NewPlan(PLAN_EACH_PART);
  if (row == ROW_EACH && FormRowOf(g) >= 0 && PartShape(g, &plan->part[0])) return plan;
  plan->kind = row == ROW_EACH ? PLAN_EACH_OP : PLAN_INSERT;
  if ((row == ROW_EACH || row == ROW_INSERT) && (plan->op = PairOpNode(g, &plan->fn)) != nullptr)
    return plan;
  FreePlan(plan);
  return nullptr;
}

// The handler of the sequence primitive of that name.
static PrimHandler SequencePrim(const char *name) {
  for (int k = 0; k < SequenceRows; k++)
    if (strcmp(SequenceTable[k].name, name) == 0) return SequenceTable[k].handler;
  return nullptr;
}

// The parameter of a form of that row with exactly one; null otherwise.
static Object *OnlyParam(Object *f, int row) {
  if (FormRowOf(f) != row) return nullptr;
  ListPtr param = Params(f);
  return param != nullptr && param->next == nullptr ? &param->val : nullptr;
}

static bool FilterDistShape(Object *dist, Object *filter, Object *each, Plan *plan) {
  ResolveIfExisting(dist);
  plan->dist = PrimNode(dist);
  if (plan->dist == nullptr) return false;
  PrimHandler handler = CodeOf(plan->dist->def.code).prim;
  plan->left = handler == SequencePrim("distl");
  if (!plan->left && handler != SequencePrim("distr")) return false;
  Object *p = OnlyParam(filter, ROW_FILTER);
  Object *g = OnlyParam(each, ROW_EACH);
  if (p == nullptr || g == nullptr || PositiveSelector(g) != (plan->left ? 2 : 1)) return false;
  // The predicate is an operator on the pair itself, or `[s, t] | op` whose
  // parts are selectors of the pair or constants.
  if ((plan->op = PairOpNode(p, &plan->fn)) == nullptr) {
    ListPtr first = FormRowOf(p) == ROW_COMPOSE ? Params(p) : nullptr;
    if (first == nullptr || first->next == nullptr || first->next->next != nullptr ||
        !PairShape(&first->val, &first->next->val, plan))
      return false;
    for (const DirectPart &q : plan->part)
      if (q.kind == PART_ID || q.kind == PART_VAR || q.depth > 1 || q.index[0] > 2) return false;
    plan->composed = true;
  }
  int first = 1, second = 2;
  if (plan->composed) {
    first = plan->part[0].kind == PART_CONSTANT ? 0 : plan->part[0].index[0];
    second = plan->part[1].kind == PART_CONSTANT ? 0 : plan->part[1].index[0];
  }
  plan->direct = first * second == 2;
  plan->element_first = first == (plan->left ? 2 : 1);
  return plan->fn.kind == PAIR_TEST;
}

static bool TransShape(Object *trans, Object *each, Plan *plan) {
  ResolveIfExisting(trans);
  plan->trans = PrimNode(trans);
  Object *g = OnlyParam(each, ROW_EACH);
  return plan->trans != nullptr && CodeOf(plan->trans->def.code).prim == Trans && g != nullptr &&
         (plan->op = PairOpNode(g, &plan->fn)) != nullptr;
}

Plan *ChainPlan(ListPtr kid, int *covers) {
  Plan *plan = NewPlan(PLAN_PAIR);
  Object *f = &kid->val;
  Object *g = kid->next != nullptr ? &kid->next->val : nullptr;
  Object *h = g != nullptr && kid->next->next != nullptr ? &kid->next->next->val : nullptr;
  *covers = 2;
  if (g != nullptr && PairShape(f, g, plan)) return plan;
  *covers = 3;
  *plan = Plan{};
  plan->kind = PLAN_FILTER_DIST;
  if (h != nullptr && FilterDistShape(f, g, h, plan)) return plan;
  *plan = Plan{};
  plan->kind = PLAN_TRANS_FOLD;
  Object *fold = h != nullptr ? OnlyParam(h, ROW_INSERT) : nullptr;
  if (g != nullptr && TransShape(f, g, plan)) {
    if (fold != nullptr && (plan->fold = PairOpNode(fold, &plan->fold_fn)) != nullptr &&
        plan->fn.kind == PAIR_ARITH && plan->fold_fn.kind == PAIR_ARITH &&
        plan->fold_fn.code.param <= OP_MUL)
      return plan;
    plan->kind = PLAN_TRANS_EACH;
    *covers = 2;
    return plan;
  }
  FreePlan(plan);
  return nullptr;
}

Plan *PairOpPlan(ListPtr kid) {
  if (kid->next == nullptr || FormRowOf(&kid->val) != ROW_CONSTRUCT) return nullptr;
  ListPtr parts = Params(&kid->val);
  if (parts == nullptr || parts->next == nullptr || parts->next->next != nullptr) return nullptr;
  Plan *plan = NewPlan(PLAN_PAIR_OP);
  Object *op = &kid->next->val;
  if ((plan->op = PairOpNode(op, &plan->fn)) != nullptr) return plan;
  // apndl too, the commonest way a sequence is built: one cell, no pair
  NodePtr n = PrimNode(op);
  if (n != nullptr && IsApndl(n->def.code)) {
    plan->op = n;
    plan->fn = PairOp{PAIR_APNDL, {}, n->def.code};
    return plan;
  }
  FreePlan(plan);
  return nullptr;
}

Plan *TestPlan(Object *p) {
  ListPtr first = FormRowOf(p) == ROW_COMPOSE ? Params(p) : nullptr;
  if (first == nullptr || first->next == nullptr || first->next->next != nullptr) return nullptr;
  Plan *plan = NewPlan(PLAN_PAIR);
  if (PairShape(&first->val, &first->next->val, plan) && plan->fn.kind == PAIR_TEST) return plan;
  FreePlan(plan);
  return nullptr;
}

template <uint8_t K0, uint8_t K1> static int TestOf(const Plan *plan, const Object *x) {
  if (!FastOk() || x->tag == BOTTOM) return -1;
  const Object *a = ReadPartOf<K0>(plan->part[0], x);
  const Object *b = a != nullptr ? ReadPartOf<K1>(plan->part[1], x) : nullptr;
  if (b == nullptr) return -1;
  int truth = TestAtoms(plan->fn.test, a, b);
  if (truth < 0) return -1;
  ApplyCount += plan->count + 1; // and the composition
  CurrentFun = plan->op;
  return truth;
}

int RunTest(const Plan *plan, const Object *x) { return plan->test(plan, x); }

bool RunPairOp(const Plan *plan, Object *a, Object *b, Object *out) {
  if (!FastOk()) return false;
  if (plan->fn.kind == PAIR_APNDL ? !ApndlParts(a, b, out) : !ComputePair(plan->fn, a, b, out))
    return false;
  ApplyCount++;
  CurrentFun = plan->op;
  return true;
}

// ---- runners ------------------------------------------------------------------
// `[p, q] | op`: the construction, the two parts and op, into out, which is
// x or owns nothing.
template <uint8_t K0, uint8_t K1>
static bool PairOf(const Plan &plan, const Object *x, Object *out) {
  if (x->tag == BOTTOM) return false;
  const Object *a = ReadPartOf<K0>(plan.part[0], x);
  const Object *b = a != nullptr ? ReadPartOf<K1>(plan.part[1], x) : nullptr;
  if (b == nullptr || !ComputePair(plan.fn, a, b, out)) return false;
  ApplyCount += plan.count;
  CurrentFun = plan.op;
  return true;
}

#define KINDS_WITH(fn, k0)                                                                         \
  { fn<k0, PART_ID>, fn<k0, PART_CONSTANT>, fn<k0, PART_VAR>, fn<k0, PART_SELECT> }
#define KINDS(fn)                                                                                  \
  {                                                                                                \
    KINDS_WITH(fn, PART_ID), KINDS_WITH(fn, PART_CONSTANT), KINDS_WITH(fn, PART_VAR),              \
        KINDS_WITH(fn, PART_SELECT)                                                                \
  }
static_assert(PART_ID == 0 && PART_CONSTANT == 1 && PART_VAR == 2 && PART_SELECT == 3,
              "the tables list the kinds in their order");
static constexpr TestFn TestFns[4][4] = KINDS(TestOf);
static constexpr PairFn PairFns[4][4] = KINDS(PairOf);
#undef KINDS
#undef KINDS_WITH

static void ChoosePairFns(Plan *plan) {
  plan->test = TestFns[plan->part[0].kind][plan->part[1].kind];
  plan->pair = PairFns[plan->part[0].kind][plan->part[1].kind];
}

// EACH of a part or of a pair operator: each element becomes its result
// where it is, until one cannot be computed so; the general loop goes on
// from that one.
static int RunEach(const Plan &plan, Object *x, ListPtr *resume) {
  if (x->tag != LIST) return FAST_NO;
  if (!EachBegin(x, nullptr)) return FAST_DONE;
  for (ListPtr c = x->list; c != nullptr; c = c->next) {
    if (plan.kind == PLAN_EACH_PART) {
      if (ReadInPlace(&c->val, plan.part[0])) continue;
    } else {
      ListPtr p = c->val.tag == LIST ? c->val.list : nullptr;
      if (p != nullptr && p->next != nullptr && p->next->next == nullptr &&
          ComputePair(plan.fn, &p->val, &p->next->val, &c->val)) {
        ApplyCount++;
        CurrentFun = plan.op;
        continue;
      }
    }
    *resume = c;
    return FAST_EACH;
  }
  return FAST_DONE;
}

// INSERT of a pair operator: while the next cell and the accumulator hold
// numbers, the accumulator becomes op of them without the pair; the general
// loop goes on from the first cell that does not.
static int RunInsert(const Plan &plan, Object *x, ListPtr *resume) {
  if (x->tag != LIST || x->list == nullptr) return FAST_NO;
  ListPtr rest;
  if (!InsertBegin(x, nullptr, &rest)) return FAST_DONE;
  while (rest != nullptr && ComputePair(plan.fn, &rest->val, x, x)) {
    ApplyCount++;
    CurrentFun = plan.op;
    ListPtr cell = rest;
    rest = rest->next;
    cell->next = nullptr;
    DropList(cell);
  }
  if (rest == nullptr) return FAST_DONE;
  *resume = rest;
  return FAST_INSERT;
}

// The pair part's value for the pair <first, second>: null for a constant
// that is no number.
static const Object *PartOf(const DirectPart &part, const Object *first, const Object *second) {
  if (part.kind == PART_CONSTANT) return IsNumber(part.object) ? part.object : nullptr;
  return part.index[0] == 1 ? first : second;
}

// Whether the element y is kept, a being the other element of its pair.
static inline bool Kept(const Plan &plan, const Object *a, const Object *y) {
  if (plan.direct)
    return plan.element_first ? TestNumbers(plan.fn.test, y, a) : TestNumbers(plan.fn.test, a, y);
  const Object *first = plan.left ? a : y;
  const Object *second = plan.left ? y : a;
  if (!plan.composed) return TestNumbers(plan.fn.test, first, second);
  return TestNumbers(plan.fn.test, PartOf(plan.part[0], first, second),
                     PartOf(plan.part[1], first, second));
}

// Where x is <a, <y1,...,yn>> (for distl; <<y1,...,yn>, a> for distr) of
// numbers, x becomes the list of the elements kept, without the pairs. Where
// x's cells are its own, the kept elements stay in their cells and the
// others are given back, so that no cell is taken; else the kept ones are
// copied to new cells, and x becomes bottom when the store runs out.
static bool RunFilterDist(const Plan &plan, Object *x) {
  if (x->tag != LIST) return false;
  ListPtr pair = x->list;
  if (pair == nullptr || pair->next == nullptr || pair->next->next != nullptr) return false;
  Object *a = plan.left ? &pair->val : &pair->next->val;
  Object *ys = plan.left ? &pair->next->val : &pair->val;
  if (!IsNumber(a) || ys->tag != LIST) return false;
  if (plan.composed &&
      (PartOf(plan.part[0], a, a) == nullptr || PartOf(plan.part[1], a, a) == nullptr))
    return false;
  // The kept cells can stay where they are only where x's top and every
  // cell of the row are x's own; a first pass makes sure of that, and that
  // the elements are numbers, before any cell changes.
  bool own = pair->val.refs == 0 && pair->next->val.refs == 0;
  for (ListPtr c = ys->list; c != nullptr; c = c->next) {
    if (!IsNumber(&c->val)) return false;
    if (c->val.refs != 0) own = false;
  }
  int64_t n = 0, kept = 0;
  ListPtr result = nullptr;
  ListPtr *link = &result;
  if (own) {
    ListPtr dropped = nullptr; // given back together at the end
    ListPtr *drop = &dropped;
    for (ListPtr c = ys->list; c != nullptr; c = c->next, n++) {
      if (Kept(plan, a, &c->val)) {
        *link = c;
        link = &c->next;
        kept++;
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
    for (ListPtr c = ys->list; c != nullptr; c = c->next, n++) {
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
      kept++;
    }
  }
  // distl, FILTER and EACH; for each element the predicate (the operator,
  // or the composition, the construction, its two parts and the operator);
  // for each element kept the selector.
  ApplyCount += 3 + uint64_t(n) * (plan.composed ? 5 : 1) + uint64_t(kept);
  CurrentFun = n > 0 ? plan.op : plan.dist;
  TakeList(x, result);
  return true;
}

// The length both rows of x = <r1, r2> have; -1 where x is no such pair of
// rows of numbers.
static int64_t NumberRows(const Object *x) {
  ListPtr rows = x->tag == LIST ? x->list : nullptr;
  if (rows == nullptr || rows->next == nullptr || rows->next->next != nullptr ||
      rows->val.tag != LIST || rows->next->val.tag != LIST)
    return -1;
  int64_t n = 0;
  for (ListPtr p = rows->val.list, q = rows->next->val.list; p != nullptr || q != nullptr;
       p = p->next, q = q->next, n++)
    if (p == nullptr || q == nullptr || !IsNumber(&p->val) || !IsNumber(&q->val)) return -1;
  return n;
}

// `trans | EACH op END`: x becomes the list of op's results without the
// pairs trans would make; the n result cells are the n cells trans takes.
static bool RunTransEach(const Plan &plan, Object *x) {
  int64_t n = NumberRows(x);
  if (n <= 0 || n > INT32_MAX) return false;
  ListPtr results = NewCells(int32_t(n));
  if (SysFault) return false;
  ListPtr p = x->list->val.list;
  ListPtr q = x->list->next->val.list;
  for (ListPtr r = results; r != nullptr; r = r->next, p = p->next, q = q->next) {
    r->val.refs = 0;
    r->val.tag = BOTTOM;
    if (!ComputePair(plan.fn, &p->val, &q->val, &r->val)) {
      DropList(results);
      return false;
    }
  }
  TakeList(x, results);
  // trans, EACH, and op for each pair.
  ApplyCount += 2 + uint64_t(n);
  CurrentFun = plan.op;
  return true;
}

// `trans | EACH op END | INSERT fold END`: the fold from the right of op's
// results, a stretch of CHUNK at a time, without a list of them. The rows
// are marked every CHUNK elements, so that each stretch is found again.
static constexpr int64_t CHUNK = 1024;
static Object Results[CHUNK];

static bool RunTransFold(const Plan &plan, Object *x) {
  int64_t n = NumberRows(x);
  if (n < 2) return false;
  ListPtr rows = x->list;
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
    for (int64_t k = 0; k < len; k++, p = p->next, q = q->next)
      if (!ComputePair(plan.fn, &p->val, &q->val, &Results[k])) return false;
    int64_t k = len;
    if (acc.tag == BOTTOM) acc = Results[--k];
    // A sum, difference or product of two numbers is a number.
    while (k > 0)
      ComputePair(plan.fold_fn, &Results[--k], &acc, &acc);
  }
  ResetTag(x, BOTTOM);
  DupObject(x, &acc);
  // trans, EACH, op for each element, INSERT, fold for each pair.
  ApplyCount += 2 * uint64_t(n) + 2;
  CurrentFun = plan.fold;
  return true;
}

int RunFastPath(const Plan *plan, Object *x, ListPtr *resume) {
  if (!FastOk()) return FAST_NO;
  switch (plan->kind) {
  case PLAN_PART: return ReadInPlace(x, plan->part[0]) ? FAST_DONE : FAST_NO;
  case PLAN_PAIR: return plan->pair(*plan, x, x) ? FAST_DONE : FAST_NO;
  case PLAN_EACH_PART:
  case PLAN_EACH_OP: return RunEach(*plan, x, resume);
  case PLAN_INSERT: return RunInsert(*plan, x, resume);
  case PLAN_FILTER_DIST: return RunFilterDist(*plan, x) ? FAST_DONE : FAST_NO;
  case PLAN_TRANS_EACH: return RunTransEach(*plan, x) ? FAST_DONE : FAST_NO;
  case PLAN_TRANS_FOLD: return RunTransFold(*plan, x) ? FAST_DONE : FAST_NO;
  case PLAN_PAIR_OP: break; // run by the construction itself (RunPairOp)
  }
  return FAST_NO;
}

bool RunsOnCopy(const Plan *plan) { return plan->kind == PLAN_PART || plan->kind == PLAN_PAIR; }

bool RunOnCopy(const Plan *plan, const Object *x, Object *top) {
  assert(RunsOnCopy(plan));
  if (!FastOk()) return false;
  return plan->kind == PLAN_PAIR ? plan->pair(*plan, x, top) : PartInto(plan->part[0], x, top);
}
