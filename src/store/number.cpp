// Numerals and the reading of numbers out of objects.
#include <cmath>
#include <cstdlib>

#include "store/store.h"

// Only the first 79 characters of a token are looked at, and a numeral of
// more than 64 characters (a leading "+" not counted) is not a number.
static constexpr int NUMERAL_BUF = 80;
static constexpr int NUMERAL_MAX = 64;

// An optional sign, digits with at most one point and at least one digit,
// then optionally "e" or "E", an optional sign and digits (none counts as
// an exponent of 0). Hexadecimal, infinities and NaNs are not numerals.
static bool IsNumeral(const char *p) {
  if (*p == '+' || *p == '-') p++;
  int digits = 0;
  while (IsDigit(*p))
    p++, digits++;
  if (*p == '.') {
    p++;
    while (IsDigit(*p))
      p++, digits++;
  }
  if (digits == 0) return false;
  if (*p == 'e' || *p == 'E') {
    p++;
    if (*p == '+' || *p == '-') p++;
    while (IsDigit(*p))
      p++;
  }
  return *p == '\0';
}

bool ParseNumber(Object *obj) {
  char buf[NUMERAL_BUF];
  StrCursor cur;
  OpenStr(&cur, &obj->str);
  ReadStrChunk(&cur, buf, NUMERAL_BUF);
  const char *body = buf[0] == '+' ? buf + 1 : buf;
  int len = 0;
  while (body[len] != '\0')
    len++;
  if (len > NUMERAL_MAX || !IsNumeral(buf)) return false;
  double value = strtod(buf, nullptr);
  ResetTag(obj, FLOAT);
  obj->f = value;
  return true;
}

int GetInteger(const Object *obj, int32_t *result) {
  if (obj->tag == INT) {
    *result = obj->i;
    return 0;
  }
  if (obj->tag != FLOAT) return 1;
  double v = obj->f;
  if (!(fabs(v) <= 2147483647.0)) return fabs(v) > 2147483647.0 ? 2 : 1;
  double n = trunc(v);
  *result = int32_t(n);
  return fabs(v - n) < 1e-8 ? 0 : 1;
}

int GetReal(const Object *obj, double *result) {
  if (obj->tag == INT) {
    *result = obj->i;
    return 0;
  }
  if (obj->tag == FLOAT) {
    *result = obj->f;
    return 0;
  }
  return 1;
}
