// The evaluator: Apply, the combining forms, and the printers of functions
// and trace lines.
#pragma once

#include "store/store.h"

// A primitive rewrites its argument in place, given its table parameter; a
// form handler gets the form's parameter list instead.
using PrimHandler = void (*)(Object *arg, int16_t param);
using FormHandler = void (*)(Object *arg, ListPtr params);

// ---- handler table (apply.cpp) ------------------------------------------
// CODE objects name their handler by its index in this table.
struct CodeEntry {
  PrimHandler prim;
  FormHandler form;
};
Code MakeCode(PrimHandler prim, int16_t param);
Code MakeFormCode(FormHandler form, int16_t param);
extern CodeEntry CodeTable[];
inline const CodeEntry &CodeOf(Code code) { return CodeTable[code.handler]; }

// ---- Apply (apply.cpp) ----------------------------------------------------
extern int16_t TraceLevel;
extern int16_t TraceDepth;
extern int16_t TraceOn;
extern NodePtr CurrentFun;
// Calls of Apply since start-up, read by the timer; never reset.
extern uint64_t ApplyCount;

void Apply(Object *x, Object *f);
// Apply for f a NODE object, after Apply's own count and checks.
void ApplyDefinition(Object *x, Object *f);
bool ApplyCheck(Object *f);
// Breaks arrive asynchronously, so only the stack needs a look here.
inline void PollBreak() { CheckStack(); }

// ---- compiled bodies (compile.cpp) ----------------------------------------
// Applies definition n's body, which is compiled at its first application
// and kept until the body changes (DropBody).
void RunBody(Object *x, NodePtr n);
// Apply for a function expression that is applied once, such as a
// command's: it is compiled for this application alone.
void ApplyCompiled(Object *x, Object *f);

// ---- combining forms (forms.cpp) ----------------------------------------
enum FormRow {
  ROW_CONSTANT,
  ROW_COMPOSE,
  ROW_CONSTRUCT,
  ROW_EACH,
  ROW_FILTER,
  ROW_IF,
  ROW_INSERT,
  ROW_OUT,
  ROW_SELECT,
  ROW_WHILE,
  ROW_XDEF,
  FORM_ROWS
};

struct FormEntry {
  const char *keyword; // "" where the parser recognises the form otherwise
  const char *name;
  int8_t params; // -1: any number
  FormHandler handler;
  const char *templ;
  // What help shows: the syntax, a show line as example, then the meaning
  // and the messages, one line each.
  const char *help;
  NodePtr node; // filled at registration
};

extern FormEntry FormTable[FORM_ROWS];
void RegisterForms();
int FindFormRow(NodePtr node);
// Reverses a private list in place (shared with "reverse").
void ReverseCells(ListPtr *list);

// ---- printers (funprint.cpp) ----------------------------------------------
void PrintFullPath(NodePtr n);
void PrintFun(Object *f, int16_t depth);
void PrintForm(NodePtr node, ListPtr params, int16_t depth);
void TraceLine(Object *f, const Object *x, const char *label);
