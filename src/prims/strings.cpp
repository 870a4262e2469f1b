// String primitives of module sys: explode, implode and patom.
#include "lang/lang.h"
#include "prims/prims.h"

// Each character becomes the shared one-character string of its low seven
// bits (NUL and code 128 give the empty string).
void Explode(Object *x, int16_t) {
  if (x->tag != STRING) {
    FunError("not a string", x);
    return;
  }
  ListPtr chars = nullptr;
  AllocCells(&chars, StrLen(x->str));
  if (SysFault) return;
  StrCursor cur;
  OpenStr(&cur, &x->str);
  char buf[2];
  for (ListPtr c = chars; c != nullptr; c = c->next) {
    ReadStrChunk(&cur, buf, sizeof buf);
    c->val.refs = 0;
    c->val.tag = STRING;
    c->val.str = ShareStr(CharStr[(unsigned char)buf[0] % 128]);
    if (SysFault) {
      // The cells not reached yet hold leftover tags that own nothing.
      DropList(chars);
      return;
    }
  }
  ResetTag(x, LIST);
  x->list = chars;
}

void Implode(Object *x, int16_t) {
  if (x->tag != LIST) {
    FunError("not a sequence", x);
    return;
  }
  for (ListPtr c = x->list; c != nullptr; c = c->next) {
    if (c->val.tag != STRING) {
      FunError("non-string in sequence", x);
      return;
    }
  }
  StrPtr joined = nullptr;
  StrCursor out;
  OpenStr(&out, &joined);
  char buf[256];
  for (ListPtr c = x->list; c != nullptr; c = c->next) {
    StrCursor in;
    OpenStr(&in, &c->val.str);
    while (ReadStrChunk(&in, buf, sizeof buf)) {
      for (const char *p = buf; *p != '\0'; p++) {
        AppendChar(&out, *p);
        if (SysFault) {
          DropStr(joined);
          return;
        }
      }
    }
  }
  AppendChar(&out, '\0');
  ResetTag(x, STRING);
  x->str = joined;
}

void PrintAtom(Object *x, int16_t) {
  char text[40];
  switch (x->tag) {
  case BOOLEAN: snprintf(text, sizeof text, "%s", x->b ? "t" : "f"); break;
  case INT: snprintf(text, sizeof text, "%d", x->i); break;
  case FLOAT: snprintf(text, sizeof text, "%g", x->f); break;
  case STRING: return;
  default: FunError("not atomic", x); return;
  }
  StrPtr s = MakeStr(text);
  if (SysFault) return;
  ResetTag(x, STRING);
  x->str = s;
}
