// The combining forms. Each handler rewrites its argument x in place.
#include "eval/eval.h"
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

// The value of f applied to x where f only reads x (id, a selector with a
// positive index in range, a constant) and applying it in full would print
// nothing: no trace on, no break or fault pending, a result that is no
// bottom. Null where f has to be applied.
static const Object *DirectValue(const Object *x, const Object *f) {
  if ((TraceOn | StopFlag | SysFault) != 0) return nullptr;
  const Object *value = nullptr;
  if (f->tag == NODE) {
    NodePtr n = f->node;
    if (n->type != DEFINITION || (n->traced & 1) != 0 || n->def.tag != CODE ||
        CodeOf(n->def.code).prim != Id)
      return nullptr;
    value = x;
  } else {
    // The form nodes themselves: their handlers never change.
    if (f->tag != LIST || f->list == nullptr || f->list->val.tag != NODE) return nullptr;
    NodePtr form = f->list->val.node;
    if (form != FormTable[ROW_SELECT].node && form != FormTable[ROW_CONSTANT].node) return nullptr;
    ListPtr param = f->list->next;
    if (param == nullptr || param->next != nullptr) return nullptr;
    if (form == FormTable[ROW_CONSTANT].node) {
      value = &param->val;
    } else {
      if (param->val.tag != INT || param->val.i < 1 || x->tag != LIST) return nullptr;
      ListPtr c = x->list;
      for (int32_t k = 1; k < param->val.i && c != nullptr; k++)
        c = c->next;
      if (c == nullptr) return nullptr;
      value = &c->val;
    }
  }
  return value->tag == BOTTOM ? nullptr : value;
}

// Sets dst to f applied to x where DirectValue can read that; false where f
// has to be applied. Out of line, like ReadInPlace.
__attribute__((noinline)) static bool ReadDirect(Object *dst, const Object *x, const Object *f) {
  const Object *value = DirectValue(x, f);
  if (value == nullptr) return false;
  DupObject(dst, value);
  return true;
}

// Replaces x by f applied to it where DirectValue can read that; false
// where f has to be applied. Out of line, so that the forms that recursion
// passes through keep frames as small as they had.
__attribute__((noinline)) static bool ReadInPlace(Object *x, const Object *f) {
  const Object *value = DirectValue(x, f);
  if (value == nullptr) return false;
  if (value != x) {
    Object part{};
    DupObject(&part, value);
    MoveObject(x, &part);
  }
  return true;
}

// An untraced primitive's node, or null.
static NodePtr UntracedPrim(const Object *f) {
  if (f->tag != NODE) return nullptr;
  NodePtr n = f->node;
  if (n->type != DEFINITION || (n->traced & 1) != 0 || n->def.tag != CODE) return nullptr;
  return n;
}

// `[p, q] | op` where p and q read numbers straight from x and op is a pair
// operator whose result is no report: result becomes op:<p:x, q:x> without the
// pair's cells (result may be x itself), and the two applications it stands
// for are counted. False, result untouched, where the forms have to be
// applied.
__attribute__((noinline)) static bool PairValue(const Object *x, const Object *construct,
                                                const Object *op, Object *result) {
  NodePtr n = UntracedPrim(op);
  if (n == nullptr || construct->tag != LIST || construct->list == nullptr ||
      construct->list->val.tag != NODE ||
      construct->list->val.node != FormTable[ROW_CONSTRUCT].node)
    return false;
  ListPtr parts = construct->list->next;
  if (parts == nullptr || parts->next == nullptr || parts->next->next != nullptr) return false;
  const Object *a = DirectValue(x, &parts->val);
  if (a == nullptr) return false;
  const Object *b = DirectValue(x, &parts->next->val);
  if (b == nullptr || !NumberPairResult(n->def.code, a, b, result)) return false;
  CurrentFun = n;
  ApplyCount += 2;
  return true;
}

// An untraced primitive's node for f, also where f is still the path of
// one: the path is resolved in place, as its first application would do,
// where every node on it exists already, so that resolving it now creates
// nothing. Null for anything else.
static NodePtr ResolvedPrim(Object *f) {
  if (f->tag == LIST && f->list != nullptr && f->list->val.tag == STRING) {
    NodePtr n = Root;
    for (ListPtr c = f->list; c != nullptr; c = c->next) {
      if (c->val.tag != STRING || (n = FindChild(n, c->val.str)) == nullptr || n->type == UNSET)
        return nullptr;
    }
    if (n->type != DEFINITION) return nullptr;
    ResolvePathObject(f, DEFINITION);
  }
  return UntracedPrim(f);
}

// `trans | EACH op END` over two sequences of numbers of one length, op an
// untraced pair operator: x becomes the list of op's results without the
// pairs trans would make, counting the 2 + n applications it stands for.
// The n result cells are the n cells trans would take. False, x untouched,
// where the forms have to be applied.
__attribute__((noinline)) static bool TransEach(Object *x, Object *trans, const Object *each) {
  if (each->list == nullptr || each->list->val.tag != NODE ||
      each->list->val.node != FormTable[ROW_EACH].node || x->tag != LIST || x->list == nullptr ||
      (TraceOn | StopFlag | SysFault) != 0)
    return false;
  ListPtr param = each->list->next;
  if (param == nullptr || param->next != nullptr) return false;
  // Trans is applied next in any case, which resolves its path first.
  NodePtr t = ResolvedPrim(trans);
  if (t == nullptr || CodeOf(t->def.code).prim != Trans) return false;
  ListPtr rows = x->list;
  if (rows->next == nullptr || rows->next->next != nullptr || rows->val.tag != LIST ||
      rows->next->val.tag != LIST)
    return false;
  int32_t n = 0;
  for (ListPtr p = rows->val.list, q = rows->next->val.list; p != nullptr || q != nullptr;
       p = p->next, q = q->next) {
    if (p == nullptr || q == nullptr) return false;
    n++;
  }
  if (n == 0) return false;
  ListPtr results = NewCells(n);
  if (SysFault) return false;
  // Trans has taken its cells: EACH's first application comes next.
  NodePtr op = ResolvedPrim(&param->val);
  if (op == nullptr) {
    DropList(results);
    return false;
  }
  ListPtr p = rows->val.list;
  ListPtr q = rows->next->val.list;
  for (ListPtr r = results; r != nullptr; r = r->next, p = p->next, q = q->next) {
    r->val.refs = 0;
    r->val.tag = BOTTOM;
    if (StopFlag != 0 || !NumberPairResult(op->def.code, &p->val, &q->val, &r->val)) {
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

static ListPtr LastCell(ListPtr c) {
  while (c->next != nullptr)
    c = c->next;
  return c;
}

// x's value waits in the last result cell: every part before the last reads
// it from there, and the last part gets it itself, so that it may change it
// in place when nothing else holds it. The frame keeps three registers, as
// deep recursion passes through it.
static void Construct(Object *x, ListPtr params) {
  ListPtr results = NewCells(ListLen(params));
  if (SysFault) return;
  if (results != nullptr) {
    Object *source = &LastCell(results)->val;
    source->refs = 0;
    source->tag = BOTTOM;
    MoveObject(source, x);
  }
  ResetTag(x, LIST);
  x->list = results;
  ListPtr c = results;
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
// the operator's integer result where it is, one application counted for
// each. Returns the first cell it could not compute so, from which Each
// applies the operator.
static ListPtr EachPair(ListPtr c, NodePtr op) {
  for (; c != nullptr && (TraceOn | StopFlag | SysFault) == 0; c = c->next) {
    ListPtr p = c->val.tag == LIST ? c->val.list : nullptr;
    if (p == nullptr || p->next == nullptr || p->next->next != nullptr ||
        !NumberPairResult(op->def.code, &p->val, &p->next->val, &c->val))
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
      NodePtr op = UntracedPrim(&params->val);
      if (op != nullptr && (c = EachPair(c, op)) == nullptr) return;
      Apply(&c->val, &params->val);
    }
    if (c->val.tag == BOTTOM) {
      ResetTag(x, BOTTOM);
      return;
    }
  }
}

// A predicate `[p, q] | op` that PairValue computes reads x where it is,
// without a copy; counts the composition too. False where p has to be
// applied.
static bool ComposedPair(const Object *x, const Object *p, Object *result) {
  if (p->tag != LIST || p->list == nullptr || p->list->val.tag != NODE ||
      p->list->val.node != FormTable[ROW_COMPOSE].node)
    return false;
  ListPtr first = p->list->next;
  if (first == nullptr || first->next == nullptr || first->next->next != nullptr ||
      !PairValue(x, &first->val, &first->next->val, result))
    return false;
  ApplyCount++;
  return true;
}

// Applies the predicate p to a copy of x: 0 or 1, or -1 after reporting a
// result that is no boolean.
static int Predicate(const Object *x, Object *p, int row, ListPtr params) {
  Object t{};
  if (!ComposedPair(x, p, &t)) {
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
static void FilterInPlace(Object *x, ListPtr params) {
  ListPtr *link = &x->list;
  while (*link != nullptr) {
    ListPtr c = *link;
    int truth = Predicate(&c->val, &params->val, ROW_FILTER, params);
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

static void Filter(Object *x, ListPtr params) {
  if (x->tag != LIST) {
    FormError(x, "not a sequence", ROW_FILTER, params);
    return;
  }
  if (PrivateTop(x->list)) {
    FilterInPlace(x, params);
    return;
  }
  ListPtr kept = nullptr;
  ListPtr *tail = &kept;
  for (ListPtr c = x->list; c != nullptr; c = c->next) {
    int truth = Predicate(&c->val, &params->val, ROW_FILTER, params);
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

static void If(Object *x, ListPtr params) {
  int truth = Predicate(x, &params->val, ROW_IF, params);
  if (truth < 0) {
    ResetTag(x, BOTTOM);
    return;
  }
  Apply(x, truth ? &params->next->val : &params->next->next->val);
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
    ListPtr cell = rest;
    rest = rest->next;
    // An untraced pair operator folds numbers without building the pairs;
    // its path is resolved by its first application.
    NodePtr op = UntracedPrim(&params->val);
    if (op != nullptr && (TraceOn | StopFlag | SysFault) == 0 &&
        NumberPairResult(op->def.code, &cell->val, x, x)) {
      CurrentFun = op;
      ApplyCount++;
      cell->next = nullptr;
      DropList(cell);
      continue;
    }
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
    int truth = Predicate(x, &params->val, ROW_WHILE, params);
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
