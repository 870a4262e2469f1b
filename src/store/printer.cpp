// The object printers: inline for messages and traces, pretty for results.
#include "store/store.h"

static constexpr int PRINT_CHUNK = 256;
static constexpr int PAGE_WIDTH = 80;

void PrintStr(StrPtr s) {
  char buf[PRINT_CHUNK];
  StrCursor cur;
  OpenStr(&cur, &s);
  while (ReadStrChunk(&cur, buf, PRINT_CHUNK))
    fputs(buf, stdout);
}

char QuoteChar(StrPtr s) {
  if (s == nullptr) return '"';
  char buf[PRINT_CHUNK];
  StrCursor cur;
  OpenStr(&cur, &s);
  int len = 0;
  bool letters = true, dquote = false, squote = false;
  char only = 0;
  while (ReadStrChunk(&cur, buf, PRINT_CHUNK)) {
    for (const char *p = buf; *p; p++, len++) {
      only = *p;
      if (!IsLetter(*p)) letters = false;
      if (*p == '"') dquote = true;
      if (*p == '\'') squote = true;
    }
  }
  if (len == 1 && (only == 'f' || only == 't' || only == '?')) return '"';
  if (letters) return 0;
  return dquote && !squote ? '\'' : '"';
}

void PrintList(ListPtr list) {
  putchar('<');
  for (ListPtr c = list; c != nullptr; c = c->next) {
    PrintObject(&c->val);
    if (c->next != nullptr) putchar(',');
  }
  putchar('>');
}

void PrintObject(const Object *obj) {
  if (StopFlag >= 2) return;
  if (obj == nullptr) {
    fputs("(NULL)", stdout);
    return;
  }
  switch (obj->tag) {
  case BOTTOM: putchar('?'); break;
  case BOOLEAN:
    if (obj->b == 0 || obj->b == 1)
      putchar(obj->b ? 't' : 'f');
    else
      printf("(BOOLEAN %d)", obj->b);
    break;
  case INT: printf("%d", obj->i); break;
  case FLOAT: printf("%g", obj->f); break;
  case LIST:
    CheckStack();
    PrintList(obj->list);
    break;
  case STRING: {
    char q = QuoteChar(obj->str);
    if (q) putchar(q);
    PrintStr(obj->str);
    if (q) putchar(q);
    break;
  }
  case NODE: PrintNodePath(obj->node); break;
  default: printf("(tag = %d)", obj->tag); break;
  }
}

int16_t PrintWidth(const Object *obj, int cap) {
  if (obj == nullptr) return 6;
  switch (obj->tag) {
  case BOTTOM:
  case BOOLEAN: return 1;
  case INT: return 5;
  case FLOAT: return 8;
  case STRING: {
    int32_t w = StrLen(obj->str) + 2;
    return w > INT16_MAX ? INT16_MAX : int16_t(w);
  }
  case LIST: {
    CheckStack();
    int w = 2;
    for (ListPtr c = obj->list; c != nullptr && w <= cap; c = c->next)
      w += PrintWidth(&c->val, cap) + 1;
    return w > INT16_MAX ? INT16_MAX : int16_t(w);
  }
  default: return 0;
  }
}

void PrintIndent(int n) {
  for (; n >= 8; n -= 8)
    putchar('\t');
  for (; n > 0; n--)
    putchar(' ');
}

// The printed width of an atom; -1 for a sequence or a function.
static int AtomWidth(const Object *obj) {
  switch (obj->tag) {
  case BOTTOM: return 1;
  case BOOLEAN: return obj->b == 0 || obj->b == 1 ? 1 : -1;
  case INT: return snprintf(nullptr, 0, "%d", obj->i);
  case FLOAT: return snprintf(nullptr, 0, "%g", obj->f);
  case STRING: return StrLen(obj->str) + (QuoteChar(obj->str) != 0 ? 2 : 0);
  default: return -1;
  }
}

// At a terminal a sequence of atoms too wide for one line is filled to the
// terminal's width, several elements a line, each line but the last ending
// in a comma, so that the text still reads as the sequence. False, with
// nothing printed, when an element is no atom.
static bool FillAtoms(const Object *obj, int indent, int width) {
  for (ListPtr c = obj->list; c != nullptr; c = c->next)
    if (AtomWidth(&c->val) < 0) return false;
  fputs("<\n", stdout);
  int column = 0;
  for (ListPtr c = obj->list; c != nullptr && StopFlag < 2; c = c->next) {
    int w = AtomWidth(&c->val) + (c->next != nullptr ? 1 : 0);
    if (column > 0 && column + w > width) {
      putchar('\n');
      column = 0;
    }
    if (column == 0) {
      PrintIndent(indent + 3);
      column = indent + 3;
    }
    PrintObject(&c->val);
    if (c->next != nullptr) putchar(',');
    column += w;
  }
  putchar('\n');
  PrintIndent(indent);
  fputs(">\n", stdout);
  return true;
}

// `width` is the line's: the page's 80 columns, or the terminal's.
static void PrettyPrintIn(const Object *obj, int indent, int width) {
  if (StopFlag >= 2) return;
  PrintIndent(indent);
  if (obj == nullptr) {
    fputs("(null)\n", stdout);
  } else if (obj->tag != LIST || indent + PrintWidth(obj, width) <= width) {
    PrintObject(obj);
    putchar('\n');
  } else if (AtTerminal() && FillAtoms(obj, indent, width)) {
    return;
  } else {
    CheckStack();
    fputs("<\n", stdout);
    for (ListPtr c = obj->list; c != nullptr; c = c->next)
      PrettyPrintIn(&c->val, indent + 3, width);
    PrintIndent(indent);
    fputs(">\n", stdout);
  }
}

// Piped output keeps the page's 80 columns.
void PrettyPrint(const Object *obj, int indent) {
  PrettyPrintIn(obj, indent, AtTerminal() ? TerminalWidth() : PAGE_WIDTH);
}
