// String primitives of module sys: explode, implode and patom.
#include "lang/lang.h"
#include "prims/prims.h"

// The length of the UTF-8 sequence that starts at text[0] when it is a
// valid one (the shortest form of a code point up to U+10FFFF, no
// surrogate); any other byte stands alone.
static int CharBytes(const unsigned char *text) {
  unsigned char lead = text[0];
  if (lead < 0xC2 || lead > 0xF4) return 1; // ASCII, a continuation, an overlong lead
  int len = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  unsigned char low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
  unsigned char high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
  if (text[1] < low || text[1] > high) return 1;
  for (int k = 2; k < len; k++)
    if (text[k] < 0x80 || text[k] > 0xBF) return 1;
  return len;
}

// Reads the next character of the string into buf (a NUL after it) and
// gives its byte count, 0 at the end. A lookahead of three bytes is read
// from a copy of the cursor, so that an invalid sequence costs nothing.
static int NextChar(StrCursor *cur, char buf[5]) {
  // An ASCII byte within the cell, the common case, is read at once.
  if (cur->left > 0 && (unsigned char)(*cur->pos - 1) < 0x7F) {
    buf[0] = *cur->pos++;
    buf[1] = '\0';
    cur->left--;
    return 1;
  }
  StrCursor ahead = *cur;
  char bytes[5];
  ReadStrChunk(&ahead, bytes, sizeof bytes);
  if (bytes[0] == '\0') return 0;
  int len = CharBytes((const unsigned char *)bytes);
  ReadStrChunk(cur, buf, len + 1);
  return len;
}

// A string splits into its UTF-8 characters. An ASCII character is the
// shared one-character string of the table; any other character, or a
// byte that starts no valid sequence, is a string of its own bytes.
void Explode(Object *x, int16_t) {
  if (x->tag != STRING) {
    FunError("not a string", x);
    return;
  }
  char buf[5];
  StrCursor cur;
  OpenStr(&cur, &x->str);
  int32_t count = 0;
  while (NextChar(&cur, buf) > 0)
    count++;
  ListPtr chars = nullptr;
  AllocCells(&chars, count);
  if (SysFault) return;
  OpenStr(&cur, &x->str);
  for (ListPtr c = chars; c != nullptr; c = c->next) {
    int len = NextChar(&cur, buf);
    c->val.refs = 0;
    c->val.tag = STRING;
    unsigned char first = (unsigned char)buf[0];
    c->val.str = len == 1 && first < 0x80 ? ShareStr(CharStr[first]) : MakeStr(buf);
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
