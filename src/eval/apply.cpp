// Apply: the evaluator's inner loop, and the check of function expressions
// that arrive as data.
#include "eval/eval.h"
#include "eval/plans.h"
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

Code MakeCode(PrimHandler prim, int16_t param) { return AddCode({prim, nullptr}, param); }
Code MakeFormCode(FormHandler form, int16_t param) { return AddCode({nullptr, form}, param); }

// True when the list has exactly n cells.
static bool HasCells(ListPtr list, int n) {
  for (; list != nullptr && n > 0; list = list->next)
    n--;
  return list == nullptr && n == 0;
}

// A form: f's first cell holds the form's node, the rest are parameters.
static void ApplyForm(Object *x, Object *f, ListPtr head) {
  NodePtr n = head->val.node;
  if (TraceOn == 1) TraceLine(f, x, "ENTER> ");
  TraceLevel++;
  if (n->type == DEFINITION && n->def.tag == CODE && CodeOf(n->def.code).form != nullptr) {
    FormHandler handler = CodeOf(n->def.code).form;
    int16_t want = n->def.code.param;
    // Forms built as data bypass the parser: a fixed-count form with the
    // wrong parameters is refused before its handler would read them.
    if (want >= 0 && handler != XdefForm && !HasCells(head->next, want)) {
      DefError(nullptr, f, "wrong number of parameters");
      ResetTag(x, BOTTOM);
    } else {
      handler(x, head->next);
    }
  } else {
    DefError(nullptr, &head->val, "No compiled def for form");
  }
  TraceLevel--;
  if (TraceOn == 1 || x->tag == BOTTOM) TraceLine(f, x, "EXIT>  ");
}

// An untraced primitive outside any trace prints only its backtrace line:
// its handler is called straight away. False for every other node.
static inline bool ApplyPrimNode(Object *x, Object *f) {
  NodePtr n = f->node;
  if ((TraceOn | (n->traced & 1)) != 0 || n->def.tag != CODE) return false;
  PrimHandler prim = CodeOf(n->def.code).prim;
  if (prim == nullptr) return false;
  CallUntracedPrim(x, f, prim);
  return true;
}

// A definition node: a primitive, or a definition read from its file.
static void ApplyNode(Object *x, Object *f) {
  NodePtr n = f->node;
  if (n->traced & FILE_UNCHECKED) CheckDefinitionFile(n);
  CurrentFun = n;
  int16_t saved = TraceOn;
  TraceOn = n->traced & 1;
  if (saved == 1 || TraceOn == 1) TraceLine(f, x, "ENTER> ");
  TraceLevel++;
  if (n->def.tag == CODE) {
    const CodeEntry &code = CodeOf(n->def.code);
    if (code.prim != nullptr) {
      code.prim(x, n->def.code.param);
    } else {
      // A form node reached by its path has no parameter list to run on.
      DefError(nullptr, f, "Invalid function/form definition");
      ResetTag(x, BOTTOM);
    }
  } else if (n->def.tag == BOTTOM) {
    LoadDefinition(nullptr, f);
    if (n->def.tag == BOTTOM) {
      if (!SysFault) DefError(nullptr, f, "no source definition");
      ResetTag(x, BOTTOM);
    } else {
      RunBody(x, n);
    }
  } else {
    RunBody(x, n);
  }
  TraceLevel--;
  if (saved == 1 || TraceOn == 1 || x->tag == BOTTOM) TraceLine(f, x, "EXIT>  ");
  TraceOn = saved;
}

static void ApplyVariable(Object *x, const Object *f) {
  for (ListPtr c = VarEnv; c != nullptr && c->next != nullptr; c = c->next->next) {
    if (c->val.str == f->str) {
      AssignObject(x, &c->next->val);
      return;
    }
  }
  InternalError("Apply: variable not in environment\n");
}

void Apply(Object *x, Object *f) {
  ApplyCount++;
  // A break, or an exhausted store, abandons every pending application.
  if ((StopFlag | SysFault) != 0) {
    ResetTag(x, BOTTOM);
    return;
  }
  PollBreak();
  const char *error;
  switch (f->tag) {
  case LIST: {
    ListPtr head = f->list;
    if (head != nullptr && head->val.tag == NODE) {
      ApplyForm(x, f, head);
      return;
    }
    if (head == nullptr || head->val.tag != STRING) {
      ReportScope report;
      printf("INTERNAL ERROR in Apply: illegal P->Val = ");
      PrintObject(f);
      printf("\n");
      return;
    }
    // A path: resolved in place once, then applied as its node.
    ResolvePathObject(f, DEFINITION);
    if (f->tag == NODE && f->node->type == DEFINITION) {
      ApplyNode(x, f);
      return;
    }
    error = "not a definition";
    break;
  }
  case STRING: ApplyVariable(x, f); return;
  case NODE: ApplyDefinition(x, f); return;
  default: error = "Invalid function/form definition"; break;
  }
  DefError(nullptr, f, error);
  ResetTag(x, BOTTOM);
}

void ApplyDefinition(Object *x, Object *f) {
  if (f->node->type == DEFINITION) {
    if (!ApplyPrimNode(x, f)) ApplyNode(x, f);
    return;
  }
  DefError(nullptr, f, "not a definition");
  ResetTag(x, BOTTOM);
}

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
