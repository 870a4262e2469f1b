// Numbers: the one definition of each operator on two numbers, which the
// primitives and the evaluator's fast paths both use, so that changing one
// changes it everywhere.
#pragma once

#include <cmath>

#include "store/store.h"

// The pair operators' parameters in the table of /math/arith.
enum PairCode { OP_ADD, OP_SUB, OP_MUL, OP_DIVIDE, OP_MOD, OP_DIV, OP_MIN, OP_MAX, OP_POWER };

inline bool IsNumber(const Object *obj) { return obj->tag == INT || obj->tag == FLOAT; }
inline double RealOf(const Object *obj) { return obj->tag == INT ? obj->i : obj->f; }

inline void SetInt(Object *arg, int32_t value) {
  ResetTag(arg, INT);
  arg->i = value;
}

inline void SetFloat(Object *arg, double value) {
  ResetTag(arg, FLOAT);
  arg->f = value;
}

// The integer path of the pair operators; false when the result needs the
// floating path.
inline bool IntPair(int code, int32_t a, int32_t b, int32_t *result) {
  switch (code) {
  case OP_ADD: return !__builtin_add_overflow(a, b, result);
  case OP_SUB: return !__builtin_sub_overflow(a, b, result);
  case OP_MUL: return !__builtin_mul_overflow(a, b, result);
  case OP_MOD:
    if (a < 0 || b <= 0) return false;
    *result = a % b;
    return true;
  case OP_DIV:
    if (a < 0 || b <= 0) return false;
    *result = a / b;
    return true;
  case OP_MIN: *result = a <= b ? a : b; return true;
  case OP_MAX: *result = a >= b ? a : b; return true;
  default: return false;
  }
}

// The floating path of the pair operators but the three commonest, kept out
// of line so that NumberPair stays small where it is inlined.
__attribute__((noinline)) inline bool RarerRealPair(int code, double x, double y, Object *arg) {
  double r;
  switch (code) {
  case OP_DIVIDE:
  case OP_DIV:
    if (y == 0.0) return false;
    r = code == OP_DIV ? std::floor(x / y) : x / y;
    break;
  case OP_MOD: r = y == 0.0 ? 0.0 : x - std::floor(x / y) * y; break;
  case OP_MIN: r = x <= y ? x : y; break;
  case OP_MAX: r = x <= y ? y : x; break;
  default: r = std::pow(x, y); break;
  }
  SetFloat(arg, r);
  return true;
}

// The pair operators on two numbers, which may lie inside arg: arg becomes
// the result. False, arg untouched, where the result is a report.
inline bool NumberPair(int code, const Object *a, const Object *b, Object *arg) {
  int32_t n;
  if (a->tag == INT && b->tag == INT && IntPair(code, a->i, b->i, &n)) {
    SetInt(arg, n);
    return true;
  }
  double x = RealOf(a);
  double y = RealOf(b);
  switch (code) {
  case OP_ADD: SetFloat(arg, x + y); return true;
  case OP_SUB: SetFloat(arg, x - y); return true;
  case OP_MUL: SetFloat(arg, x * y); return true;
  default: return RarerRealPair(code, x, y, arg);
  }
}

int NumCompare(double a, double b);
// -1, 0 or 1: two INTs compare exactly, anything else within the tolerance.
inline int NumberOrder(const Object *a, const Object *b) {
  if (a->tag == INT && b->tag == INT) return (a->i > b->i) - (a->i < b->i);
  return NumCompare(RealOf(a), RealOf(b));
}
