// The machine: runs compiled bodies on a stack of its own. Pending
// applications live on two stacks in memory that it manages, not in native
// frames: the value stack, whose top is the argument-and-result object x of
// the running application, and the frame stack, which holds the returns of
// definition calls and the cursors of the forms that walk a sequence. So a
// recursion is as deep as memory allows, the same in the console and in
// the page, and what every application pays is paid here, in one place:
// the count, the break and fault word, the trace lines and the limit.
#include <cstdlib>
#include <cstring>
#include <utility>

#include "eval/code.h"
#include "lang/lang.h"
#include "names/names.h"
#include "prims/prims.h"

bool OverflowEndsCommand = false;
bool FastPaths = true;
int MachineDepth = 0;

enum FrameKind : uint32_t {
  K_TOP,    // a run's first frame
  K_NODE,   // a definition's body: a is the return address
  K_SUB,    // a nested part's body: a is the return address
  K_APPLY,  // apply's function: a is the return address, b its body
  K_EACH,   // a is the cell whose element is out on the value stack
  K_FILTER, // a the cell tested, b the cell before it kept (or null)
  K_INSERT, // a the cells not yet folded
  K_XDEF,   // a the bindings before the match
};

// flags: the TraceOn of the caller, for K_NODE and K_APPLY; whether FILTER
// filters in place, for K_FILTER.
struct Frame {
  uintptr_t a;
  uintptr_t b;
  uint32_t kind;
  uint32_t flags;
};

// Vals[0] is never used, so that an empty stack has a top of 0.
static Object *Vals = nullptr;
static Object *Sp = nullptr;     // x, the top: Vals itself while the stack is empty
static Object *ValEnd = nullptr; // the last slot there is room for
static size_t ValCap = 0;
static Frame *Frames = nullptr;
static size_t FrameTop = 0;
static size_t FrameCap = 0;
static constexpr size_t FIRST_CAP = 1024;

size_t EvalStackLimit() {
  uint64_t quarter = MemoryBudget() / 4;
  uint64_t low = uint64_t(64) << 20, high = uint64_t(256) << 20;
  return size_t(quarter < low ? low : quarter > high ? high : quarter);
}

// Set by the outermost run.
static size_t Limit = 0;

// The stack's block with its room doubled, within what the limit leaves it
// beside the other stack; null when there is none.
template <typename T> static T *Grown(T *stack, size_t *cap) {
  size_t other = ValCap * sizeof(Object) + FrameCap * sizeof(Frame) - *cap * sizeof(T);
  size_t most = Limit > other ? (Limit - other) / sizeof(T) : 0;
  size_t room = *cap == 0 ? FIRST_CAP : *cap * 2;
  if (room > most) room = most;
  if (room <= *cap + 1) return nullptr;
  T *grown = (T *)realloc(stack, room * sizeof(T));
  if (grown != nullptr) *cap = room;
  return grown;
}

// The value stack's room doubled, the top kept at its place in it.
__attribute__((noinline)) static bool GrowVals() {
  size_t top = size_t(Sp - Vals);
  Object *grown = Grown(Vals, &ValCap);
  if (grown == nullptr) return false;
  Vals = grown;
  Sp = Vals + top;
  ValEnd = Vals + ValCap - 1;
  return true;
}

// A new BOTTOM on top of the value stack; false at the limit. Pointers into
// the value stack do not survive it.
static inline bool PushVal() {
  if (Sp >= ValEnd && !GrowVals()) return false;
  Object *v = ++Sp;
  v->refs = 0;
  v->tag = BOTTOM;
  return true;
}

static inline bool PushFrame(uint32_t kind, uintptr_t a, uintptr_t b = 0, uint32_t flags = 0) {
  if (FrameTop + 1 >= FrameCap) {
    Frame *grown = Grown(Frames, &FrameCap);
    if (grown == nullptr) return false;
    Frames = grown;
  }
  Frames[++FrameTop] = Frame{a, b, kind, flags};
  return true;
}

// A big stack is given back once the outermost run is done.
static void ShrinkStacks() {
  if (ValCap * sizeof(Object) + FrameCap * sizeof(Frame) <= (size_t(1) << 20)) return;
  free(Vals);
  free(Frames);
  Vals = Sp = ValEnd = nullptr;
  Frames = nullptr;
  ValCap = FrameCap = 0;
}

// ---- the bookkeeping of an application ---------------------------------------
// Every application is counted, and yields bottom at once while a break or
// an exhausted store is pending.
static inline bool Enter(Object *x) {
  ApplyCount++;
  if ((StopFlag | SysFault) != 0) {
    ResetTag(x, BOTTOM);
    return false;
  }
  return true;
}

// A node's entry: its own trace flag holds while it runs. Returns the
// caller's flag.
static inline int16_t EnterNode(Object *x, Object *f) {
  NodePtr n = f->node;
  CurrentFun = n;
  int16_t saved = TraceOn;
  TraceOn = n->traced & 1;
  if ((saved | TraceOn) != 0) TraceLine(f, x, "ENTER> ");
  TraceLevel++;
  return saved;
}

static inline void LeaveNode(Object *x, Object *f, int16_t saved) {
  TraceLevel--;
  if ((saved | TraceOn) != 0 || x->tag == BOTTOM) TraceLine(f, x, "EXIT>  ");
  TraceOn = saved;
}

// A form's entry and exit: counted at the entry, a trace line each while
// a trace runs, and the exit's too for a bottom result. The entry gives
// false (x bottom) while a break or fault is pending.
static inline bool EnterForm(Object *x, Object *f) {
  if (!Enter(x)) return false;
  if (TraceOn == 1) TraceLine(f, x, "ENTER> ");
  TraceLevel++;
  return true;
}

static inline void LeaveForm(Object *x, Object *f) {
  TraceLevel--;
  if (TraceOn == 1 || x->tag == BOTTOM) TraceLine(f, x, "EXIT>  ");
}

// id applied to x where it prints nothing: counted, its node the last one
// applied, x left as it is. False where it would print (a trace, or x
// bottom for its exit line) or a break or fault is pending.
static inline bool IdQuietly(const Object *x, NodePtr id) {
  if (!FastOk() || x->tag == BOTTOM) return false;
  ApplyCount++;
  CurrentFun = id;
  return true;
}

// top, which owns nothing, becomes a copy of src for the code at pc: the
// argument of a predicate, a filter's predicate, a pattern's f or a
// construction's part. Where that code reads the copy at once (use, the
// pushing instruction's CopyUse), it runs without it and pc moves past it:
// a part or pair's I_FAST puts what it leaves on top; a composition whose
// first kid is one makes its entry too, as I_ENTER makes it for a copy that
// is no bottom; a pattern variable puts its value there, counted as I_VAR
// counts it, where that is no bottom and the fast paths' guard holds; id is
// applied to the copy as I_CALL applies it where it prints nothing.
static inline void CopyFor(Object *top, const Object *src, Instr **pc, uint8_t use) {
  Instr *next = *pc;
  switch (use) {
  case COPY_FAST:
    if (!RunOnCopy(next->plan, src, top)) break;
    *pc = next + next->a;
    return;
  case COPY_COMPOSE_FAST:
    if (!RunOnCopy(next[1].plan, src, top)) break;
    // A break that came since RunOnCopy's guard makes top bottom here, as
    // the kid's own entry would have: the kids after it and the exit see it.
    EnterForm(top, next->src);
    *pc = next + 1 + next[1].a;
    return;
  case COPY_VAR: {
    const Object *value = FastOk() ? BoundValue(next->src) : nullptr;
    if (value == nullptr || value->tag == BOTTOM) break;
    ApplyCount++;
    DupObject(top, value);
    *pc = next + 1;
    return;
  }
  case COPY_ID:
    if (!IdQuietly(src, next->src->node)) break;
    DupObject(top, src);
    *pc = next + 1;
    return;
  }
  DupObject(top, src);
}

// CopyFor of x on a new top; false at the limit.
static inline bool PushCopyFor(Instr **pc, uint8_t use) {
  if (!PushVal()) return false;
  CopyFor(Sp, Sp - 1, pc, use);
  return true;
}

// ---- apply's function -------------------------------------------------------
struct PendingApply {
  Object *x;
  Object *arg;
  Object *f;
};
static PendingApply Pending{};

void ApplyThenTake(Object *x, Object *arg, Object *f) {
  if (MachineDepth > 0) {
    Pending = PendingApply{x, arg, f};
    return;
  }
  Apply(arg, f);
  AssignObject(x, arg);
}

// The apply primitive asked for its function: the function is compiled, a
// frame remembers where to go on and the caller's TraceOn, and its argument
// goes on top; PendingBody is where it starts. False at the limit.
static Instr *PendingBody = nullptr;

static bool StartApply(Instr *ret, int16_t saved) {
  PendingApply apply = Pending;
  Pending = PendingApply{};
  Body *body = CompileBody(apply.f);
  if (!PushFrame(K_APPLY, uintptr_t(ret), uintptr_t(body), uint32_t(saved))) {
    FreeBody(body);
    return false;
  }
  if (!PushVal()) return false;
  MoveObject(Sp, apply.arg);
  PendingBody = body->code.data();
  return true;
}

// ---- the run ----------------------------------------------------------------
// Past the limit, every pending application is given up: the frames' cells
// and bindings are released down to the run's first frame, and the values
// above its base.
static void Unwind(size_t frame_base, size_t val_base) {
  for (; FrameTop > frame_base; FrameTop--) {
    Frame &fr = Frames[FrameTop];
    if (fr.kind == K_XDEF) RestoreVarEnv((ListPtr)fr.a);
    if (fr.kind == K_INSERT) DropList((ListPtr)fr.a);
    if (fr.kind == K_APPLY) FreeBody((Body *)fr.b);
  }
  for (; Sp > Vals + val_base; Sp--)
    ResetTag(Sp, BOTTOM);
}

// A part gave bottom: the n values above the construction's cells go, and
// the construction is bottom.
static void ConstructFails(int32_t n) {
  for (; n > 0; n--)
    ResetTag(Sp--, BOTTOM);
  ResetTag(Sp, BOTTOM);
}

// The argument x matched no pattern: the report, and x is bottom.
static void PatternFails(Object *x, const Object *pattern) {
  if (ShouldReport(x)) {
    ReportScope report;
    PrintPattern(pattern);
    printf(": domain error\n");
    PrintObject(x);
    printf("\n");
  }
  ResetTag(x, BOTTOM);
}

// The loops of EACH and INSERT from a given cell on, as their first
// instructions start them and their fast paths hand them over: EACH's
// element c goes on top; the accumulator x becomes the pair of the first
// cell of rest and it. StartInsertLoop gives 0 where the store ran out and
// the form ends; both give -1 (false) at the stack's limit.
static bool StartEachLoop(ListPtr c) {
  if (!PushFrame(K_EACH, uintptr_t(c)) || !PushVal()) return false;
  MoveObject(Sp, &c->val);
  return true;
}

static int StartInsertLoop(Object *x, ListPtr rest) {
  if (!PushFrame(K_INSERT, 0)) {
    DropList(rest);
    return -1;
  }
  if (!InsertPair(x, &rest)) {
    FrameTop--;
    return 0;
  }
  Frames[FrameTop].a = uintptr_t(rest);
  return 1;
}

// Runs from pc until the run's K_TOP frame returns; false when the stack
// ran out first.
static bool Execute(Instr *pc) {
  // Each instruction's code ends in a jump of its own to the next one's,
  // which a processor predicts better than one jump that all of them share.
  static void *const Code[] = {
      &&L_I_CALL,         &&L_I_PATH,        &&L_I_VAR,       &&L_I_NOTFUN,       &&L_I_ILLEGAL,
      &&L_I_ENTER,        &&L_I_LEAVE,       &&L_I_SUB,       &&L_I_RET,          &&L_I_NOFORM,
      &&L_I_BADPARAMS,    &&L_I_CONSTANT,    &&L_I_SELECT,    &&L_I_OUT,          &&L_I_JUMP,
      &&L_I_IFBOTTOM,     &&L_I_COPY,        &&L_I_TEST,      &&L_I_CONS_BEGIN,   &&L_I_CONS_NEXT,
      &&L_I_CONS_MAKE,    &&L_I_EACH_BEGIN,  &&L_I_EACH_NEXT, &&L_I_FILTER_BEGIN, &&L_I_FILTER_NEXT,
      &&L_I_INSERT_BEGIN, &&L_I_INSERT_NEXT, &&L_I_BADXDEF,   &&L_I_XDEF_ID,      &&L_I_XDEF_BIND,
      &&L_I_XDEF_END,     &&L_I_FAST,        &&L_I_FAST_TEST,
  };
  static_assert(sizeof(Code) / sizeof(Code[0]) == I_FAST_TEST + 1, "a label per instruction");
  Instr *in;
  Object *x;
#define NEXT                                                                                       \
  do {                                                                                             \
    in = pc++;                                                                                     \
    x = Sp;                                                                                        \
    goto *Code[in->op];                                                                            \
  } while (0)
  NEXT;
  {
  L_I_PATH : {
    if (!Enter(x)) goto result;
    ResolvePathObject(in->src, DEFINITION);
    if (in->src->tag != NODE || in->src->node->type != DEFINITION) {
      DefError(nullptr, in->src, "not a definition");
      ResetTag(x, BOTTOM);
      goto result;
    }
    in->op = I_CALL; // resolved for good
    goto node;
  }
  L_I_CALL : {
    if (!Enter(x)) goto result;
    if (NodePtr n = in->src->node; (n->traced | TraceOn) == 0 && n->body != 0) {
      // A compiled definition, untraced and its file looked at, outside any
      // trace: EnterNode would print nothing and leave TraceOn 0.
      CurrentFun = n;
      TraceLevel++;
      if (!PushFrame(K_NODE, uintptr_t(pc))) return false;
      pc = Bodies.slots[n->body]->code.data();
      NEXT;
    }
    if (in->src->node->type != DEFINITION) {
      DefError(nullptr, in->src, "not a definition");
      ResetTag(x, BOTTOM);
      goto result;
    }
  node : {
    NodePtr n = in->src->node;
    // A definition's file, read in an earlier command, is looked at
    // once in this one, and read again where it has changed.
    if (n->traced & FILE_UNCHECKED) CheckDefinitionFile(n);
    // An untraced primitive outside any trace: EnterNode and LeaveNode
    // would print nothing and leave TraceOn as it is.
    if (((TraceOn | n->traced) & 1) == 0 && n->def.tag == CODE &&
        CodeOf(n->def.code).prim != nullptr) {
      CurrentFun = n;
      TraceLevel++;
      CodeOf(n->def.code).prim(x, n->def.code.param);
      if (Pending.f == nullptr) {
        TraceLevel--;
        if (x->tag != BOTTOM) NEXT;
        TraceLine(in->src, x, "EXIT>  ");
        goto result;
      }
      if (!StartApply(pc, 0)) return false;
      pc = PendingBody;
      NEXT;
    }
    int16_t saved = EnterNode(x, in->src);
    if (n->def.tag == CODE) {
      const CodeEntry &code = CodeOf(n->def.code);
      if (code.prim == nullptr) {
        // A form node reached by its path has no parameters to run on.
        DefError(nullptr, in->src, "Invalid function/form definition");
        ResetTag(x, BOTTOM);
        LeaveNode(x, in->src, saved);
        goto result;
      }
      code.prim(x, n->def.code.param);
      if (Pending.f == nullptr) {
        LeaveNode(x, in->src, saved);
        goto result;
      }
      if (!StartApply(pc, saved)) return false;
      pc = PendingBody;
      NEXT;
    }
    if (n->def.tag == BOTTOM) {
      LoadDefinition(nullptr, in->src);
      if (n->def.tag == BOTTOM) {
        if (!SysFault) {
          DefError(nullptr, in->src, "no source definition");
          ReportFileLookedFor(n);
        }
        ResetTag(x, BOTTOM);
        LeaveNode(x, in->src, saved);
        goto result;
      }
    }
    if (!PushFrame(K_NODE, uintptr_t(pc), 0, uint32_t(saved))) return false;
    pc = DefinitionBody(n)->code.data();
    NEXT;
  }
  }
  L_I_VAR : {
    if (Enter(x)) ApplyVariable(x, in->src);
  result:
    // the check of a bottom result that a composition makes (I_CALL's a)
    if (x->tag == BOTTOM && in->a != 0) pc = in + in->a;
    NEXT;
  }
  L_I_NOTFUN : {
    if (!Enter(x)) NEXT;
    DefError(nullptr, in->src, "Invalid function/form definition");
    ResetTag(x, BOTTOM);
    NEXT;
  }
  L_I_ILLEGAL : {
    if (Enter(x)) {
      ReportScope report;
      printf("INTERNAL ERROR in Apply: illegal P->Val = ");
      PrintObject(in->src);
      printf("\n");
    }
    NEXT;
  }
  L_I_ENTER : {
    if (!EnterForm(x, in->src)) {
      pc = in + in->a;
      NEXT;
    }
    if (x->tag == BOTTOM && in->b != 0) pc = in + in->b;
    NEXT;
  }
  L_I_LEAVE : {
    LeaveForm(x, in->src);
    if (x->tag == BOTTOM && in->a != 0) pc = in + in->a;
    NEXT;
  }
  L_I_SUB : {
    if (!PushFrame(K_SUB, uintptr_t(pc))) return false;
    pc = SubBody(in)->code.data();
    NEXT;
  }
  L_I_RET : {
    Frame fr = Frames[FrameTop--];
    switch (fr.kind) {
    case K_TOP: return true;
    case K_SUB: pc = (Instr *)fr.a; break;
    case K_NODE:
      pc = (Instr *)fr.a;
      LeaveNode(x, pc[-1].src, int16_t(fr.flags));
      if (x->tag == BOTTOM && pc[-1].a != 0) pc += pc[-1].a - 1;
      break;
    case K_APPLY: {
      // x is the function's result; the pair under it becomes it.
      pc = (Instr *)fr.a;
      FreeBody((Body *)fr.b);
      Object *pair = Sp - 1;
      MoveObject(pair, x);
      Sp--;
      LeaveNode(pair, pc[-1].src, int16_t(fr.flags));
      if (pair->tag == BOTTOM && pc[-1].a != 0) pc += pc[-1].a - 1;
      break;
    }
    }
    NEXT;
  }
  L_I_NOFORM : {
    DefError(nullptr, &in->src->list->val, "No compiled def for form");
    NEXT;
  }
  L_I_BADPARAMS : {
    DefError(nullptr, in->src, "wrong number of parameters");
    ResetTag(x, BOTTOM);
    NEXT;
  }
  L_I_CONSTANT : {
    ConstantWork(x, in->src);
    NEXT;
  }
  L_I_SELECT : {
    SelectWork(x, in->src);
    NEXT;
  }
  L_I_OUT : {
    OutWork(x, in->src);
    NEXT;
  }
  L_I_JUMP : {
    pc = in + in->a;
    NEXT;
  }
  L_I_IFBOTTOM : {
    if (x->tag == BOTTOM) pc = in + in->a;
    NEXT;
  }
  L_I_COPY : {
    if (!PushCopyFor(&pc, in->copy)) return false;
    NEXT;
  }
  L_I_TEST : {
    // x is the predicate's result; the argument lies under it.
    bool boolean = x->tag == BOOLEAN;
    if (!boolean) FormError(x, "non-boolean predicate", in->row, Params(in->src));
    bool truth = boolean && x->b != 0;
    ResetTag(x, BOTTOM);
    Sp--;
    if (!boolean) {
      ResetTag(Sp, BOTTOM);
      pc = in + in->a;
    } else if (!truth) {
      pc = in + in->b;
    }
    NEXT;
  }
  L_I_CONS_BEGIN : {
    if (!EnterForm(x, in->src)) {
      pc = in + in->b;
      NEXT;
    }
    ListPtr cells = in->plan == nullptr ? NewCells(in->k) : nullptr;
    if (SysFault) {
      pc = in + in->a;
      NEXT;
    }
    if (!PushVal()) {
      DropList(cells);
      return false;
    }
    MoveObject(Sp, Sp - 1);
    Object *list = Sp - 1;
    list->tag = LIST;
    list->list = cells;
    if (in->k < 2) NEXT;
    if (!PushCopyFor(&pc, in->copy)) return false;
    NEXT;
  }
  L_I_CONS_NEXT : {
    // x is part k's result, x's value under it.
    if (x->tag == BOTTOM) {
      ConstructFails(in->k + 2);
      pc = in + in->a;
      NEXT;
    }
    std::swap(*Sp, Sp[-1]);
    if (in->b == 0) NEXT;
    if (!PushCopyFor(&pc, in->copy)) return false;
    NEXT;
  }
  L_I_CONS_MAKE : {
    int32_t n = in->k;
    if (n == 0) {
      ResetTag(Sp--, BOTTOM);
      NEXT;
    }
    if (x->tag == BOTTOM) {
      ConstructFails(n);
      pc = in + in->a;
      NEXT;
    }
    Object *result = Sp - n + 1;
    Object *slot = Sp - n;
    if (in->plan != nullptr) {
      // The construction is done: its exit, then op's application.
      if (RunPairOp(in->plan, result, result + 1, slot)) {
        Sp -= 2;
        TraceLevel--;
        pc = in + in->b;
        NEXT;
      }
      slot->tag = LIST;
      slot->list = NewCells(n);
      if (SysFault) {
        ConstructFails(n);
        pc = in + in->a;
        NEXT;
      }
    }
    for (ListPtr c = slot->list; c != nullptr; c = c->next, result++) {
      c->val.refs = 0;
      c->val.tag = BOTTOM;
      MoveObject(&c->val, result);
    }
    Sp -= n;
    // the exit, made here: the I_LEAVE after this one is for a bottom part
    LeaveForm(Sp, in[1].src);
    pc++;
    NEXT;
  }
  L_I_EACH_BEGIN : {
    if (!EachBegin(x, in->src))
      pc = in + in->a;
    else if (!StartEachLoop(x->list))
      return false;
    NEXT;
  }
  L_I_EACH_NEXT : {
    Frame &fr = Frames[FrameTop];
    ListPtr c = (ListPtr)fr.a;
    MoveObject(&c->val, x);
    Sp--;
    if (c->val.tag == BOTTOM) {
      FrameTop--;
      ResetTag(Sp, BOTTOM);
      pc = in + in->a;
      NEXT;
    }
    c = c->next;
    if (c == nullptr) {
      FrameTop--;
      NEXT;
    }
    fr.a = uintptr_t(c);
    if (!PushVal()) return false;
    MoveObject(Sp, &c->val);
    pc = in + in->b;
    NEXT;
  }
  L_I_FILTER_BEGIN : {
    if (!FilterBegin(x, in->src)) {
      pc = in + in->a;
      NEXT;
    }
    // A list whose top level is x's alone is filtered in place: the cells
    // of the elements kept stay where they are, so no cell is taken.
    ListPtr c = x->list;
    uint32_t in_place = 1;
    for (ListPtr p = c; p != nullptr; p = p->next)
      if (p->val.refs != 0) in_place = 0;
    if (!in_place) {
      if (!PushVal()) return false;
      Sp->tag = LIST; // the kept elements' list
      Sp->list = nullptr;
    }
    if (!PushFrame(K_FILTER, uintptr_t(c), 0, in_place) || !PushVal()) return false;
    CopyFor(Sp, &c->val, &pc, in->copy);
    NEXT;
  }
  L_I_FILTER_NEXT : {
    Frame &fr = Frames[FrameTop];
    ListPtr c = (ListPtr)fr.a;
    bool boolean = x->tag == BOOLEAN;
    if (!boolean) FormError(x, "non-boolean predicate", ROW_FILTER, Params(in->src));
    bool truth = boolean && x->b != 0;
    ResetTag(x, BOTTOM);
    Sp--;
    if (!boolean) {
      if (fr.flags == 0) ResetTag(Sp--, BOTTOM);
      FrameTop--;
      ResetTag(Sp, BOTTOM);
      pc = in + in->a;
      NEXT;
    }
    ListPtr next = c->next;
    if (fr.flags != 0) {
      Object *list = Sp;
      if (truth) {
        fr.b = uintptr_t(c);
      } else {
        ListPtr *link = fr.b != 0 ? &((ListPtr)fr.b)->next : &list->list;
        *link = next;
        c->next = nullptr;
        DropList(c);
      }
    } else if (truth) {
      Object *kept = Sp;
      ListPtr *tail = fr.b != 0 ? &((ListPtr)fr.b)->next : &kept->list;
      if (!FilterKeep(&tail, &c->val)) {
        ResetTag(Sp--, BOTTOM);
        FrameTop--;
        pc = in + in->a;
        NEXT;
      }
      fr.b = uintptr_t((ListPtr)((char *)tail - offsetof(ListCell, next)));
    }
    if (next != nullptr) {
      fr.a = uintptr_t(next);
      if (!PushVal()) return false;
      pc = in + in->b;
      CopyFor(Sp, &next->val, &pc, in->copy);
      NEXT;
    }
    FrameTop--;
    if (fr.flags == 0) {
      // The kept elements' list takes the place of x's.
      Object *kept = Sp--;
      Object *list = Sp;
      TakeList(list, kept->list);
      kept->tag = BOTTOM;
    }
    NEXT;
  }
  L_I_INSERT_BEGIN : {
    ListPtr rest;
    if (!InsertBegin(x, in->src, &rest) || rest == nullptr) {
      pc = in + in->a;
      NEXT;
    }
    int loop = StartInsertLoop(x, rest);
    if (loop < 0) return false;
    if (loop == 0) pc = in + in->a;
    NEXT;
  }
  L_I_INSERT_NEXT : {
    Frame &fr = Frames[FrameTop];
    ListPtr rest = (ListPtr)fr.a;
    // An application that ran out of cells may still leave a value; the
    // fold ends there, before the next cell is taken.
    if (SysFault) ResetTag(x, BOTTOM);
    if (x->tag == BOTTOM || rest == nullptr) {
      DropList(rest);
      FrameTop--;
      pc = in + in->a;
      NEXT;
    }
    if (!InsertPair(x, &rest)) {
      FrameTop--;
      pc = in + in->a;
      NEXT;
    }
    fr.a = uintptr_t(rest);
    pc = in + in->b;
    NEXT;
  }
  L_I_BADXDEF : {
    FormError(x, "invalid xdef", ROW_XDEF, Params(in->src));
    NEXT;
  }
  L_I_XDEF_ID : {
    // A fast path: id's application leaves x as it is.
    if (!IdQuietly(x, Params(in->src)->next->val.node)) NEXT;
    if (!PushFrame(K_XDEF, uintptr_t(VarEnv))) return false;
    if (MatchPattern(x, &Params(in->src)->val)) {
      pc = in + in->a;
      NEXT;
    }
    PatternFails(x, &Params(in->src)->val);
    pc = in + in->b;
    NEXT;
  }
  L_I_XDEF_BIND : {
    // x is f's result; the argument lies under it.
    const Object *pattern = &Params(in->src)->val;
    if (!PushFrame(K_XDEF, uintptr_t(VarEnv))) return false;
    x = Sp;
    bool matched = MatchPattern(x, pattern);
    ResetTag(x, BOTTOM);
    x = --Sp;
    if (matched) NEXT;
    PatternFails(x, pattern);
    pc = in + in->a;
    NEXT;
  }
  L_I_XDEF_END : {
    RestoreVarEnv((ListPtr)Frames[FrameTop--].a);
    NEXT;
  }
  L_I_FAST_TEST : {
    switch (RunTest(in->plan, x)) {
    case 1: pc = in + in->a; break;
    case 0: pc = in + in->b; break;
    }
    NEXT;
  }
  L_I_FAST : {
    ListPtr rest = nullptr;
    switch (RunFastPath(in->plan, x, &rest)) {
    case FAST_NO: break;
    case FAST_DONE: pc = in + in->a; break;
    case FAST_EACH:
      if (!StartEachLoop(rest)) return false;
      pc = in + in->b;
      break;
    case FAST_INSERT: {
      int loop = StartInsertLoop(x, rest);
      if (loop < 0) return false;
      pc = in + (loop == 0 ? in->a : in->b);
      break;
    }
    }
    NEXT;
  }
  }
#undef NEXT
}

// x is moved onto the stack, the body run, and the result moved back.
static void Run(Object *x, Body *body) {
  size_t frame_base = FrameTop, val_base = size_t(Sp - Vals);
  int16_t level = TraceLevel, trace = TraceOn;
  if (MachineDepth++ == 0) Limit = EvalStackLimit();
  bool done = PushFrame(K_TOP, 0) && PushVal();
  if (done) {
    MoveObject(Sp, x);
    done = Execute(body->code.data());
  }
  if (done) {
    MoveObject(x, Sp--);
  } else {
    if (!OverflowEndsCommand) StackOverflow();
    Unwind(frame_base, val_base);
    TraceLevel = level;
    TraceOn = trace;
    ResetTag(x, BOTTOM);
    ErrPrintf("Stack overflow\n");
    SysFault = FAULT_STACK;
  }
  FrameTop = frame_base;
  if (--MachineDepth == 0) {
    FreeRetiredBodies();
    ShrinkStacks();
  }
}

void Apply(Object *x, Object *f) {
  Body *body = CompileBody(f);
  Run(x, body);
  FreeBody(body);
}
