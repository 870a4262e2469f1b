// Module /math/arith: the numeric primitives. Integer arguments stay on the
// 32-bit path while the exact result fits; everything else is computed in
// double precision and gives a FLOAT.
#include <cerrno>
#include <cfenv>
#include <cmath>
#include <cstdint>

#include "lang/lang.h"
#include "prims/prims.h"

namespace {

// "exp" of this or more is reported instead of computed.
constexpr double EXP_LIMIT = 710.37;

enum MathCode {
  MATH_LN,
  MATH_EXP,
  MATH_SQRT,
  MATH_SIN,
  MATH_COS,
  MATH_TAN,
  MATH_ARCSIN,
  MATH_ARCCOS,
  MATH_ARCTAN,
  MATH_NEGATE
};

enum Outcome { MATH_OK, MATH_DOMAIN, MATH_RANGE };

// WebAssembly has neither the exception flags nor a library that sets
// errno; there the result itself tells: NaN from a number is a domain
// error, a subnormal result an underflow.
#if defined(FE_INVALID) && defined(FE_OVERFLOW) && defined(FE_UNDERFLOW)
static bool Raised(bool domain, double) {
  return (math_errhandling & MATH_ERREXCEPT) &&
         std::fetestexcept(domain ? FE_INVALID : FE_OVERFLOW | FE_UNDERFLOW);
}
#else
static bool Raised(bool domain, double result) {
  return domain ? std::isnan(result) : std::fpclassify(result) == FP_SUBNORMAL;
}
#endif

// The inverse functions leave their verdict in errno or in the exception
// flags; both are cleared first so that only this call counts.
Outcome Inverse(int code, double x, double *result) {
  errno = 0;
  std::feclearexcept(FE_ALL_EXCEPT);
  switch (code) {
  case MATH_ARCSIN: *result = std::asin(x); break;
  case MATH_ARCCOS: *result = std::acos(x); break;
  default: *result = std::atan(x); break;
  }
  bool by_errno = math_errhandling & MATH_ERRNO;
  if ((by_errno && errno == EDOM) || (!std::isnan(x) && Raised(true, *result))) return MATH_DOMAIN;
  if ((by_errno && errno == ERANGE) || Raised(false, *result)) return MATH_RANGE;
  return MATH_OK;
}

// ---- handlers -------------------------------------------------------------

void MathFunction(Object *arg, int16_t code) {
  double x;
  if (GetReal(arg, &x) != 0) {
    FunError("not numeric", arg);
    return;
  }
  double r = 0.0;
  Outcome outcome = MATH_OK;
  switch (code) {
  case MATH_LN:
    if (x <= 0.0)
      outcome = MATH_DOMAIN;
    else
      r = std::log(x);
    break;
  case MATH_EXP:
    if (x >= EXP_LIMIT)
      outcome = MATH_RANGE;
    else
      r = std::exp(x);
    break;
  case MATH_SQRT:
    if (x < 0.0)
      outcome = MATH_DOMAIN;
    else
      r = std::sqrt(x);
    break;
  case MATH_SIN: r = std::sin(x); break;
  case MATH_COS: r = std::cos(x); break;
  case MATH_TAN: r = std::tan(x); break;
  case MATH_ARCSIN:
  case MATH_ARCCOS:
  case MATH_ARCTAN: outcome = Inverse(code, x, &r); break;
  default: r = -x; break;
  }
  if (outcome == MATH_DOMAIN) {
    FunError("domain error", arg);
  } else if (outcome == MATH_RANGE) {
    FunError("range error", arg);
  } else {
    SetFloat(arg, r);
  }
}

// "minus": only the negation of the smallest INT leaves the 32-bit range.
void Negate(Object *arg, int16_t) {
  if (arg->tag == INT && arg->i != INT32_MIN) {
    arg->i = -arg->i;
  } else {
    MathFunction(arg, MATH_NEGATE);
  }
}

// "add1" (+1) and "sub1" (-1).
void AddStep(Object *arg, int16_t step) {
  if (arg->tag == INT) {
    int32_t sum;
    if (__builtin_add_overflow(arg->i, step, &sum)) {
      SetFloat(arg, static_cast<double>(arg->i) + step);
    } else {
      arg->i = sum;
    }
  } else if (arg->tag == FLOAT) {
    arg->f += step;
  } else {
    FunError("not a number", arg);
  }
}

void PairArith(Object *arg, int16_t code) {
  ListPtr p = arg->tag == LIST ? arg->list : nullptr;
  if (p == nullptr || p->next == nullptr || p->next->next != nullptr || !IsNumber(&p->val) ||
      !IsNumber(&p->next->val)) {
    FunError("not a numeric pair", arg);
    return;
  }
  if (!NumberPair(code, &p->val, &p->next->val, arg)) FunError("division by zero", arg);
}

// "sum": the total stays an INT until an addition overflows or a FLOAT
// element comes; from then on it is a double.
void SumSequence(Object *arg, int16_t) {
  if (arg->tag != LIST) {
    FunError("not a sequence", arg);
    return;
  }
  bool exact = true;
  int32_t total = 0;
  double real = 0.0;
  for (ListPtr p = arg->list; p != nullptr; p = p->next) {
    const Object *e = &p->val;
    if (!IsNumber(e)) {
      FunError("non-numeric sequence", arg);
      return;
    }
    int32_t sum;
    if (exact && e->tag == INT && !__builtin_add_overflow(total, e->i, &sum)) {
      total = sum;
      continue;
    }
    if (exact) {
      exact = false;
      real = total;
    }
    real += RealOf(e);
  }
  if (exact) {
    SetInt(arg, total);
  } else {
    SetFloat(arg, real);
  }
}

} // namespace

bool IsArithPair(Code code) { return CodeOf(code).prim == PairArith; }

const PrimEntry ArithTable[] = {
    {"ln", MATH_LN, MathFunction, "x -> natural logarithm of x\nnot numeric\ndomain error"},
    {"exp", MATH_EXP, MathFunction, "x -> e to the power x\nnot numeric\nrange error"},
    {"sqrt", MATH_SQRT, MathFunction, "x -> square root of x\nnot numeric\ndomain error"},
    {"sin", MATH_SIN, MathFunction, "x -> sine of x (radians)\nnot numeric"},
    {"cos", MATH_COS, MathFunction, "x -> cosine of x (radians)\nnot numeric"},
    {"tan", MATH_TAN, MathFunction, "x -> tangent of x (radians)\nnot numeric"},
    {"arcsin", MATH_ARCSIN, MathFunction,
     "x -> arc sine of x, in radians\nnot numeric\ndomain error"},
    {"arccos", MATH_ARCCOS, MathFunction,
     "x -> arc cosine of x, in radians\nnot numeric\ndomain error"},
    {"arctan", MATH_ARCTAN, MathFunction,
     "x -> arc tangent of x, in radians\nnot numeric\ndomain error"},
    {"minus", -1, Negate, "x -> -x\nnot numeric"},
    {"add1", 1, AddStep, "x -> x+1\nnot a number"},
    {"sub1", -1, AddStep, "x -> x-1\nnot a number"},
    {"+", OP_ADD, PairArith, "<x,y> -> x+y\nnot a numeric pair"},
    {"-", OP_SUB, PairArith, "<x,y> -> x-y\nnot a numeric pair"},
    {"*", OP_MUL, PairArith, "<x,y> -> x*y\nnot a numeric pair"},
    {"%", OP_DIVIDE, PairArith,
     "<x,y> -> x/y, a real number\nnot a numeric pair\ndivision by zero"},
    {"mod", OP_MOD, PairArith, "<x,y> -> x - y*floor(x/y); 0 when y is 0\nnot a numeric pair"},
    {"div", OP_DIV, PairArith, "<x,y> -> floor(x/y)\nnot a numeric pair\ndivision by zero"},
    {"min", OP_MIN, PairArith, "<x,y> -> the smaller of x and y\nnot a numeric pair"},
    {"max", OP_MAX, PairArith, "<x,y> -> the larger of x and y\nnot a numeric pair"},
    {"power", OP_POWER, PairArith, "<x,y> -> x to the power y\nnot a numeric pair"},
    {"sum", -1, SumSequence,
     "<x1,...,xn> -> x1+...+xn; 0 for <>\nnot a sequence\nnon-numeric sequence"},
};
const int ArithRows = sizeof(ArithTable) / sizeof(ArithTable[0]);
