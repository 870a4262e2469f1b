// The primitive functions: the registry and one table per family.
#pragma once

#include "eval/eval.h"

struct PrimEntry {
  const char *name;
  int8_t param; // -1 where the handler takes none
  PrimHandler handler;
  // What help shows: the argument's shape "-> " the result, then the
  // messages, one a line.
  const char *help;
};

// Tag masks of IsPairOf and the type tests: bit t admits the tag numbered t.
constexpr uint16_t MASK_BOOLEAN = 1 << BOOLEAN;
constexpr uint16_t MASK_NUMBER = 1 << INT | 1 << FLOAT;
constexpr uint16_t MASK_LIST = 1 << LIST;
constexpr uint16_t MASK_ATOM = 1 << BOOLEAN | 1 << INT | 1 << FLOAT | 1 << STRING;
constexpr uint16_t MASK_ANY = 0xFFFF;

// Replaces a LIST object's list by one the caller built, releasing the old.
inline void TakeList(Object *arg, ListPtr list) {
  ListPtr old = arg->list;
  arg->list = list;
  DropList(old);
}

// The pair operators on <a,b>, two numbers that may lie inside arg, where
// the result is no report: arg becomes the result. False, arg untouched,
// for any other handler or where the general path has to run.
// The pair operators' parameters in the table of /math/arith.
enum PairCode { OP_ADD, OP_SUB, OP_MUL, OP_DIVIDE, OP_MOD, OP_DIV, OP_MIN, OP_MAX, OP_POWER };
// "+", "-", ... : the operators that ArithPair computes.
bool IsArithPair(Code code);
bool ArithPair(PrimHandler handler, int16_t code, const Object *a, const Object *b, Object *arg);
bool LogicPair(PrimHandler handler, int16_t param, const Object *a, const Object *b, Object *arg);
inline bool NumberPairResult(Code code, const Object *a, const Object *b, Object *arg) {
  if (((MASK_NUMBER >> a->tag) & (MASK_NUMBER >> b->tag) & 1) == 0) return false;
  PrimHandler handler = CodeOf(code).prim;
  return ArithPair(handler, code.param, a, b, arg) || LogicPair(handler, code.param, a, b, arg);
}

// ---- registry.cpp ---------------------------------------------------------
NodePtr RegisterPrimitive(PrimHandler handler, const char *name, NodePtr module, int8_t param);
NodePtr RegisterForm(int row, const char *name, NodePtr module, int8_t param);
void RegisterTable(const PrimEntry *table, int rows, NodePtr module);
// The table row a primitive was registered from; null for any other node.
const PrimEntry *FindPrimEntry(NodePtr n);
// Registers every form and primitive family, in start-up order.
void RegisterAll();
void NodeToPath(Object *obj);

// ---- the families: each file exports its table ----------------------------
extern const PrimEntry ArithTable[];
extern const int ArithRows;
extern const PrimEntry LogicTable[];
extern const int LogicRows;
extern const PrimEntry SequenceTable[];
extern const int SequenceRows;
extern const PrimEntry IndexTable[];
extern const int IndexRows;

// sys.cpp
void ApplyPair(Object *x, int16_t param);
void GetDef(Object *x, int16_t param);
// sequence.cpp
void Assoc(Object *x, int16_t param);
void Id(Object *x, int16_t param);
void Trans(Object *x, int16_t param);
// strings.cpp
void Explode(Object *x, int16_t param);
void Implode(Object *x, int16_t param);
void PrintAtom(Object *x, int16_t param);

// logic.cpp: shared with the other families
int IsPairOf(Object *arg, uint16_t first_mask, uint16_t second_mask);
int EqualObjects(Object *a, Object *b);
int NumCompare(double a, double b);
int NumberOrder(const Object *a, const Object *b);
// A comparison operator ("=", "<", ...) as a test of two numbers.
struct NumberTest {
  uint8_t outcomes; // the orders it holds for: bit 0 less, bit 1 equal, bit 2 greater
};
// False for any other operator.
bool NumberTestOf(Code code, NumberTest *test);
// NumberOrder, with two INTs compared here.
inline int OrderOf(const Object *a, const Object *b) {
  return a->tag == INT && b->tag == INT ? (a->i > b->i) - (a->i < b->i) : NumberOrder(a, b);
}
inline int TestNumbers(const NumberTest &test, const Object *a, const Object *b) {
  return (test.outcomes >> (OrderOf(a, b) + 1)) & 1;
}

// A pair operator as the fast paths compute it, found once for a plan.
enum : uint8_t { PAIR_OTHER, PAIR_TEST, PAIR_ARITH };
struct PairOp {
  uint8_t kind;
  NumberTest test; // PAIR_TEST
  Code code;
};
inline PairOp PairOpOf(Code code) {
  PairOp op{PAIR_OTHER, {}, code};
  if (NumberTestOf(code, &op.test))
    op.kind = PAIR_TEST;
  else if (IsArithPair(code))
    op.kind = PAIR_ARITH;
  return op;
}
// NumberPairResult for an operator found before; sums, differences and
// products are computed here, as ArithPair would: exact while two INTs give
// an INT, else in double precision.
__attribute__((always_inline)) inline bool ComputePair(const PairOp &op, const Object *a,
                                                       const Object *b, Object *arg) {
  if (((MASK_NUMBER >> a->tag) & (MASK_NUMBER >> b->tag) & 1) == 0) return false;
  if (op.kind == PAIR_TEST) {
    SetBool(arg, int16_t(TestNumbers(op.test, a, b)));
    return true;
  }
  if (op.kind != PAIR_ARITH) return false;
  int16_t code = op.code.param;
  if (code > OP_MUL) return ArithPair(CodeOf(op.code).prim, code, a, b, arg);
  int32_t n;
  if (a->tag == INT && b->tag == INT &&
      !(code == OP_ADD   ? __builtin_add_overflow(a->i, b->i, &n)
        : code == OP_SUB ? __builtin_sub_overflow(a->i, b->i, &n)
                         : __builtin_mul_overflow(a->i, b->i, &n))) {
    ResetTag(arg, INT);
    arg->i = n;
    return true;
  }
  double x = a->tag == INT ? a->i : a->f;
  double y = b->tag == INT ? b->i : b->f;
  double r = code == OP_ADD ? x + y : code == OP_SUB ? x - y : x * y;
  ResetTag(arg, FLOAT);
  arg->f = r;
  return true;
}
