// The name tree: node cells, child lists and path resolution.
#include "lang/lang.h"
#include "names/names.h"

NodePtr Root = nullptr;
NodePtr SysModule = nullptr;
NodePtr ArithModule = nullptr;
NodePtr LogicModule = nullptr;
NodePtr CurrentModule = nullptr;
NodePtr FreeNodes = nullptr;
int32_t TracedNodes = 0;

// Where the cells do not divide the page (the WebAssembly build), the few
// bytes left over hold no further cell.
static_assert(CELL_PAGE_BYTES - NODE_PAGE * sizeof(NodeCell) < sizeof(NodeCell),
              "a node page fills a pool page");

NodePtr AllocNodePage() {
  NodePtr page = (NodePtr)AllocPage(CELL_PAGE_BYTES);
  if (page == nullptr) return nullptr;
  for (int k = 0; k < NODE_PAGE; k++) {
    page[k].refs = 1;
    page[k].next = k == 0 ? nullptr : &page[k - 1];
  }
  return &page[NODE_PAGE - 1];
}

void AllocNodeCell(NodePtr *list) {
  if (FreeNodes == nullptr) {
    FreeNodes = AllocNodePage();
    if (FreeNodes == nullptr) {
      ReportPrintf("NO MORE NODE CELLS LEFT\n");
      SysFault = FAULT_NODE;
      return;
    }
  }
  NodePtr cell = FreeNodes;
  FreeNodes = cell->next;
  cell->next = *list;
  *list = cell;
  NodeCellsInUse++;
}

// A node's count stops at its top and stays there: only an import entry is
// ever released (by ClearModule, when nothing holds it), and one whose
// count saturated is simply kept. The forms and primitives, held by every
// use in every definition, are never limited by their count.
NodePtr CopyNPtr(NodePtr n) {
  if (n != nullptr && n->refs < UINT16_MAX) n->refs++;
  return n;
}

void DropNode(NodePtr n) {
  if (n != nullptr && n->refs < UINT16_MAX) n->refs--;
}

NodePtr FindChild(NodePtr module, StrPtr name) {
  if (module == nullptr || module->type != MODULE) return nullptr;
  for (NodePtr c = module->children; c != nullptr; c = c->next)
    if (StrCompare(c->name, name) == 0) return c;
  return nullptr;
}

NodePtr FindOrAddChild(NodePtr module, StrPtr name) {
  NodePtr child = FindChild(module, name);
  if (child != nullptr) return child;
  // Only a module has a child list; a definition or an import entry on the
  // way of a path names nothing below it.
  if (module->type != MODULE) return nullptr;
  NodePtr before = module->children;
  AllocNodeCell(&module->children);
  if (module->children == before) return nullptr;
  child = module->children;
  child->parent = module;
  child->name = ShareStr(name);
  child->type = UNSET;
  child->traced = 0;
  child->body = 0;
  child->refs = 1;
  return child;
}

void InitModule(NodePtr n) {
  n->type = MODULE;
  n->children = nullptr;
  LoadImports(n);
}

ListPtr NodeToList(NodePtr n) {
  ListPtr list = nullptr;
  for (; n != nullptr && n->parent != nullptr; n = n->parent) {
    AllocCells(&list, 1);
    if (SysFault) break;
    list->val.refs = 0;
    list->val.tag = STRING;
    list->val.str = ShareStr(n->name);
  }
  return list;
}

NodePtr ResolvePath(ListPtr path, int kind) {
  NodePtr n = Root;
  for (ListPtr c = path; c != nullptr; c = c->next) {
    if (c->val.tag != STRING) return nullptr;
    n = FindOrAddChild(n, c->val.str);
    if (n == nullptr) return nullptr;
    if (n->type != UNSET) continue;
    if (c->next != nullptr || kind == MODULE) {
      InitModule(n);
      // Its import file ran the stores out: the path goes no further, so
      // that the exhaustion stays the only report.
      if (SysFault) return nullptr;
    } else {
      n->type = DEFINITION;
      n->traced = 0;
      n->def = Object{};
    }
  }
  return n;
}

NodePtr FindPath(ListPtr path) {
  NodePtr n = Root;
  for (ListPtr c = path; c != nullptr && n != nullptr; c = c->next)
    n = c->val.tag == STRING ? FindChild(n, c->val.str) : nullptr;
  return n;
}

void ResolvePathObject(Object *obj, int kind) {
  if (obj->tag != LIST) return;
  NodePtr n = ResolvePath(obj->list, kind);
  if (n == nullptr) return;
  ResetTag(obj, NODE);
  obj->node = CopyNPtr(n);
}

void ClearModule(NodePtr module) {
  NodePtr *link = &module->children;
  while (*link != nullptr) {
    NodePtr c = *link;
    switch (c->type) {
    case MODULE: break;
    case DEFINITION:
      if (c->def.tag != CODE) ClearDefinition(c);
      break;
    case IMPORTED:
      *link = c->next;
      if (c->refs > 1) {
        // A resolved reference still points here: the entry leaves the
        // module but stays intact for its holder, and is never reused.
        continue;
      }
      DropStr(c->name);
      ResetTag(&c->import_path, BOTTOM);
      c->next = FreeNodes;
      c->refs = 1;
      FreeNodes = c;
      NodeCellsInUse--;
      continue;
    default: ReportPrintf("Invalid NodeType in node tree: %d\n", c->type); break;
    }
    link = &c->next;
  }
}

// A built-in module; null when the stores ran out at start-up.
static NodePtr AddModule(NodePtr parent, const char *name) {
  if (parent == nullptr) return nullptr;
  StrPtr s = MakeStr(name);
  NodePtr n = s != nullptr ? FindOrAddChild(parent, s) : nullptr;
  DropStr(s);
  if (n != nullptr) InitModule(n);
  return n;
}

void InitNode() {
  Root = nullptr;
  AllocNodeCell(&Root);
  if (Root == nullptr) return;
  Root->next = nullptr;
  Root->parent = nullptr;
  Root->type = MODULE;
  Root->name = MakeStr("ROOT");
  Root->children = nullptr;
  Root->refs = 1;
  SysModule = AddModule(Root, "sys");
  NodePtr math = AddModule(Root, "math");
  ArithModule = AddModule(math, "arith");
  LogicModule = AddModule(math, "logic");
}

int64_t ReclaimNodePages() { return ReclaimFree(&FreeNodes, NODE_PAGE); }
