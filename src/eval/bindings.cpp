// The run-time bindings of pattern variables: a pattern definition's match
// binds them, its variables are looked up by identity, and the bindings are
// dropped when the definition's body is done.
#include "eval/code.h"
#include "lang/lang.h"

ListPtr VarEnv = nullptr;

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
void RestoreVarEnv(ListPtr saved) {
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

Object *BoundValue(const Object *f) {
  for (ListPtr c = VarEnv; c != nullptr && c->next != nullptr; c = c->next->next)
    if (c->val.str == f->str) return &c->next->val;
  return nullptr;
}

void ApplyVariable(Object *x, const Object *f) {
  Object *value = BoundValue(f);
  if (value != nullptr)
    AssignObject(x, value);
  else
    InternalError("Apply: variable not in environment\n");
}
