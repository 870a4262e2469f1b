// Registration of the forms and primitives into their modules, and the
// conversion of node references into path sequences.
#include "lang/lang.h"
#include "names/names.h"
#include "prims/prims.h"

// Makes the named node of the module a DEFINITION holding the code; a name
// registered before is overwritten.
static NodePtr RegisterCode(Code code, const char *name, NodePtr module) {
  // The string serves only the lookup, so it is dropped before the null test and no way out leaves
  // it held. Null comes back when either the string or the node could not be had.
  StrPtr s = MakeStr(name);
  NodePtr n = s != nullptr ? FindOrAddChild(module, s) : nullptr;
  DropStr(s);
  if (n == nullptr) return nullptr;
  // What the node held before is given up first, because the assignments below overwrite its type
  // and def without releasing anything.
  if (n->type == DEFINITION) ClearDefinition(n);
  if (n->type == IMPORTED) ResetTag(&n->import_path, BOTTOM);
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

NodePtr RegisterForm(int row, const char *name, NodePtr module, int8_t param) {
  return RegisterCode(MakeFormCode(row, param), name, module);
}

// The tables registered, so that help finds a primitive's row.
struct TableUse {
  const PrimEntry *table;
  int rows;
  NodePtr module;
};
static constexpr int MAX_TABLES = 16;
static TableUse Tables[MAX_TABLES];
static int TableCount = 0;

// Registering the same table in the same module again rewrites its nodes but adds no second
// record. Once MAX_TABLES records exist, further primitives still get their nodes, but
// FindPrimEntry returns null for them.
void RegisterTable(const PrimEntry *table, int rows, NodePtr module) {
  for (int k = 0; k < rows; k++)
    RegisterPrimitive(table[k].handler, table[k].name, module, table[k].param);
  for (int k = 0; k < TableCount; k++)
    if (Tables[k].table == table && Tables[k].module == module) return;
  if (TableCount < MAX_TABLES) Tables[TableCount++] = {table, rows, module};
}

const PrimEntry *FindPrimEntry(NodePtr n) {
  if (n == nullptr || n->type != DEFINITION || n->def.tag != CODE) return nullptr;
  for (int t = 0; t < TableCount; t++) {
    // Several tables can share a module, as three do in SysModule, so a table without a matching
    // row does not end the search.
    if (Tables[t].module != n->parent) continue;
    for (int k = 0; k < Tables[t].rows; k++) {
      const PrimEntry &row = Tables[t].table[k];
      // The handler must match as well as the name, so a node that now holds other code under the
      // same name does not get this row.
      if (StrEquals(n->name, row.name) && CodeOf(n->def.code).prim == row.handler) return &row;
    }
  }
  return nullptr;
}

// The primitives registered one by one; their handlers read no parameter.
static const PrimEntry SingleSys[] = {
    {"apply", 0, ApplyPair,
     "<x,(f)> -> f:x, for a function f given as data\nnot a pair\ninvalid function"},
    {"def", 0, GetDef,
     "<m,...,name> -> the definition of /m/.../name as data; f for a primitive or when there is "
     "none\nnot a sequence"},
    {"assoc", 0, Assoc,
     "<<<k1,...>,...,<kn,...>>,k> -> the first <ki,...> whose ki equals k; f when none\nmust be "
     "<sequence object>\nelement not sequence"},
    {"explode", 0, Explode, "abc -> <a,b,c>\nnot a string"},
    {"implode", 0, Implode, "<a,b,c> -> abc\nnot a sequence\nnon-string in sequence"},
    {"patom", 0, PrintAtom, "atom -> its printed text as a string: 12 -> \"12\"\nnot atomic"},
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
    // The loop writes into these cells, so this level must be private. Deeper levels are unshared
    // in turn as the recursion reaches them.
    UnshareTop(&obj->list);
    if (SysFault) return;
    CheckStack();
    for (ListPtr c = obj->list; c != nullptr; c = c->next) {
      NodeToPath(&c->val);
      if (SysFault) return;
    }
  } else if (obj->tag == NODE) {
    // The pointer is saved first because ResetTag gives up the object's value before the path list
    // is stored.
    NodePtr n = obj->node;
    ResetTag(obj, LIST);
    obj->list = NodeToList(n);
  }
}
