// The compiler: every function expression becomes a body of instructions
// before it runs. A definition's body is compiled at its first application
// and kept until the definition changes (DropBody); a command's expression
// and a function given to apply are compiled for their one application.
// The list form stays the definition: trace lines, reports and `def` print
// and read it, and each instruction points at the part it stands for.
#include "eval/code.h"
#include "lang/lang.h"
#include "names/names.h"

// Nesting deeper than this is compiled when it first runs (I_SUB), so that
// compiling keeps to a small native stack however deep a body nests.
static constexpr int COMPILE_DEPTH = 2000;

// True when the list has exactly n cells.
static bool HasCells(ListPtr list, int n) {
  for (; list != nullptr && n > 0; list = list->next)
    n--;
  return list == nullptr && n == 0;
}

int FormRowOf(const Object *f) {
  if (f->tag != LIST || f->list == nullptr || f->list->val.tag != NODE) return -1;
  NodePtr n = f->list->val.node;
  if (n->type != DEFINITION || n->def.tag != CODE) return -1;
  return CodeOf(n->def.code).form;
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

static ListPtr LastParam(ListPtr c) {
  while (c->next != nullptr)
    c = c->next;
  return c;
}

struct Compiler {
  Body *body;

  int32_t Here() const { return int32_t(body->code.size()); }
  int32_t Emit(uint8_t op, Object *src, int32_t k = 0, uint8_t row = 0) {
    Instr in{op, row, COPY_PLAIN, k, 0, 0, src, {nullptr}};
    body->code.push_back(in);
    return Here() - 1;
  }
  Instr &At(int32_t at) { return body->code[size_t(at)]; }
  int32_t Fast(Plan *plan) {
    body->plans.push_back(plan);
    int32_t at = Emit(I_FAST, nullptr);
    At(at).plan = plan;
    return at;
  }
  // A construction compiled with a PairOpPlan, whose I_CONS_MAKE goes on
  // after the op's instruction: the composition sets that target.
  Plan *pair_op = nullptr;
  int32_t pair_make = -1;
  // A predicate's I_FAST_TEST, where it has a plan; -1 otherwise.
  int32_t FastTest(Object *p) {
    Plan *plan = FastPaths ? TestPlan(p) : nullptr;
    if (plan == nullptr) return -1;
    int32_t at = Fast(plan);
    At(at).op = I_FAST_TEST;
    return at;
  }
  void Expr(Object *f, int depth);
  void General(Object *f, int depth);
  void Form(Object *f, int row, int depth);
  void BottomCheck(Object *f, int32_t enter, bool fall_only, std::vector<int32_t> *to_leave,
                   std::vector<int32_t> *enter_bottom);
};

void Compiler::Expr(Object *f, int depth) {
  if (depth >= COMPILE_DEPTH) {
    Emit(I_SUB, f);
    return;
  }
  Plan *part = FastPaths ? PartPlan(f) : nullptr;
  if (part != nullptr) {
    int32_t fast = Fast(part);
    General(f, depth);
    At(fast).a = Here();
    return;
  }
  General(f, depth);
}

void Compiler::General(Object *f, int depth) {
  switch (f->tag) {
  case NODE: Emit(I_CALL, f); return;
  case STRING: Emit(I_VAR, f); return;
  case LIST: break;
  default: Emit(I_NOTFUN, f); return;
  }
  ListPtr head = f->list;
  if (head != nullptr && head->val.tag == NODE) {
    Form(f, FormRowOf(f), depth);
    return;
  }
  if (head == nullptr || head->val.tag != STRING) {
    Emit(I_ILLEGAL, f);
    return;
  }
  // Any other path waits for its run.
  ResolveIfExisting(f);
  Emit(f->tag == NODE ? I_CALL : I_PATH, f);
}

void ResolveIfExisting(Object *f) {
  if (f->tag != LIST || f->list == nullptr || f->list->val.tag != STRING) return;
  NodePtr n = ExistingNode(f);
  if (n != nullptr && n->type == DEFINITION) ResolvePathObject(f, DEFINITION);
}

// Each form runs between its I_ENTER and I_LEAVE; a break or fault at the
// entry skips to the instruction after the I_LEAVE.
void Compiler::Form(Object *f, int row, int depth) {
  Plan *pair_op = this->pair_op; // this form's own, not its parameters'
  this->pair_op = nullptr;
  // A construction's I_CONS_BEGIN makes its entry itself.
  int32_t enter = row == ROW_CONSTRUCT ? -1 : Emit(I_ENTER, f, 0, uint8_t(row));
  int32_t begin = -1;
  ListPtr params = Params(f);
  int32_t want = row >= 0 ? FormTable[row].params : -1;
  std::vector<int32_t> to_leave;     // jumps to the I_LEAVE
  std::vector<int32_t> enter_bottom; // I_ENTERs whose b goes there too
  int32_t while_test = -1;           // a loop's test, false to the I_LEAVE too
  int32_t while_fast = -1;           // and its fast test
  if (row < 0) {
    Emit(I_NOFORM, f);
  } else if (want >= 0 && row != ROW_XDEF && !HasCells(params, want)) {
    Emit(I_BADPARAMS, f);
  } else {
    Plan *plan = FastPaths && (row == ROW_EACH || row == ROW_INSERT) ? FormPlan(f, row) : nullptr;
    int32_t fast = plan != nullptr ? Fast(plan) : -1;
    if (fast >= 0) to_leave.push_back(fast);
    switch (row) {
    case ROW_CONSTANT: Emit(I_CONSTANT, f); break;
    case ROW_SELECT: Emit(I_SELECT, f); break;
    case ROW_OUT: Emit(I_OUT, f); break;
    case ROW_COMPOSE: {
      // A chain's I_FAST goes in front of its first kid and, done, on after
      // its last: ends[k] lists those that go on after kid k.
      int32_t n = ListLen(params);
      std::vector<std::vector<int32_t>> ends(static_cast<size_t>(n));
      int32_t k = 0;
      for (ListPtr c = params; c != nullptr; c = c->next, k++) {
        int covers;
        Plan *chain = FastPaths ? ChainPlan(c, &covers) : nullptr;
        if (chain != nullptr) ends[size_t(k + covers - 1)].push_back(Fast(chain));
        BottomCheck(f, enter, k == 0 || ends[size_t(k - 1)].empty(), &to_leave, &enter_bottom);
        Plan *pair = FastPaths ? PairOpPlan(c) : nullptr;
        if (pair != nullptr) {
          body->plans.push_back(pair);
          this->pair_op = pair;
          ends[size_t(k + 1)].push_back(-1); // the construction's I_CONS_MAKE
        }
        Expr(&c->val, depth + 1);
        this->pair_op = nullptr;
        for (int32_t at : ends[size_t(k)]) {
          if (at >= 0)
            At(at).a = Here();
          else
            At(pair_make).b = Here();
        }
      }
      break;
    }
    case ROW_CONSTRUCT: {
      int32_t n = ListLen(params);
      begin = Emit(I_CONS_BEGIN, f, n);
      to_leave.push_back(begin);
      At(begin).plan = pair_op;
      int32_t k = 0;
      for (ListPtr c = params; c != nullptr; c = c->next, k++) {
        if (c->next == nullptr) break;
        Expr(&c->val, depth + 1);
        int32_t next = Emit(I_CONS_NEXT, f, k);
        to_leave.push_back(next);
        At(next).b = k + 2 < n; // a copy for the next part, which is not the last
      }
      if (n > 0) Expr(&LastParam(params)->val, depth + 1);
      int32_t make = Emit(I_CONS_MAKE, f, n);
      to_leave.push_back(make);
      At(make).plan = pair_op;
      if (pair_op != nullptr) pair_make = make;
      break;
    }
    case ROW_EACH:
    case ROW_FILTER: {
      to_leave.push_back(Emit(row == ROW_EACH ? I_EACH_BEGIN : I_FILTER_BEGIN, f));
      int32_t loop = Here();
      if (fast >= 0) At(fast).b = loop;
      Expr(&params->val, depth + 1);
      int32_t next = Emit(row == ROW_EACH ? I_EACH_NEXT : I_FILTER_NEXT, f);
      At(next).b = loop;
      to_leave.push_back(next);
      break;
    }
    case ROW_INSERT: {
      to_leave.push_back(Emit(I_INSERT_BEGIN, f));
      int32_t loop = Here();
      if (fast >= 0) At(fast).b = loop;
      Expr(&params->val, depth + 1);
      int32_t next = Emit(I_INSERT_NEXT, f);
      At(next).b = loop;
      to_leave.push_back(next);
      break;
    }
    case ROW_IF: {
      int32_t fast = FastTest(&params->val);
      Emit(I_COPY, f);
      Expr(&params->val, depth + 1);
      int32_t test = Emit(I_TEST, f, 0, ROW_IF);
      to_leave.push_back(test);
      Expr(&params->next->val, depth + 1);
      to_leave.push_back(Emit(I_JUMP, f));
      At(test).b = Here(); // false: the ELSE branch
      if (fast >= 0) {
        At(fast).a = test + 1;
        At(fast).b = Here();
      }
      Expr(&params->next->next->val, depth + 1);
      break;
    }
    case ROW_WHILE: {
      int32_t loop = Here();
      to_leave.push_back(Emit(I_IFBOTTOM, f));
      while_fast = FastTest(&params->val);
      Emit(I_COPY, f);
      Expr(&params->val, depth + 1);
      while_test = Emit(I_TEST, f, 0, ROW_WHILE);
      to_leave.push_back(while_test);
      if (while_fast >= 0) At(while_fast).a = while_test + 1;
      Expr(&params->next->val, depth + 1);
      At(Emit(I_JUMP, f)).a = loop;
      break;
    }
    case ROW_XDEF: {
      if (!HasCells(params, 3)) {
        Emit(I_BADXDEF, f);
        break;
      }
      Object *g = &params->next->val;
      int32_t by_id = FastPaths && IsId(g) ? Emit(I_XDEF_ID, f) : -1;
      Emit(I_COPY, f);
      Expr(g, depth + 1);
      int32_t bind = Emit(I_XDEF_BIND, f);
      if (by_id >= 0) At(by_id).a = bind + 1;
      Expr(&params->next->next->val, depth + 1);
      At(bind).a = Emit(I_XDEF_END, f);
      if (by_id >= 0) At(by_id).b = At(bind).a;
      break;
    }
    }
  }
  int32_t leave = Emit(I_LEAVE, f);
  for (int32_t at : to_leave)
    At(at).a = leave;
  if (while_test >= 0) At(while_test).b = leave;
  if (while_fast >= 0) At(while_fast).b = leave;
  for (int32_t at : enter_bottom)
    At(at).b = leave;
  if (enter >= 0) At(enter).a = leave + 1;
  if (begin >= 0) At(begin).b = leave + 1;
}

// A composition stops at a bottom: before each kid, x is checked. Where
// nothing jumps to the check, the instruction just before makes it itself:
// the form's I_ENTER, or an application whose bottom result it sees anyway.
void Compiler::BottomCheck(Object *f, int32_t enter, bool fall_only, std::vector<int32_t> *to_leave,
                           std::vector<int32_t> *enter_bottom) {
  int32_t last = Here() - 1;
  if (fall_only && last == enter) {
    enter_bottom->push_back(enter);
    return;
  }
  if (fall_only && last > enter && ChecksBottom(At(last).op)) {
    to_leave->push_back(last);
    return;
  }
  to_leave->push_back(Emit(I_IFBOTTOM, f));
}

// The jumps of these instructions: a, and b too where it is one.
static bool JumpsA(uint8_t op) {
  switch (op) {
  case I_CALL:
  case I_PATH:
  case I_VAR:
  case I_LEAVE:
  case I_ENTER:
  case I_IFBOTTOM:
  case I_JUMP:
  case I_TEST:
  case I_CONS_BEGIN:
  case I_CONS_NEXT:
  case I_CONS_MAKE:
  case I_EACH_BEGIN:
  case I_EACH_NEXT:
  case I_FILTER_BEGIN:
  case I_FILTER_NEXT:
  case I_INSERT_BEGIN:
  case I_INSERT_NEXT:
  case I_XDEF_BIND:
  case I_XDEF_ID:
  case I_FAST:
  case I_FAST_TEST: return true;
  default: return false;
  }
}
static bool JumpsB(uint8_t op) {
  return op == I_TEST || op == I_EACH_NEXT || op == I_FILTER_NEXT || op == I_INSERT_NEXT ||
         op == I_FAST || op == I_CONS_MAKE || op == I_FAST_TEST || op == I_ENTER ||
         op == I_CONS_BEGIN || op == I_XDEF_ID;
}

// The code that reads the copy of x that in pushes; null where it pushes none.
static Instr *CopyTarget(Instr &in) {
  switch (in.op) {
  case I_COPY:
  case I_FILTER_BEGIN: return &in + 1;
  case I_CONS_BEGIN: return in.k >= 2 ? &in + 1 : nullptr;
  case I_CONS_NEXT: return in.b != 0 ? &in + 1 : nullptr;
  case I_FILTER_NEXT: return &in + in.b;
  default: return nullptr;
  }
}

static uint8_t CopyUseOf(Instr *to) {
  if (to->op == I_FAST && RunsOnCopy(to->plan)) return COPY_FAST;
  if (to->op == I_ENTER && to->row == ROW_COMPOSE && to[1].op == I_FAST && RunsOnCopy(to[1].plan))
    return COPY_COMPOSE_FAST;
  if (to->op == I_CALL && IsId(to->src)) return COPY_ID;
  return to->op == I_VAR ? COPY_VAR : COPY_PLAIN;
}

Body *CompileBody(Object *f) {
  Compiler c{new Body};
  c.Expr(f, 0);
  c.Emit(I_RET, f);
  // A form's entry after a break skips its exit with x bottom; where the
  // exit makes the check that follows it, the entry goes where it leads.
  for (Instr &in : c.body->code) {
    int32_t *skip = in.op == I_ENTER ? &in.a : in.op == I_CONS_BEGIN ? &in.b : nullptr;
    if (skip == nullptr) continue;
    const Instr &leave = c.At(*skip - 1);
    if (leave.op == I_LEAVE && leave.a != 0) *skip = leave.a;
  }
  // The targets were indices; the machine jumps from where it is.
  for (int32_t at = 0; at < c.Here(); at++) {
    Instr &in = c.At(at);
    // An optional jump is 0 where there is none; no target is ever 0.
    if (JumpsA(in.op) && in.a != 0) in.a -= at;
    if (JumpsB(in.op) && in.b != 0) in.b -= at;
  }
  for (Instr &in : c.body->code)
    if (Instr *to = CopyTarget(in); to != nullptr) in.copy = CopyUseOf(to);
  return c.body;
}

Body *SubBody(Instr *sub) {
  if (sub->sub == nullptr) sub->sub = CompileBody(sub->src);
  return sub->sub;
}

void FreeBody(Body *body) {
  if (body == nullptr) return;
  for (Instr &in : body->code)
    if (in.op == I_SUB) FreeBody(in.sub);
  for (Plan *plan : body->plans)
    FreePlan(plan);
  delete body;
}

// ---- definitions' bodies ----------------------------------------------------
BodyTable Bodies;

BodyTable::~BodyTable() {
  for (Body *body : slots)
    FreeBody(body);
}
static std::vector<uint32_t> FreeSlots;
// Bodies given up while the machine runs: their code may be on its stack,
// so they are freed once it stops.
static std::vector<Body *> Retired;

Body *CompileDefinition(NodePtr n) {
  std::vector<Body *> &slots = Bodies.slots;
  if (slots.empty()) slots.push_back(nullptr);
  Body *body = CompileBody(&n->def);
  uint32_t slot;
  if (!FreeSlots.empty()) {
    slot = FreeSlots.back();
    FreeSlots.pop_back();
    slots[slot] = body;
  } else {
    slot = uint32_t(slots.size());
    slots.push_back(body);
  }
  n->body = slot;
  return body;
}

void DropBody(NodePtr n) {
  if (n->body == 0) return;
  Body *body = Bodies.slots[n->body];
  Bodies.slots[n->body] = nullptr;
  if (MachineDepth > 0)
    Retired.push_back(body);
  else
    FreeBody(body);
  FreeSlots.push_back(n->body);
  n->body = 0;
}

void FreeRetiredBodies() {
  for (Body *body : Retired)
    FreeBody(body);
  Retired.clear();
}
