// The sys primitives that handle functions as data: "apply" and "def".
#include "lang/lang.h"
#include "names/names.h"
#include "prims/prims.h"

void ApplyPair(Object *x, int16_t) {
  if (x->tag != LIST || x->list == nullptr || x->list->next == nullptr ||
      x->list->next->next != nullptr) {
    FunError("not a pair", x);
    return;
  }
  UnshareTop(&x->list);
  if (SysFault) return;
  // Both pointers lead into x's own cells, so they are taken only after UnshareTop, which may
  // replace those cells.
  Object *arg = &x->list->val;
  Object *fun = &x->list->next->val;
  if (!ApplyCheck(fun)) {
    FunError("invalid function", x);
    return;
  }
  ApplyThenTake(x, arg, fun);
}

void GetDef(Object *x, int16_t) {
  if (x->tag != LIST) {
    FunError("not a sequence", x);
    SetBool(x, 0);
    return;
  }
  ResolvePathObject(x, DEFINITION);
  if (x->tag != NODE || x->node->type != DEFINITION || x->node->def.tag == CODE) {
    SetBool(x, 0);
    return;
  }
  NodePtr n = x->node;
  if (n->traced & FILE_UNCHECKED) CheckDefinitionFile(n);
  // BOTTOM here asks for loading; finding it again afterwards means that loading gave nothing, and
  // the answer is f.
  if (n->def.tag == BOTTOM) LoadDefinition(nullptr, x);
  if (n->def.tag == BOTTOM) {
    SetBool(x, 0);
    return;
  }
  AssignObject(x, &n->def);
  // NodeToPath unshares each list level before rewriting it, so the definition kept in n still
  // holds its node references.
  NodeToPath(x);
}
