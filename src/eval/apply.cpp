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

// Every handler the program registers, primitives and forms alike. Entry 0
// holds no handler: a handler that finds the table full gets it, so that
// its name reports "Invalid function/form definition" when applied instead
// of calling through a row past the table.
static constexpr int MAX_CODES = 128;
CodeEntry CodeTable[MAX_CODES] = {{nullptr, -1}};
static uint16_t CodeCount = 1;

static Code AddCode(CodeEntry entry, int16_t param) {
  uint16_t k = 1;
  while (k < CodeCount && (CodeTable[k].prim != entry.prim || CodeTable[k].form != entry.form))
    k++;
  if (k == CodeCount) {
    if (CodeCount == MAX_CODES) return Code{0, param};
    CodeTable[CodeCount++] = entry;
  }
  return Code{k, param};
}

Code MakeCode(PrimHandler prim, int16_t param) { return AddCode({prim, -1}, param); }
Code MakeFormCode(int row, int16_t param) { return AddCode({nullptr, int8_t(row)}, param); }

// The patterns of the xdef forms around the part being checked, innermost
// first.
struct PatternScope {
  const Object *pattern;
  const PatternScope *outer;
};

// Variables are found by the identity of the pattern's string cells.
static bool NamedIn(StrPtr name, const Object *pattern) {
  if (pattern->tag == STRING) return pattern->str == name;
  if (pattern->tag != LIST) return false;
  for (ListPtr c = pattern->list; c != nullptr; c = c->next)
    if (NamedIn(name, &c->val)) return true;
  return false;
}

static bool Check(Object *f, const PatternScope *scope);

static bool CheckParams(ListPtr params, const PatternScope *scope) {
  for (; params != nullptr; params = params->next)
    if (!Check(&params->val, scope)) return false;
  return true;
}

// A form whose head arrived as a path.
static bool CheckForm(Object *f, ListPtr head, const PatternScope *scope) {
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
  if (n == FormTable[ROW_XDEF].node) {
    // The pattern binds its names while the last part runs, not before.
    PatternScope inner{&params->val, scope};
    return Check(&params->next->val, scope) && Check(&params->next->next->val, &inner);
  }
  return CheckParams(params, scope);
}

// A string is a function only as a variable: one that the pattern of an
// enclosing xdef names, or that an evaluation under way has bound. Any other
// string is no function, and would reach Apply's internal error.
static bool Check(Object *f, const PatternScope *scope) {
  switch (f->tag) {
  case STRING:
    for (; scope != nullptr; scope = scope->outer)
      if (NamedIn(f->str, scope->pattern)) return true;
    if (BoundValue(f) != nullptr) return true;
    DefError(nullptr, f, "Invalid function/form definition");
    return false;
  case NODE: return true;
  case LIST: {
    ListPtr head = f->list;
    if (head == nullptr) return false;
    switch (head->val.tag) {
    case LIST: return CheckForm(f, head, scope);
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

bool ApplyCheck(Object *f) { return Check(f, nullptr); }
