// The evaluator's globals, the table of handlers that CODE objects name, and
// the check of function expressions that arrive as data.
#include "eval/code.h"
#include "lang/lang.h"
#include "names/names.h"

int16_t TraceLevel = 0;
int16_t TraceDepth = 2;
int16_t TraceOn = 0;
NodePtr CurrentFun = nullptr;
uint64_t ApplyCount = 0;

// Every handler the program registers, primitives and forms alike.
static constexpr int MAX_CODES = 128;
CodeEntry CodeTable[MAX_CODES];
static uint16_t CodeCount = 0;

static Code AddCode(CodeEntry entry, int16_t param) {
  uint16_t k = 0;
  while (k < CodeCount && (CodeTable[k].prim != entry.prim || CodeTable[k].form != entry.form))
    k++;
  if (k == CodeCount && CodeCount < MAX_CODES) CodeTable[CodeCount++] = entry;
  return Code{k, param};
}

Code MakeCode(PrimHandler prim, int16_t param) { return AddCode({prim, -1}, param); }
Code MakeFormCode(int row, int16_t param) { return AddCode({nullptr, int8_t(row)}, param); }

static bool CheckParams(ListPtr params) {
  for (; params != nullptr; params = params->next)
    if (!ApplyCheck(&params->val)) return false;
  return true;
}

// A form whose head arrived as a path.
static bool CheckForm(Object *f, ListPtr head) {
  ResolvePathObject(&head->val, DEFINITION);
  if (head->val.tag != NODE || head->val.node->type != DEFINITION) {
    DefError(nullptr, f, "not a PFO");
    return false;
  }
  NodePtr n = head->val.node;
  ListPtr params = head->next;
  if (n->def.tag == CODE && n->def.code.param >= 0 && ListLen(params) != n->def.code.param) {
    DefError(nullptr, f, "wrong number of parameters");
    return false;
  }
  if (n == FormTable[ROW_SELECT].node) return params != nullptr && params->val.tag == INT;
  if (n == FormTable[ROW_CONSTANT].node) return ListLen(params) <= 1;
  if (n == FormTable[ROW_OUT].node) return true;
  if (n == FormTable[ROW_XDEF].node) return CheckParams(params->next);
  return CheckParams(params);
}

bool ApplyCheck(Object *f) {
  switch (f->tag) {
  case STRING:
  case NODE: return true;
  case LIST: {
    ListPtr head = f->list;
    if (head == nullptr) return false;
    switch (head->val.tag) {
    case LIST: return CheckForm(f, head);
    case STRING:
      ResolvePathObject(f, DEFINITION);
      if (f->tag == NODE && f->node->type == DEFINITION) return true;
      DefError(nullptr, f, "not a definition");
      return false;
    case NODE: return true;
    default: InternalError("ApplyCheck: illegal P->Val.Tag value"); return false;
    }
  }
  default: DefError(nullptr, f, "Invalid function/form definition"); return false;
  }
}
