// The combining forms. Each handler rewrites its argument x in place.
#include "eval/eval.h"
#include "eval/plans.h"
#include "lang/lang.h"
#include "names/names.h"
#include "prims/prims.h"

void ReverseCells(ListPtr *list) {
  ListPtr reversed = nullptr;
  while (*list != nullptr)
    MoveCell(list, &(*list)->next, &reversed);
  *list = reversed;
}

static void Select(Object *x, ListPtr params);
static void Constant(Object *x, ListPtr params);

// The handler of a form expression's form; null for anything else.
static FormHandler FormOf(const Object *f) {
  if (f->tag != LIST || f->list == nullptr || f->list->val.tag != NODE) return nullptr;
  NodePtr n = f->list->val.node;
  if (n->type != DEFINITION || n->def.tag != CODE) return nullptr;
  return CodeOf(n->def.code).form;
}

// n where it is a primitive's node, null for anything else.
static NodePtr Prim(NodePtr n) {
  return n->type == DEFINITION && n->def.tag == CODE && CodeOf(n->def.code).prim != nullptr
             ? n
             : nullptr;
}

static NodePtr Untraced(NodePtr n) { return n != nullptr && (n->traced & 1) == 0 ? n : nullptr; }

NodePtr PrimNodeOf(const Object *f) { return f->tag == NODE ? Prim(f->node) : nullptr; }

// An untraced primitive's node, or null.
static NodePtr UntracedPrim(const Object *f) { return Untraced(PrimNodeOf(f)); }

// The form nodes themselves are compared: their handlers never change.
bool PartShape(const Object *f, DirectPart *part) {
  part->index = 0;
  part->constant = nullptr;
  part->id = nullptr;
  if (f->tag == NODE) {
    part->id = PrimNodeOf(f);
    return part->id != nullptr && CodeOf(part->id->def.code).prim == Id;
  }
  NodePtr form = FormNodeOf(f);
  if (form == nullptr) return false;
  ListPtr param = f->list->next;
  if (param == nullptr || param->next != nullptr) return false;
  if (form == FormTable[ROW_CONSTANT].node) {
    part->constant = &param->val;
    return true;
  }
  if (form != FormTable[ROW_SELECT].node || param->val.tag != INT || param->val.i < 1) return false;
  part->index = param->val.i;
  return true;
}

const Object *ReadPart(const DirectPart &part, const Object *x) {
  const Object *value = part.constant != nullptr ? part.constant : x;
  if (part.index > 0) {
    if (x->tag != LIST) return nullptr;
    ListPtr c = x->list;
    for (int32_t k = 1; k < part.index && c != nullptr; k++)
      c = c->next;
    if (c == nullptr) return nullptr;
    value = &c->val;
  }
  return value->tag == BOTTOM ? nullptr : value;
}

static const Object *ReadyValue(const Object *x, const DirectPart &part) {
  if ((TraceOn | StopFlag | SysFault) != 0 || !PartReady(part)) return nullptr;
  return ReadPart(part, x);
}

bool ReadPartTo(Object *dst, const Object *x, const DirectPart &part) {
  const Object *value = ReadyValue(x, part);
  if (value == nullptr) return false;
  DupObject(dst, value);
  return true;
}

bool ReadPartInPlace(Object *x, const DirectPart &part) {
  const Object *value = ReadyValue(x, part);
  if (value == nullptr) return false;
  if (value != x) {
    Object copy{};
    DupObject(&copy, value);
    MoveObject(x, &copy);
  }
  return true;
}

// Sets dst to f applied to x where f only reads x and applying it would
// print nothing; false where f has to be applied. Out of line, so that the
// forms that recursion passes through keep frames as small as they had.
__attribute__((noinline)) static bool ReadDirect(Object *dst, const Object *x, const Object *f) {
  DirectPart part;
  return PartShape(f, &part) && ReadPartTo(dst, x, part);
}

// Replaces x by f applied to it in the same way; out of line likewise.
__attribute__((noinline)) static bool ReadInPlace(Object *x, const Object *f) {
  DirectPart part;
  return PartShape(f, &part) && ReadPartInPlace(x, part);
}

bool PairShape(const Object *construct, const Object *op, PairPlan *plan) {
  plan->op = PrimNodeOf(op);
  if (plan->op == nullptr || FormNodeOf(construct) != FormTable[ROW_CONSTRUCT].node) return false;
  plan->fn = PairOpOf(plan->op->def.code);
  ListPtr parts = construct->list->next;
  return parts != nullptr && parts->next != nullptr && parts->next->next == nullptr &&
         PartShape(&parts->val, &plan->part[0]) && PartShape(&parts->next->val, &plan->part[1]);
}

// The pair's two parts for x where nothing is traced and both read a value;
// false where the forms have to be applied.
static inline bool PairParts(const PairPlan &plan, const Object *x, const Object **a,
                             const Object **b) {
  if ((TraceOn | StopFlag | SysFault | (plan.op->traced & 1)) != 0 || !PartReady(plan.part[0]) ||
      !PartReady(plan.part[1]))
    return false;
  *a = ReadPart(plan.part[0], x);
  *b = *a != nullptr ? ReadPart(plan.part[1], x) : nullptr;
  return *b != nullptr;
}

bool RunPair(const PairPlan &plan, const Object *x, Object *result) {
  const Object *a, *b;
  if (!PairParts(plan, x, &a, &b) || !ComputePair(plan.fn, a, b, result)) return false;
  CurrentFun = plan.op;
  ApplyCount += 2;
  return true;
}

int RunPairTest(const PairPlan &plan, const Object *x) {
  const Object *a, *b;
  if (plan.fn.kind != PAIR_TEST || !PairParts(plan, x, &a, &b) ||
      ((MASK_NUMBER >> a->tag) & (MASK_NUMBER >> b->tag) & 1) == 0)
    return -1;
  CurrentFun = plan.op;
  ApplyCount += 2;
  return TestNumbers(plan.fn.test, a, b);
}

__attribute__((noinline)) static bool PairValue(const Object *x, const Object *construct,
                                                const Object *op, Object *result) {
  PairPlan plan;
  return PairShape(construct, op, &plan) && RunPair(plan, x, result);
}

// The node a path leads to where every node on it exists; null otherwise.
static NodePtr ExistingNode(const Object *f) {
  NodePtr n = Root;
  for (ListPtr c = f->list; c != nullptr; c = c->next) {
    if (c->val.tag != STRING || (n = FindChild(n, c->val.str)) == nullptr || n->type == UNSET)
      return nullptr;
  }
  return n;
}

int64_t RowsLength(const Object *x) {
  ListPtr rows = x->list;
  if (rows->next == nullptr || rows->next->next != nullptr || rows->val.tag != LIST ||
      rows->next->val.tag != LIST)
    return -1;
  int64_t n = 0;
  for (ListPtr p = rows->val.list, q = rows->next->val.list; p != nullptr || q != nullptr;
       p = p->next, q = q->next, n++)
    if (p == nullptr || q == nullptr) return -1;
  return n;
}

// The path is resolved in place, as its first application would do, only
// where every node on it exists already, so that resolving it now creates
// nothing.
NodePtr ResolvedPrim(Object *f) {
  if (IsPath(f)) {
    NodePtr n = ExistingNode(f);
    if (n == nullptr || n->type != DEFINITION) return nullptr;
    ResolvePathObject(f, DEFINITION);
  }
  return UntracedPrim(f);
}

NodePtr PeekPrim(const Object *f) {
  if (!IsPath(f)) return UntracedPrim(f);
  NodePtr n = ExistingNode(f);
  return n != nullptr ? Untraced(Prim(n)) : nullptr;
}

// `trans | EACH op END` over two sequences of numbers of one length, op an
// untraced pair operator: x becomes the list of op's results without the
// pairs trans would make, counting the 2 + n applications it stands for.
// The n result cells are the n cells trans would take. False, x untouched,
// where the forms have to be applied.
__attribute__((noinline)) bool TransEach(Object *x, Object *trans, const Object *each) {
  Object *op_path = OnlyParam(each, ROW_EACH);
  if (op_path == nullptr || x->tag != LIST || x->list == nullptr ||
      (TraceOn | StopFlag | SysFault) != 0)
    return false;
  // Trans is applied next in any case, which resolves its path first.
  NodePtr t = ResolvedPrim(trans);
  if (t == nullptr || CodeOf(t->def.code).prim != Trans) return false;
  ListPtr rows = x->list;
  int32_t n = int32_t(RowsLength(x));
  if (n <= 0) return false;
  ListPtr results = NewCells(n);
  if (SysFault) return false;
  // Trans has taken its cells: EACH's first application comes next.
  NodePtr op = ResolvedPrim(op_path);
  if (op == nullptr) {
    DropList(results);
    return false;
  }
  PairOp fn = PairOpOf(op->def.code);
  ListPtr p = rows->val.list;
  ListPtr q = rows->next->val.list;
  for (ListPtr r = results; r != nullptr; r = r->next, p = p->next, q = q->next) {
    r->val.refs = 0;
    r->val.tag = BOTTOM;
    if (StopFlag != 0 || !ComputePair(fn, &p->val, &q->val, &r->val)) {
      DropList(results);
      return false;
    }
  }
  TakeList(x, results);
  CurrentFun = op;
  ApplyCount += 2 + uint64_t(n);
  return true;
}

static void Compose(Object *x, ListPtr params) {
  for (ListPtr f = params; f != nullptr && x->tag != BOTTOM; f = f->next) {
    ListPtr g = f->next;
    if (g != nullptr && g->val.tag == NODE && f->val.tag == LIST &&
        PairValue(x, &f->val, &g->val, x)) {
      f = g;
      continue;
    }
    if (g != nullptr && (f->val.tag == NODE || f->val.tag == LIST) && g->val.tag == LIST &&
        TransEach(x, &f->val, &g->val)) {
      f = g;
      continue;
    }
    Apply(x, &f->val);
  }
}

// x's value waits in the last result cell: every part before the last reads
// it from there, and the last part gets it itself, so that it may change it
// in place when nothing else holds it. The frame keeps three registers, as
// deep recursion passes through it.

static void Construct(Object *x, ListPtr params) {
  if (!ConstructCells(x, ListLen(params))) return;
  ListPtr c = x->list;
  for (ListPtr f = params; f != nullptr; f = f->next, c = c->next) {
    if (c->next != nullptr) {
      c->val.refs = 0;
      c->val.tag = BOTTOM;
      // The source is looked up again rather than kept in a register.
      if (!ReadDirect(&c->val, &LastCell(c)->val, &f->val)) {
        DupObject(&c->val, &LastCell(c)->val);
        Apply(&c->val, &f->val);
      }
    } else if (!ReadInPlace(&c->val, &f->val)) {
      Apply(&c->val, &f->val);
    }
    if (c->val.tag == BOTTOM) {
      ResetTag(x, BOTTOM);
      return;
    }
  }
}

// EACH of an untraced pair operator over pairs of numbers: each pair becomes
// the operator's result where it is, one application counted for
// each. Returns the first cell it could not compute so, from which Each
// applies the operator.
// Out of line, so that Each keeps the frame that recursion passes through.
__attribute__((noinline)) ListPtr EachPair(ListPtr c, const Object *f) {
  NodePtr op = UntracedPrim(f);
  if (op == nullptr) return c;
  PairOp fn = PairOpOf(op->def.code);
  for (; c != nullptr && (TraceOn | StopFlag | SysFault) == 0; c = c->next) {
    ListPtr p = c->val.tag == LIST ? c->val.list : nullptr;
    if (p == nullptr || p->next == nullptr || p->next->next != nullptr ||
        !ComputePair(fn, &p->val, &p->next->val, &c->val))
      break;
    CurrentFun = op;
    ApplyCount++;
  }
  return c;
}

static void Each(Object *x, ListPtr params) {
  if (x->tag != LIST) {
    FormError(x, "not a sequence", ROW_EACH, params);
    return;
  }
  UnshareTop(&x->list);
  if (SysFault) return;
  // Only a selector or a constant may be read straight from each element.
  FormHandler form = FormOf(&params->val);
  bool direct = form == Select || form == Constant;
  for (ListPtr c = x->list; c != nullptr; c = c->next) {
    if (direct) {
      if (!ReadInPlace(&c->val, &params->val)) Apply(&c->val, &params->val);
    } else {
      // An operator's path is resolved by its first application, so the
      // operator is looked for at each element that EachPair left.
      if (params->val.tag == NODE && (c = EachPair(c, &params->val)) == nullptr) return;
      Apply(&c->val, &params->val);
    }
    if (c->val.tag == BOTTOM) {
      ResetTag(x, BOTTOM);
      return;
    }
  }
}

// A predicate's plan where it is `[p, q] | op` as PairShape finds them.
// Until found it is looked for again at each application, as the first
// application resolves the paths in the predicate.
struct PredicatePlan {
  PairPlan pair;
  bool found;
};

static const PairPlan *PlanFor(PredicatePlan *plan, const Object *p) {
  ListPtr first = plan->found ? nullptr : ComposedTwo(p);
  if (first != nullptr) plan->found = PairShape(&first->val, &first->next->val, &plan->pair);
  return plan->found ? &plan->pair : nullptr;
}

// Sets result to the predicate p applied to x where RunPair can compute it,
// counting the composition too. The plan found for a loop of applications
// is given, or null to look for one here, out of line, so that the forms
// that recursion passes through keep frames as small as they had.
__attribute__((noinline)) static bool ComposedPair(const Object *x, const Object *p,
                                                   PredicatePlan *plan, Object *result) {
  PredicatePlan own{};
  const PairPlan *pair = PlanFor(plan != nullptr ? plan : &own, p);
  if (pair == nullptr || !RunPair(*pair, x, result)) return false;
  ApplyCount++;
  return true;
}

// Applies the predicate p to a copy of x: 0 or 1, or -1 after reporting a
// result that is no boolean. A predicate that ComposedPair computes reads x
// where it is, without the copy.
static int Predicate(const Object *x, Object *p, PredicatePlan *plan, int row, ListPtr params) {
  Object t{};
  if (!ComposedPair(x, p, plan, &t)) {
    DupObject(&t, x);
    Apply(&t, p);
  }
  if (t.tag != BOOLEAN) {
    FormError(&t, "non-boolean predicate", row, params);
    return -1;
  }
  return t.b != 0;
}

// True when no cell of the list's top level has a second owner.
static bool PrivateTop(ListPtr list) {
  for (; list != nullptr; list = list->next)
    if (list->val.refs != 0) return false;
  return true;
}

// Filters a list whose top level is x's alone: the cells of the elements
// kept stay where they are, the others are given back at once. Takes no
// cell, so it cannot run out of them.
static void FilterInPlace(Object *x, ListPtr params, PredicatePlan *plan) {
  ListPtr *link = &x->list;
  while (*link != nullptr) {
    ListPtr c = *link;
    int truth = Predicate(&c->val, &params->val, plan, ROW_FILTER, params);
    if (truth < 0) {
      ResetTag(x, BOTTOM);
      return;
    }
    if (truth != 0) {
      link = &c->next;
      continue;
    }
    *link = c->next;
    c->next = nullptr;
    DropList(c);
  }
}

// Inline, so that Filter keeps the frame it had.
__attribute__((always_inline)) inline static void FilterList(Object *x, ListPtr params,
                                                             PredicatePlan *plan) {
  if (PrivateTop(x->list)) {
    FilterInPlace(x, params, plan);
    return;
  }
  ListPtr kept = nullptr;
  ListPtr *tail = &kept;
  for (ListPtr c = x->list; c != nullptr; c = c->next) {
    int truth = Predicate(&c->val, &params->val, plan, ROW_FILTER, params);
    if (truth < 0) {
      ResetTag(x, BOTTOM);
      DropList(kept);
      return;
    }
    if (truth == 0) continue;
    AllocCells(tail, 1);
    if (SysFault) {
      DropList(kept);
      return;
    }
    (*tail)->val.refs = 0;
    DupObject(&(*tail)->val, &c->val);
    tail = &(*tail)->next;
  }
  DropList(x->list);
  x->list = kept;
}

// A predicate with a plan applies only primitives: the plan's frame is never
// one that recursion passes through.
__attribute__((noinline)) static bool FilterPlanned(Object *x, ListPtr params) {
  PredicatePlan plan{};
  if (PlanFor(&plan, &params->val) == nullptr) return false;
  FilterList(x, params, &plan);
  return true;
}

static void Filter(Object *x, ListPtr params) {
  if (x->tag != LIST) {
    FormError(x, "not a sequence", ROW_FILTER, params);
    return;
  }
  if (!FilterPlanned(x, params)) FilterList(x, params, nullptr);
}

static void If(Object *x, ListPtr params) {
  int truth = Predicate(x, &params->val, nullptr, ROW_IF, params);
  if (truth < 0) {
    ResetTag(x, BOTTOM);
    return;
  }
  Apply(x, truth ? &params->next->val : &params->next->next->val);
}

// INSERT with an untraced pair operator f over numbers: while the next
// cell and x hold numbers, x becomes f:<cell's value, x> without the pair
// and the cell is given back. Returns the cells left. Out of line, so that
// Insert keeps the frame that recursion passes through.
__attribute__((noinline)) static ListPtr FoldPairs(Object *x, ListPtr rest, const Object *f) {
  NodePtr op = UntracedPrim(f);
  if (op == nullptr) return rest;
  PairOp fn = PairOpOf(op->def.code);
  while (rest != nullptr && (TraceOn | StopFlag | SysFault) == 0 &&
         ComputePair(fn, &rest->val, x, x)) {
    CurrentFun = op;
    ApplyCount++;
    ListPtr cell = rest;
    rest = rest->next;
    cell->next = nullptr;
    DropList(cell);
  }
  return rest;
}

static void Insert(Object *x, ListPtr params) {
  if (x->tag != LIST) {
    FormError(x, "not a sequence", ROW_INSERT, params);
    return;
  }
  if (x->list == nullptr) {
    FormError(x, "empty sequence", ROW_INSERT, params);
    return;
  }
  UnshareTop(&x->list);
  if (SysFault) return;
  ReverseCells(&x->list);
  // The last element, now first, is the accumulator; the cells before it
  // become the first cells of the pairs.
  ListPtr last = x->list;
  ListPtr rest = last->next;
  last->next = nullptr;
  x->tag = BOTTOM; // x owns nothing now: its cells are taken apart here
  MoveObject(x, &last->val);
  DropList(last);
  while (rest != nullptr) {
    if (params->val.tag == NODE && (rest = FoldPairs(x, rest, &params->val)) == nullptr) return;
    ListPtr cell = rest;
    rest = rest->next;
    ListPtr second = nullptr;
    AllocCells(&second, 1);
    if (SysFault) {
      cell->next = rest;
      DropList(cell);
      return;
    }
    second->val.refs = 0;
    second->val.tag = BOTTOM;
    MoveObject(&second->val, x);
    cell->next = second;
    x->tag = LIST;
    x->list = cell;
    Apply(x, &params->val);
    // An application that ran out of cells may still leave a value; the
    // fold ends there, before the next cell is taken.
    if (SysFault) ResetTag(x, BOTTOM);
    if (x->tag == BOTTOM) {
      DropList(rest);
      return;
    }
  }
}

static void Constant(Object *x, ListPtr params) {
  if (params == nullptr) {
    FormError(x, "(constant bottom)", ROW_CONSTANT, nullptr);
    return;
  }
  AssignObject(x, &params->val);
}

static void Out(Object *x, ListPtr params) {
  OutputKindScope message(OUT_MESSAGE);
  PrintObject(&params->val);
  printf(": ");
  PrintObject(x);
  printf("\n");
}

static void Select(Object *x, ListPtr params) {
  if (params->val.tag != INT) {
    DefError(nullptr, &params->val, "Invalid function/form definition");
    ResetTag(x, BOTTOM);
    return;
  }
  if (x->tag == NODE) NodeToPath(x);
  if (x->tag != LIST) {
    FormError(x, "not a sequence", ROW_SELECT, params);
    return;
  }
  int64_t n = params->val.i;
  if (n < 0) n += int64_t(ListLen(x->list)) + 1;
  if (n < 1) {
    FormError(x, "index off left end", ROW_SELECT, params);
    return;
  }
  ListPtr c = x->list;
  for (int64_t k = 1; k < n && c != nullptr; k++)
    c = c->next;
  if (c == nullptr) {
    FormError(x, "index off right end", ROW_SELECT, params);
    return;
  }
  AssignObject(x, &c->val);
}

static void While(Object *x, ListPtr params) {
  while (x->tag != BOTTOM) {
    int truth = Predicate(x, &params->val, nullptr, ROW_WHILE, params);
    if (truth < 0) ResetTag(x, BOTTOM);
    if (truth <= 0) return;
    Apply(x, &params->next->val);
  }
}

FormEntry FormTable[FORM_ROWS] = {
    {"#", "constant", -1, Constant, "#c",
     "#c\nshow 5 : #<1,2>\nx -> c for every x, ? included; #? gives ? and (constant bottom)",
     nullptr},
    {"", "compose", -1, Compose, "",
     "f | g | ...\nshow <1,2,3> : /sys/reverse | /sys/tl\napplies f, then g, ..., in the order "
     "written; a ? ends it",
     nullptr},
    {"[", "construct", -1, Construct, "[...]",
     "[f, g, ...]\nshow <1,2> : [/sys/reverse, /sys/length]\nx -> <f:x, g:x, ...>; [] gives <>; a "
     "? element gives ?",
     nullptr},
    {"EACH", "each", 1, Each, "EACH g END",
     "EACH g END\nshow <1,2> : EACH /math/arith/add1 END\n<x1,...,xn> -> <g:x1,...,g:xn>\nnot a "
     "sequence",
     nullptr},
    {"FILTER", "filter", 1, Filter, "FILTER p END",
     "FILTER p END\nshow <1,2,3> : FILTER /math/logic/odd END\n<x1,...,xn> -> the xi for which "
     "p:xi is t\nnot a sequence\nnon-boolean predicate",
     nullptr},
    {"IF", "if", 3, If, "IF p THEN g ELSE h END",
     "IF p THEN g ELSE h END\nshow 3 : IF /math/logic/odd THEN #odd ELSE #even END\nx -> g:x when "
     "p:x is t, h:x when it is f; ELSIF q THEN k may stand for ELSE\nnon-boolean predicate",
     nullptr},
    {"INSERT", "insertr", 1, Insert, "INSERT g END",
     "INSERT g END\nshow <1,2,3> : INSERT /math/arith/- END\n<x1,...,xn> -> g:<x1, g:<x2, ... "
     "g:<xn-1,xn>>>; <x> gives x\nnot a sequence\nempty sequence",
     nullptr},
    {"@", "out", 1, Out, "@message",
     "@message\nshow 5 : @here\nprints \"message: x\" on standard output and returns x", nullptr},
    {"", "select", 1, Select, "digit",
     "n  nr\nshow <7,8,9> : 2\n<x1,...,xn> -> xn; nr counts from the right, 1r is the last\nnot a "
     "sequence\nindex off left end\nindex off right end",
     nullptr},
    {"WHILE", "while", 2, While, "WHILE p DO g END",
     "WHILE p DO g END\nshow 1 : WHILE /math/logic/l2 DO /math/arith/add1 END\nwhile p:x is t, x "
     "becomes g:x; the last x is the result\nnon-boolean predicate",
     nullptr},
    {"{", "xdef", 3, XdefForm, "{...}",
     "{pattern := f} g\nshow <1,2> : {[a,b] := /sys/id} [b,a]\nmatches f:x against the pattern, "
     "then applies g to x with its variables as constants; a pattern is a name or [pattern, "
     "...]\ndomain error",
     nullptr},
};

void RegisterForms() {
  for (FormEntry &row : FormTable)
    row.node = RegisterForm(row.handler, row.name, SysModule, row.params);
}

int FindFormRow(NodePtr node) {
  for (int k = 0; k < FORM_ROWS; k++)
    if (FormTable[k].node == node) return k;
  return -1;
}
