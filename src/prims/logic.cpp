// Module /math/logic: boolean connectives, tests on the kind of an object,
// equality and order, and tests on sequences. Also the pair test, object
// equality and number comparison that the other families share.
#include <cmath>

#include "lang/lang.h"
#include "names/names.h"
#include "prims/prims.h"

namespace {

constexpr double TOLERANCE = 1e-08;

bool InMask(uint16_t mask, int tag) { return (mask >> tag) & 1; }

bool EqualLists(ListPtr p, ListPtr q) {
  CheckStack();
  for (; p != nullptr && q != nullptr; p = p->next, q = q->next) {
    if (!EqualObjects(&p->val, &q->val)) return false;
  }
  return p == nullptr && q == nullptr;
}

// Compares a sequence with a node reference by the node's path. The path is
// built in a temporary so that neither object changes: either may be an
// element of a list shared with other owners.
bool EqualListNode(const Object *list, const Object *node) {
  Object path{};
  DupObject(&path, node);
  NodeToPath(&path);
  bool equal = SysFault == 0 && path.tag == LIST && EqualLists(list->list, path.list);
  ResetTag(&path, BOTTOM);
  return equal;
}

Object *First(Object *pair) { return &pair->list->val; }
Object *Second(Object *pair) { return &pair->list->next->val; }

// ---- handlers -------------------------------------------------------------

// "and", "or", "xor", "imply": the parameter is the truth table, bit 2y + x.
void BoolOp(Object *arg, int16_t table) {
  if (!IsPairOf(arg, MASK_BOOLEAN, MASK_BOOLEAN)) {
    FunError("not a boolean pair", arg);
    return;
  }
  int x = First(arg)->b != 0;
  int y = Second(arg)->b != 0;
  SetBool(arg, (table >> (2 * y + x)) & 1);
}

void Not(Object *arg, int16_t) {
  if (arg->tag != BOOLEAN) {
    FunError("not boolean", arg);
    return;
  }
  arg->b = arg->b == 0;
}

// "all" (1) and "any" (0). Every element is checked, also after the result
// is decided.
void AllAny(Object *arg, int16_t all) {
  if (arg->tag != LIST) {
    FunError("not a sequence", arg);
    return;
  }
  int seen = 0;
  for (ListPtr p = arg->list; p != nullptr; p = p->next) {
    if (p->val.tag != BOOLEAN) {
      FunError("non-boolean element", arg);
      return;
    }
    seen |= (p->val.b != 0) ^ all;
  }
  SetBool(arg, seen ^ all);
}

// "atom", "boolean", "numeric": the parameter is the tag mask. A node is
// taken as it is, not as its path.
void TagTest(Object *arg, int16_t mask) {
  if (arg->tag == BOTTOM) {
    FunError("argument is ?", arg);
    return;
  }
  SetBool(arg, InMask(mask, arg->tag));
}

void False(Object *arg, int16_t) {
  if (arg->tag == BOTTOM) {
    FunError("argument is ?", arg);
    return;
  }
  SetBool(arg, arg->tag == BOOLEAN && arg->b == 0);
}

void Pair(Object *arg, int16_t) { SetBool(arg, IsPairOf(arg, MASK_ANY, MASK_ANY)); }

void Null(Object *arg, int16_t) {
  if (arg->tag != LIST) {
    FunError("not a sequence", arg);
    return;
  }
  SetBool(arg, arg->list == nullptr);
}

void Odd(Object *arg, int16_t) {
  int32_t n;
  switch (GetInteger(arg, &n)) {
  case 0: SetBool(arg, n & 1); break;
  case 2: FunError("not enough precision", arg); break;
  default: FunError("not an integer", arg); break;
  }
}

void LessThanTwo(Object *arg, int16_t) {
  if (arg->tag == INT) {
    SetBool(arg, arg->i < 2);
  } else if (arg->tag == FLOAT) {
    SetBool(arg, arg->f < 2.0);
  } else {
    FunError("not numeric", arg);
  }
}

// "=" (0) and "~=" (1).
void EqualTest(Object *arg, int16_t negate) {
  if (!IsPairOf(arg, MASK_ANY, MASK_ANY)) {
    FunError("argument not a pair", arg);
    return;
  }
  SetBool(arg, EqualObjects(First(arg), Second(arg)) ^ (negate & 1));
}

const char *const ORDER_ERRORS[] = {
    nullptr,
    "not an atomic pair",
    "booleans not comparable",
    "strings and numbers not comparable",
};

} // namespace

// -1, 0 or 1 as the number a is below, equal to or above the number b.

namespace {

// "<", "<=", ">", ">=": the parameter has bit 0 for less, bit 1 for equal
// and bit 2 for greater.
void OrderTest(Object *arg, int16_t outcomes) {
  int error = 0;
  int order = 0;
  if (!IsPairOf(arg, MASK_ATOM, MASK_ATOM)) {
    error = 1;
  } else {
    const Object *x = First(arg);
    const Object *y = Second(arg);
    if (x->tag == BOOLEAN || y->tag == BOOLEAN) {
      error = 2;
    } else if (x->tag == STRING || y->tag == STRING) {
      if (x->tag != y->tag) {
        error = 3;
      } else {
        int c = StrCompare(x->str, y->str);
        order = (c > 0) - (c < 0);
      }
    } else {
      order = NumberOrder(x, y);
    }
  }
  if (error != 0) {
    FunError(ORDER_ERRORS[error], arg);
    return;
  }
  SetBool(arg, (outcomes >> (order + 1)) & 1);
}

// "longer" (0) and "shorter" (1): the sequences are walked in step, so the
// walk ends with the shorter one.
void LengthTest(Object *arg, int16_t shorter) {
  if (!IsPairOf(arg, MASK_LIST, MASK_LIST)) {
    FunError("not a pair of sequences", arg);
    return;
  }
  ListPtr p = First(arg)->list;
  ListPtr q = Second(arg)->list;
  while (p != nullptr && q != nullptr) {
    p = p->next;
    q = q->next;
  }
  SetBool(arg, shorter ? q != nullptr : p != nullptr);
}

void Member(Object *arg, int16_t) {
  if (!IsPairOf(arg, MASK_LIST, MASK_ANY)) {
    FunError("must be <sequence object>", arg);
    return;
  }
  Object *wanted = Second(arg);
  ListPtr p = First(arg)->list;
  while (p != nullptr && !EqualObjects(&p->val, wanted))
    p = p->next;
  SetBool(arg, p != nullptr);
}

} // namespace

bool NumberTestOf(Code code, NumberTest *test) {
  PrimHandler handler = CodeOf(code).prim;
  if (handler != OrderTest && handler != EqualTest) return false;
  // "=" holds for equal, "~=" (parameter 1) for less and greater.
  test->outcomes =
      uint8_t(handler == OrderTest ? code.param : EQUALITY | ((code.param & 1) != 0 ? 5 : 2));
  return true;
}

// Node references count as their path sequences, also in the argument that
// an error then reports. The top-level cells are made private before an
// element is converted: the list may be shared with other owners, such as a
// constant in a stored definition.
int IsPairOf(Object *arg, uint16_t first_mask, uint16_t second_mask) {
  if (arg->tag == NODE) {
    NodeToPath(arg);
    if (SysFault != 0) return 0;
  }
  if (arg->tag != LIST) return 0;
  ListPtr p = arg->list;
  if (p == nullptr || p->next == nullptr || p->next->next != nullptr) return 0;
  if (p->val.tag == NODE || p->next->val.tag == NODE) {
    UnshareTop(&arg->list);
    if (SysFault != 0) return 0;
    for (p = arg->list; p != nullptr; p = p->next) {
      if (p->val.tag == NODE) NodeToPath(&p->val);
      if (SysFault != 0) return 0;
    }
  }
  return InMask(first_mask, First(arg)->tag) && InMask(second_mask, Second(arg)->tag);
}

int NumCompare(double a, double b) {
  if (a == b) return 0; // also for two equal infinities
  double d = a - b;
  if (std::fabs(d) <= TOLERANCE * std::fmax(std::fabs(a), std::fabs(b))) return 0;
  return d < 0 ? -1 : 1;
}

int EqualObjects(Object *a, Object *b) {
  if (a->tag != b->tag) {
    if ((a->tag == INT && b->tag == FLOAT) || (a->tag == FLOAT && b->tag == INT)) {
      return NumCompare(RealOf(a), RealOf(b)) == 0;
    }
    if (a->tag == LIST && b->tag == NODE) return EqualListNode(a, b);
    if (a->tag == NODE && b->tag == LIST) return EqualListNode(b, a);
    return 0;
  }
  switch (a->tag) {
  case BOTTOM: return 1;
  case BOOLEAN: return a->b == b->b;
  case INT: return a->i == b->i;
  case FLOAT: return NumCompare(a->f, b->f) == 0;
  case STRING: return StrCompare(a->str, b->str) == 0;
  case LIST: return EqualLists(a->list, b->list);
  case NODE: return a->node == b->node;
  default: return 0;
  }
}

const PrimEntry LogicTable[] = {
    {"all", 1, AllAny, "<b1,...,bn> -> t when every bi is t\nnot a sequence\nnon-boolean element"},
    {"and", 8, BoolOp, "<a,b> -> a and b\nnot a boolean pair"},
    {"any", 0, AllAny, "<b1,...,bn> -> t when some bi is t\nnot a sequence\nnon-boolean element"},
    {"atom", MASK_ATOM, TagTest, "x -> t when x is a boolean, number or string\nargument is ?"},
    {"boolean", MASK_BOOLEAN, TagTest, "x -> t when x is t or f\nargument is ?"},
    {"false", -1, False, "x -> t when x is f\nargument is ?"},
    {"imply", 13, BoolOp, "<a,b> -> (not a) or b\nnot a boolean pair"},
    {"longer", 0, LengthTest,
     "<s1,s2> -> t when s1 has more elements than s2\nnot a pair of sequences"},
    {"member", -1, Member, "<<x1,...,xn>,y> -> t when some xi equals y\nmust be <sequence object>"},
    {"null", -1, Null, "s -> t when s is <>\nnot a sequence"},
    {"numeric", MASK_NUMBER, TagTest, "x -> t when x is a number\nargument is ?"},
    {"odd", -1, Odd, "n -> t when the integer n is odd\nnot an integer\nnot enough precision"},
    {"or", 14, BoolOp, "<a,b> -> a or b\nnot a boolean pair"},
    {"pair", -1, Pair, "x -> t when x is a sequence of two elements"},
    {"shorter", 1, LengthTest,
     "<s1,s2> -> t when s1 has fewer elements than s2\nnot a pair of sequences"},
    {"xor", 6, BoolOp, "<a,b> -> t when exactly one of a and b is t\nnot a boolean pair"},
    {"=", 0, EqualTest, "<x,y> -> t when x equals y\nargument not a pair"},
    {"~=", 1, EqualTest, "<x,y> -> t when x differs from y\nargument not a pair"},
    {"~", -1, Not, "b -> not b\nnot boolean"},
    {">", 4, OrderTest,
     "<x,y> -> t when x > y (numbers, or strings in character order)\nnot an atomic pair\nbooleans "
     "not comparable\nstrings and numbers not comparable"},
    {"<", 1, OrderTest,
     "<x,y> -> t when x < y (numbers, or strings in character order)\nnot an atomic pair\nbooleans "
     "not comparable\nstrings and numbers not comparable"},
    {">=", 6, OrderTest,
     "<x,y> -> t when x >= y (numbers, or strings in character order)\nnot an atomic "
     "pair\nbooleans not comparable\nstrings and numbers not comparable"},
    {"<=", 3, OrderTest,
     "<x,y> -> t when x <= y (numbers, or strings in character order)\nnot an atomic "
     "pair\nbooleans not comparable\nstrings and numbers not comparable"},
    {"l2", 0, LessThanTwo, "x -> t when the number x is less than 2\nnot numeric"},
};
const int LogicRows = sizeof(LogicTable) / sizeof(LogicTable[0]);
