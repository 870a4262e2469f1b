// Registration of the forms and primitives into their modules, and the
// conversion of node references into path sequences.
#include "lang/lang.h"
#include "names/names.h"
#include "prims/prims.h"

// Makes the named node of the module a DEFINITION holding the code; a name
// registered before is overwritten.
static NodePtr RegisterCode(Code code, const char *name, NodePtr module) {
  StrPtr s = MakeStr(name);
  NodePtr n = s != nullptr ? FindOrAddChild(module, s) : nullptr;
  DropStr(s);
  if (n == nullptr) return nullptr;
  if (n->type == DEFINITION || n->type == IMPORTED) ResetTag(&n->def, BOTTOM);
  n->type = DEFINITION;
  n->traced = 0;
  n->def = Object{};
  n->def.tag = CODE;
  n->def.code = code;
  return n;
}

NodePtr RegisterPrimitive(PrimHandler handler, const char *name, NodePtr module, int8_t param) {
  return RegisterCode(MakeCode(handler, param), name, module);
}

NodePtr RegisterForm(FormHandler handler, const char *name, NodePtr module, int8_t param) {
  return RegisterCode(MakeFormCode(handler, param), name, module);
}

void RegisterTable(const PrimEntry *table, int rows, NodePtr module) {
  for (int k = 0; k < rows; k++)
    RegisterPrimitive(table[k].handler, table[k].name, module, table[k].param);
}

// The primitives registered one by one; their handlers read no parameter.
static const PrimEntry SingleSys[] = {
    {"apply", 0, ApplyPair}, {"def", 0, GetDef},      {"assoc", 0, Assoc},
    {"explode", 0, Explode}, {"implode", 0, Implode}, {"patom", 0, PrintAtom},
};

void RegisterAll() {
  RegisterTable(ArithTable, ArithRows, ArithModule);
  RegisterForms();
  RegisterTable(LogicTable, LogicRows, LogicModule);
  RegisterTable(SequenceTable, SequenceRows, SysModule);
  RegisterTable(IndexTable, IndexRows, SysModule);
  RegisterTable(SingleSys, int(sizeof SingleSys / sizeof SingleSys[0]), SysModule);
}

void NodeToPath(Object *obj) {
  if (obj->tag == LIST) {
    UnshareTop(&obj->list);
    if (SysFault) return;
    CheckStack();
    for (ListPtr c = obj->list; c != nullptr; c = c->next) {
      NodeToPath(&c->val);
      if (SysFault) return;
    }
  } else if (obj->tag == NODE) {
    NodePtr n = obj->node;
    ResetTag(obj, LIST);
    obj->list = NodeToList(n);
  }
}
