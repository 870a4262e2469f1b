// The syntax of patterns in pattern definitions, { pattern := f } g, and
// their printer; matching them is the evaluator's (eval/bindings.cpp).
#include "eval/eval.h"
#include "lang/lang.h"
#include "names/names.h"

// Reads a pattern by recursive descent and prints one back in bracket notation. A pattern becomes
// the object of a variable's name, or a LIST whose elements are patterns again. InLHS and
// InLHSList call each other, one level per bracket, and share env, which gathers the variables of
// the whole pattern, so that [x,[y,x]] is rejected at the second x.
bool InLHS(InputSource *src, Object *result, ListPtr *env) {
  CheckStack();
  if (*src->pos == '[') return InLHSList(src, result, env);
  StrPtr name = ReadToken(src, result, NAME_DELIMS, false);
  if (name == nullptr) return SysFault ? false : InputError(src, "variable name expected");
  for (ListPtr e = *env; e != nullptr; e = e->next)
    if (e->val.tag == STRING && StrCompare(e->val.str, name) == 0)
      return InputError(src, "redefinition of variable (to left of caret)");
  AllocCells(env, 1);
  if (SysFault) return false;
  (*env)->val.refs = 0;
  DupObject(&(*env)->val, result);
  return true;
}

bool InLHSList(InputSource *src, Object *result, ListPtr *env) {
  ListPtr list = nullptr;
  ListPtr *tail = &list;
  src->pos++;
  SkipBlanks(src);
  for (;;) {
    if (*src->pos == ']') {
      src->pos++;
      SkipBlanks(src);
      // The result is set only here, once the list is complete; for [] it is a LIST with a null
      // list.
      ResetTag(result, LIST);
      result->list = list;
      return true;
    }
    if (AtEnd(src)) {
      DropList(list);
      return InputError(src, "unfinished construction");
    }
    AllocCells(tail, 1);
    if (SysFault) {
      DropList(list);
      return false;
    }
    (*tail)->val.refs = 0;
    (*tail)->val.tag = BOTTOM;
    // The cell is already linked into list and holds BOTTOM, so DropList can release everything
    // read so far when this element fails.
    if (!InLHS(src, &(*tail)->val, env)) {
      DropList(list);
      return false;
    }
    tail = &(*tail)->next;
    if (*src->pos == ',') {
      src->pos++;
      SkipBlanks(src);
    }
  }
}

void PrintPattern(const Object *pattern) {
  if (pattern->tag != LIST) {
    PrintObject(pattern);
    return;
  }
  CheckStack();
  putchar('[');
  for (ListPtr c = pattern->list; c != nullptr; c = c->next) {
    if (c != pattern->list) putchar(',');
    PrintPattern(&c->val);
  }
  putchar(']');
}
