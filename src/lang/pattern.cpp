// Pattern definitions: { pattern := f } g binds the pattern's variables to
// the parts of f's result while g runs.
#include "eval/eval.h"
#include "lang/lang.h"
#include "names/names.h"

ListPtr VarEnv = nullptr;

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

bool MatchPattern(const Object *value, const Object *pattern) {
  if (pattern->tag == STRING) {
    AllocCells(&VarEnv, 2);
    if (SysFault) return false;
    // The binding borrows the pattern's own string: the variable is found
    // by that cell's identity, and a counted share would hand out a copy
    // once the count saturates. The pattern outlives its bindings, which
    // RestoreVarEnv releases without dropping the names.
    VarEnv->val.refs = 0;
    VarEnv->val.tag = STRING;
    VarEnv->val.str = pattern->str;
    VarEnv->next->val.refs = 0;
    DupObject(&VarEnv->next->val, value);
    return true;
  }
  if (pattern->tag != LIST || value->tag != LIST) return false;
  CheckStack();
  ListPtr v = value->list;
  for (ListPtr p = pattern->list; p != nullptr; p = p->next, v = v->next)
    if (v == nullptr || !MatchPattern(&v->val, &p->val)) return false;
  return true;
}

// Releases the bindings pushed in front of saved. They were made by this
// evaluation alone, so cutting them off needs no allocation. The names are
// borrowed (see MatchPattern) and only forgotten.
static void RestoreVarEnv(ListPtr saved) {
  if (VarEnv == saved) return;
  ListPtr last = VarEnv;
  for (;;) {
    last->val.tag = BOTTOM; // a name cell; its value cell follows
    if (last->next->next == saved) break;
    last = last->next->next;
  }
  last = last->next;
  last->next = nullptr;
  DropList(VarEnv);
  VarEnv = saved;
}

void XdefForm(Object *x, ListPtr params) {
  if (ListLen(params) != 3) {
    FormError(x, "invalid xdef", ROW_XDEF, params);
    return;
  }
  Object *pattern = &params->val;
  Object t{};
  DupObject(&t, x);
  Apply(&t, &params->next->val);
  ListPtr saved = VarEnv;
  bool matched = MatchPattern(&t, pattern);
  ResetTag(&t, BOTTOM);
  if (matched) {
    Apply(x, &params->next->next->val);
  } else {
    if (ShouldReport(x)) {
      ReportScope report;
      PrintPattern(pattern);
      printf(": domain error\n");
      PrintObject(x);
      printf("\n");
    }
    ResetTag(x, BOTTOM);
  }
  RestoreVarEnv(saved);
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
