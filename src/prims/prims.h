// The primitive functions: the registry and one table per family.
#pragma once

#include "eval/eval.h"
#include "prims/numbers.h"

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

// "+", "-", ... : the operators of two numbers in /math/arith.
bool IsArithPair(Code code);

// apndl's one step: cell c, which holds the new first element, leads the
// cells of the sequence s, whose reference the link takes over.
inline void LeadCells(ListPtr c, Object *s) {
  c->next = s->list;
  s->tag = BOTTOM;
}
bool IsApndl(Code code);
// apndl of e and s without their pair: out, which owns nothing, becomes
// the sequence with e in a fresh cell in front of s's cells; e and s are
// left bottom. False, nothing changed, where s is no sequence or no free
// cell is at hand without the store's own report.
inline bool ApndlParts(Object *e, Object *s, Object *out) {
  if (s->tag != LIST || FreeList == nullptr) return false;
  ListPtr c = TakeCell();
  CountTaken(1);
  c->val.refs = 0;
  c->val.tag = BOTTOM;
  MoveObject(&c->val, e);
  LeadCells(c, s);
  out->tag = LIST;
  out->list = c;
  return true;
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
// A comparison operator ("=", "<", ...) as a test of two numbers.
struct NumberTest {
  // The orders it holds for: bit 0 less, bit 1 equal, bit 2 greater; bit 3
  // (EQUALITY) for "=" and "~=", which compare any two objects.
  uint8_t outcomes;
};
constexpr uint8_t EQUALITY = 8;
// False for any other operator.
bool NumberTestOf(Code code, NumberTest *test);
inline int TestNumbers(const NumberTest &test, const Object *a, const Object *b) {
  return (test.outcomes >> (NumberOrder(a, b) + 1)) & 1;
}
// "=" or "~=" of two atoms that are not both numbers, as EqualObjects
// compares them; -1 where either is no atom.
__attribute__((noinline)) inline int TestEqualAtoms(const NumberTest &test, const Object *a,
                                                    const Object *b) {
  constexpr uint32_t atoms = 1u << BOOLEAN | 1u << INT | 1u << FLOAT | 1u << STRING;
  if (((atoms >> a->tag) & (atoms >> b->tag) & 1) == 0) return -1;
  // "~=" holds where the two are not equal: its outcomes hold no equal bit.
  bool equal = EqualObjects(const_cast<Object *>(a), const_cast<Object *>(b)) != 0;
  return equal == ((test.outcomes & 2) != 0);
}
// The test of a and b as its primitive makes it, where they are numbers, or
// atoms for "=" and "~="; -1 otherwise.
inline int TestAtoms(const NumberTest &test, const Object *a, const Object *b) {
  // Two integers first, the commonest case: NumberOrder inlined for them
  // has no other case to look at.
  if (a->tag == INT && b->tag == INT) return TestNumbers(test, a, b);
  if (IsNumber(a) && IsNumber(b)) return TestNumbers(test, a, b);
  return (test.outcomes & EQUALITY) != 0 ? TestEqualAtoms(test, a, b) : -1;
}

// A pair operator as the fast paths compute it, found once for a plan.
// PAIR_APNDL only a construction's pair has (PairOpPlan): PairOpOf, for
// the operators of numbers, never gives it.
enum : uint8_t { PAIR_OTHER, PAIR_TEST, PAIR_ARITH, PAIR_APNDL };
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
// The operator applied to two numbers a and b, which may lie inside arg, as
// its primitive computes them: arg becomes the result. False, arg
// untouched, where either is no number or the result is a report.
inline bool ComputePair(const PairOp &op, const Object *a, const Object *b, Object *arg) {
  // Two integers first, the commonest case: NumberPair inlined for them has
  // no other case to look at.
  if (a->tag == INT && b->tag == INT && op.kind == PAIR_ARITH)
    return NumberPair(op.code.param, a, b, arg);
  if (!IsNumber(a) || !IsNumber(b)) return false;
  if (op.kind == PAIR_TEST) {
    SetBool(arg, int16_t(TestNumbers(op.test, a, b)));
    return true;
  }
  return op.kind == PAIR_ARITH && NumberPair(op.code.param, a, b, arg);
}
