// Compiled bodies: what a definition's body becomes at its first
// application. Each function expression in it becomes a Step that knows its
// runner, the steps of its parameters and the plans of the forms' fast
// paths, which the form handlers would look for again at every application.
// The list form stays the definition: trace lines, reports, `def` and
// everything without a step of its own go through it.
#include <memory>
#include <vector>

#include "eval/eval.h"
#include "eval/plans.h"
#include "lang/lang.h"
#include "names/names.h"
#include "prims/prims.h"

struct Step;
using StepRun = void (*)(Object *x, Step *s);

struct Step {
  StepRun run;
  Object *src;      // the expression in the body
  Step *kids;       // a compiled form's parameters, in order
  int32_t count;    // how many
  FormHandler form; // a form applied by its handler
  PrimHandler prim; // a primitive's handler
  // Set by the parent's plan: the step only reads its argument (part).
  bool direct;
  // Set by a compose's plan: what this kid and the ones after it make.
  uint8_t next;
  PairOp apply_op; // NEXT_APPLY
  // A conditional's or loop's own plan: its predicate is `[p, q] | op`
  // (plan). Only a construction is ever NEXT_PAIR, so plan has one use.
  bool pair_predicate;
  // Some plan may still appear: a path the plans look at is resolved in
  // place by its first application, so they are looked for again.
  bool unsettled;
  DirectPart part;
  PairPlan plan;
  FilterDistPlan dist;
};

// A compose's kid and the ones after it, as its plan found them.
enum : uint8_t {
  NEXT_NONE,
  NEXT_PAIR,  // `[p, q] | op`, p and q read x: RunPair (plan)
  NEXT_APPLY, // `[f, g] | op`, op a number operator: PairApply (apply_op)
  NEXT_DIST,  // `distl | FILTER p END | EACH 2 END`: FilterDist (dist)
  NEXT_EACH,  // `? | EACH op END`, trans perhaps: TransEach, which looks
  NEXT_FOLD,  // the same followed by INSERT: TransFold first
};

struct Body {
  std::vector<Step> steps; // steps[0] is the body itself
};

// Slot 0 stands for "none"; freed slots are used again.
static std::vector<std::unique_ptr<Body>> Bodies(1);
static std::vector<uint32_t> FreeSlots;
static Body *BodyAt(uint32_t slot) { return Bodies[slot].get(); }

// Nesting deeper than this is applied through the list form: compiling
// keeps to a small stack.
static constexpr int COMPILE_DEPTH = 2000;

static ListPtr Params(const Step *s) { return s->src->list->next; }

// ---- runners ----------------------------------------------------------------
// Apply's entry: the count, and the break and fault word. The stack is
// looked at where a definition is entered: only that recursion is unbounded,
// a body's own nesting is bounded by COMPILE_DEPTH.
static inline bool Enter(Object *x) {
  ApplyCount++;
  if ((StopFlag | SysFault) != 0) {
    ResetTag(x, BOTTOM);
    return false;
  }
  return true;
}

// A definition with a compiled body, outside any trace, is applied here:
// ApplyNode's trace bookkeeping would leave everything as it was.
static void NodeStep(Object *x, Step *s) {
  if (!Enter(x)) return;
  PollBreak();
  NodePtr n = s->src->node;
  if (n->body == 0 || n->type != DEFINITION ||
      ((TraceOn | n->traced) & (1 | FILE_UNCHECKED)) != 0) {
    ApplyDefinition(x, s->src);
    return;
  }
  CurrentFun = n;
  TraceLevel++;
  Step *root = &BodyAt(n->body)->steps[0];
  root->run(x, root);
  TraceLevel--;
  if (x->tag == BOTTOM) TraceLine(s->src, x, "EXIT>  ");
}

// A primitive's node (its code never changes), outside any trace: its
// handler is called here, as ApplyDefinition would call it.
static void PrimStep(Object *x, Step *s) {
  if (!Enter(x)) return;
  NodePtr n = s->src->node;
  if (((TraceOn | n->traced) & 1) != 0 || n->type != DEFINITION) {
    ApplyDefinition(x, s->src);
    return;
  }
  CallUntracedPrim(x, s->src, s->prim);
}

// The step of a node: a primitive's or a definition's. False for anything
// else.
static bool NodeRunner(Step *s) {
  if (PrimNodeOf(s->src) != nullptr) {
    s->run = PrimStep;
    s->prim = CodeOf(s->src->node->def.code).prim;
  } else if (s->src->tag == NODE) {
    s->run = NodeStep;
  } else {
    return false;
  }
  return true;
}

// Anything else is applied as its list form; a path that this resolved to
// a node is a node from now on.
static void ListStep(Object *x, Step *s) {
  Apply(x, s->src);
  NodeRunner(s);
}

// A form's entry and exit lines, around its work.
template <void (*Work)(Object *, Step *)> static void FormStep(Object *x, Step *s) {
  if (!Enter(x)) return;
  if (TraceOn == 1) TraceLine(s->src, x, "ENTER> ");
  TraceLevel++;
  Work(x, s);
  TraceLevel--;
  if (TraceOn == 1 || x->tag == BOTTOM) TraceLine(s->src, x, "EXIT>  ");
}

static void HandlerWork(Object *x, Step *s) { s->form(x, Params(s)); }

static void PlanCompose(Step *s);
static void PlanConstruct(Step *s);
static void PlanPredicate(Step *s);
static void PlanEach(Step *s);

// A part of a construction applied to x, into the empty part: read where it
// only reads, else applied to a copy of x.
static void RunPart(Object *part, Object *x, Step *f) {
  if (f->direct && ReadPartTo(part, x, f->part)) return;
  DupObject(part, x);
  f->run(part, f);
}

// The last part, which gets x itself.
static void RunLastPart(Object *x, Step *f) {
  if (!f->direct || !ReadPartInPlace(x, f->part)) f->run(x, f);
}

// `[f, g] | op` outside any trace, op a primitive: the construction runs as
// its step does, but into two objects, and where op takes two numbers the
// pair is never built. Else the pair is built from them and op applied to
// it. False, x untouched, where the forms have to be applied.
static bool PairApply(Object *x, Step *c) {
  Step *op = c + 1;
  NodePtr n = op->src->node;
  if ((TraceOn | StopFlag | SysFault | (n->traced & 1)) != 0) return false;
  // The construction's own entry, as ConstructWork's would be.
  if (c->unsettled) PlanConstruct(c);
  ApplyCount++;
  TraceLevel++;
  Object a{};
  Object b{};
  // x waits in b for the first part, and the second part gets it.
  MoveObject(&b, x);
  RunPart(&a, &b, &c->kids[0]);
  if (a.tag != BOTTOM) RunLastPart(&b, &c->kids[1]);
  TraceLevel--;
  if (a.tag == BOTTOM || b.tag == BOTTOM) {
    ResetTag(&a, BOTTOM);
    ResetTag(&b, BOTTOM);
    ResetTag(x, BOTTOM);
    TraceLine(c->src, x, "EXIT>  ");
    return true;
  }
  if ((StopFlag | SysFault) == 0 && ComputePair(c->apply_op, &a, &b, x)) {
    ApplyCount++;
    CurrentFun = n;
    return true;
  }
  ListPtr pair = NewCells(2);
  if (SysFault) {
    ResetTag(&a, BOTTOM);
    ResetTag(&b, BOTTOM);
    ResetTag(x, BOTTOM);
    return true;
  }
  pair->val.refs = 0;
  pair->val.tag = BOTTOM;
  MoveObject(&pair->val, &a);
  pair->next->val.refs = 0;
  pair->next->val.tag = BOTTOM;
  MoveObject(&pair->next->val, &b);
  ResetTag(x, LIST);
  x->list = pair;
  op->run(x, op);
  return true;
}

static void ComposeWork(Object *x, Step *s) {
  if (s->unsettled) PlanCompose(s);
  Step *end = s->kids + s->count;
  for (Step *k = s->kids; k < end && x->tag != BOTTOM; k++) {
    switch (k->next) {
    case NEXT_NONE: break;
    case NEXT_PAIR:
      if (RunPair(k->plan, x, x)) {
        k++;
        continue;
      }
      break;
    case NEXT_APPLY:
      if (PairApply(x, k)) {
        k++;
        continue;
      }
      break;
    case NEXT_DIST:
      if (FilterDist(x, k->dist)) {
        k += 2;
        continue;
      }
      break;
    case NEXT_FOLD:
      if (TransFold(x, k->src, k[1].src, k[2].src)) {
        k += 2;
        continue;
      }
      [[fallthrough]];
    case NEXT_EACH:
      if (TransEach(x, k->src, k[1].src)) {
        k++;
        continue;
      }
      break;
    }
    k->run(x, k);
  }
}

// As the construct form: x's value waits in the last result cell, read from
// there by every part before the last, and given to the last part itself.
static void ConstructWork(Object *x, Step *s) {
  if (s->unsettled) PlanConstruct(s);
  if (!ConstructCells(x, s->count)) return;
  Step *k = s->kids;
  for (ListPtr c = x->list; c != nullptr; c = c->next, k++) {
    if (c->next != nullptr) {
      c->val.refs = 0;
      c->val.tag = BOTTOM;
      RunPart(&c->val, &LastCell(c)->val, k);
    } else {
      RunLastPart(&c->val, k);
    }
    if (c->val.tag == BOTTOM) {
      ResetTag(x, BOTTOM);
      return;
    }
  }
}

// The predicate (kids[0]) applied to x: 0 or 1, or -1 after the report of
// a result that is no boolean.
static int Truth(const Object *x, Step *s, int row) {
  if (s->pair_predicate) {
    int truth = RunPairTest(s->plan, x);
    if (truth >= 0) {
      ApplyCount++; // the composition the pair stands in
      return truth;
    }
  }
  Object t{};
  if (s->pair_predicate && RunPair(s->plan, x, &t)) {
    ApplyCount++;
  } else {
    DupObject(&t, x);
    s->kids->run(&t, s->kids);
  }
  if (t.tag != BOOLEAN) {
    FormError(&t, "non-boolean predicate", row, Params(s));
    return -1;
  }
  return t.b != 0;
}

static void IfWork(Object *x, Step *s) {
  if (s->unsettled) PlanPredicate(s);
  int truth = Truth(x, s, ROW_IF);
  if (truth < 0) {
    ResetTag(x, BOTTOM);
    return;
  }
  Step *branch = &s->kids[truth ? 1 : 2];
  branch->run(x, branch);
}

static void WhileWork(Object *x, Step *s) {
  if (s->unsettled) PlanPredicate(s);
  while (x->tag != BOTTOM) {
    int truth = Truth(x, s, ROW_WHILE);
    if (truth < 0) ResetTag(x, BOTTOM);
    if (truth <= 0) return;
    s->kids[1].run(x, &s->kids[1]);
  }
}

static void EachWork(Object *x, Step *s) {
  if (x->tag != LIST) {
    FormError(x, "not a sequence", ROW_EACH, Params(s));
    return;
  }
  UnshareTop(&x->list);
  if (SysFault) return;
  Step *g = s->kids;
  for (ListPtr c = x->list; c != nullptr; c = c->next) {
    if (g->direct) {
      if (!ReadPartInPlace(&c->val, g->part)) g->run(&c->val, g);
    } else {
      // An operator's path is resolved by its first application, so the
      // operator is looked for at each element that EachPair left.
      if (g->src->tag == NODE && (c = EachPair(c, g->src)) == nullptr) return;
      g->run(&c->val, g);
    }
    if (c->val.tag == BOTTOM) {
      ResetTag(x, BOTTOM);
      return;
    }
  }
}

// ---- plans --------------------------------------------------------------------
// Whether a later look may find `[p, q] | op` where this one did not.
static bool PairMayAppear(const Object *construct, const Object *op) {
  if (FormNodeOf(construct) != FormTable[ROW_CONSTRUCT].node) return false;
  ListPtr parts = construct->list->next;
  if (parts == nullptr || parts->next == nullptr || parts->next->next != nullptr) return false;
  return IsPath(op) || IsPath(&parts->val) || IsPath(&parts->next->val);
}

// The same for `distl | FILTER p END | ...`: distl and the operators in p
// may still be paths.
static bool DistMayAppear(const Object *dist, const Object *filter) {
  if (FormNodeOf(filter) != FormTable[ROW_FILTER].node || filter->list->next == nullptr)
    return false;
  if (IsPath(dist)) return true;
  const Object *p = &filter->list->next->val;
  if (IsPath(p)) return true;
  ListPtr first = ComposedTwo(p);
  return first != nullptr && PairMayAppear(&first->val, &first->next->val);
}

static void PlanCompose(Step *s) {
  s->unsettled = false;
  for (int32_t k = 0; k + 1 < s->count; k++) {
    Step *f = &s->kids[k];
    bool third = k + 2 < s->count;
    PairPlan plan;
    NodePtr op = PrimNodeOf(f[1].src);
    PairOp fn = op != nullptr ? PairOpOf(op->def.code) : PairOp{};
    f->next = NEXT_NONE;
    if (PairShape(f->src, f[1].src, &plan)) {
      f->next = NEXT_PAIR;
      f->plan = plan;
    } else if (fn.kind != PAIR_OTHER && f->run == FormStep<ConstructWork> && f->count == 2) {
      f->next = NEXT_APPLY;
      f->apply_op = fn;
    } else if (third && FilterDistShape(f->src, f[1].src, f[2].src, &f->dist)) {
      f->next = NEXT_DIST;
    } else if (FormNodeOf(f[1].src) == FormTable[ROW_EACH].node) {
      f->next = third && FormNodeOf(f[2].src) == FormTable[ROW_INSERT].node ? NEXT_FOLD : NEXT_EACH;
    }
    if (((f->next == NEXT_NONE || f->next == NEXT_APPLY) && PairMayAppear(f->src, f[1].src)) ||
        (f->next == NEXT_NONE && third && DistMayAppear(f->src, f[1].src)))
      s->unsettled = true;
  }
}

static void PlanConstruct(Step *s) {
  s->unsettled = false;
  for (int32_t k = 0; k < s->count; k++) {
    Step *f = &s->kids[k];
    f->direct = PartShape(f->src, &f->part);
    if (IsPath(f->src)) s->unsettled = true;
  }
}

// The predicate `[p, q] | op`, as the conditional and the loop read it.
static void PlanPredicate(Step *s) {
  s->unsettled = false;
  s->pair_predicate = false;
  ListPtr first = ComposedTwo(s->kids->src);
  if (first == nullptr) return;
  PairPlan plan;
  s->pair_predicate = PairShape(&first->val, &first->next->val, &plan);
  if (s->pair_predicate) s->plan = plan;
  if (!s->pair_predicate && PairMayAppear(&first->val, &first->next->val)) s->unsettled = true;
}

// Only a selector or a constant is read straight from each element.
static void PlanEach(Step *s) {
  Step *g = s->kids;
  g->direct = FormNodeOf(g->src) != nullptr && PartShape(g->src, &g->part);
}

// ---- compiling ------------------------------------------------------------------
// The forms with steps of their own: their parameters are compiled too.
struct FormRule {
  int row;
  StepRun run;
  void (*plan)(Step *s);
};

static const FormRule FORM_RULES[] = {
    {ROW_COMPOSE, FormStep<ComposeWork>, PlanCompose},
    {ROW_CONSTRUCT, FormStep<ConstructWork>, PlanConstruct},
    {ROW_IF, FormStep<IfWork>, PlanPredicate},
    {ROW_WHILE, FormStep<WhileWork>, PlanPredicate},
    {ROW_EACH, FormStep<EachWork>, PlanEach},
};

// The form node of f where Apply would run its handler at once: a form of
// the table with the parameters its handler reads. Null for anything else.
static NodePtr ValidForm(const Object *f, int *row) {
  NodePtr n = FormNodeOf(f);
  if (n == nullptr) return nullptr;
  *row = FindFormRow(n);
  if (*row < 0) return nullptr;
  int8_t want = FormTable[*row].params;
  if (want >= 0 && *row != ROW_XDEF && ListLen(f->list->next) != want) return nullptr;
  return n;
}

static const FormRule *RuleFor(const Object *f, int depth) {
  int row;
  if (depth >= COMPILE_DEPTH || ValidForm(f, &row) == nullptr) return nullptr;
  for (const FormRule &rule : FORM_RULES)
    if (rule.row == row) return &rule;
  return nullptr;
}

static size_t CountSteps(const Object *f, int depth) {
  size_t n = 1;
  if (RuleFor(f, depth) != nullptr)
    for (ListPtr c = f->list->next; c != nullptr; c = c->next)
      n += CountSteps(&c->val, depth + 1);
  return n;
}

// Fills the step for f; its parameters' steps go at the end of the body.
static void Build(Body *body, Step *s, Object *f, int depth) {
  *s = Step{};
  s->src = f;
  int row;
  const FormRule *rule = RuleFor(f, depth);
  if (rule != nullptr) {
    s->run = rule->run;
    s->count = ListLen(f->list->next);
    size_t first = body->steps.size();
    body->steps.resize(first + size_t(s->count));
    s->kids = &body->steps[first];
    Step *k = s->kids;
    for (ListPtr c = f->list->next; c != nullptr; c = c->next, k++)
      Build(body, k, &c->val, depth + 1);
    rule->plan(s);
    return;
  }
  if (NodeRunner(s)) return;
  if (depth < COMPILE_DEPTH && ValidForm(f, &row) != nullptr) {
    s->run = FormStep<HandlerWork>;
    s->form = FormTable[row].handler;
  } else {
    s->run = ListStep;
  }
}

static Body *Compile(NodePtr n) {
  Body *body = new Body;
  // Every step is in place before the first is filled: kids point into it.
  body->steps.reserve(CountSteps(&n->def, 0));
  body->steps.resize(1);
  Build(body, &body->steps[0], &n->def, 0);
  uint32_t slot;
  if (!FreeSlots.empty()) {
    slot = FreeSlots.back();
    FreeSlots.pop_back();
    Bodies[slot].reset(body);
  } else {
    slot = uint32_t(Bodies.size());
    Bodies.emplace_back(body);
  }
  n->body = slot;
  return body;
}

void ApplyCompiled(Object *x, Object *f) {
  Body body;
  body.steps.reserve(CountSteps(f, 0));
  body.steps.resize(1);
  Build(&body, &body.steps[0], f, 0);
  body.steps[0].run(x, &body.steps[0]);
}

void RunBody(Object *x, NodePtr n) {
  Body *body = n->body != 0 ? BodyAt(n->body) : Compile(n);
  Step *root = &body->steps[0];
  root->run(x, root);
}

void DropBody(NodePtr n) {
  if (n->body == 0) return;
  Bodies[n->body].reset();
  FreeSlots.push_back(n->body);
  n->body = 0;
}
