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
NodePtr RegisterForm(FormHandler handler, const char *name, NodePtr module, int8_t param);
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
  bool equal;    // "=" and "~=" (param 1 negates), else the order tests
  int16_t param; // the order tests: bit 0 less, bit 1 equal, bit 2 greater
};
// False for any other operator.
bool NumberTestOf(Code code, NumberTest *test);
inline int TestNumbers(const NumberTest &test, const Object *a, const Object *b) {
  int order = a->tag == INT && b->tag == INT ? (a->i > b->i) - (a->i < b->i) : NumberOrder(a, b);
  return test.equal ? (order == 0) ^ (test.param & 1) : (test.param >> (order + 1)) & 1;
}
