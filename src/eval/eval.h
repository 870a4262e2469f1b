// The evaluator: Apply, the combining forms, and the printers of functions
// and trace lines.
#pragma once

#include "store/store.h"

// A primitive rewrites its argument in place, given its table parameter.
using PrimHandler = void (*)(Object *arg, int16_t param);

// ---- handler table (apply.cpp) ------------------------------------------
// CODE objects name their handler by its index in this table: a primitive's
// handler, or the row of a combining form.
struct CodeEntry {
  PrimHandler prim; // null for a form
  int8_t form;      // the form's row; -1 for a primitive
};
Code MakeCode(PrimHandler prim, int16_t param);
Code MakeFormCode(int row, int16_t param);
extern CodeEntry CodeTable[];
inline const CodeEntry &CodeOf(Code code) { return CodeTable[code.handler]; }

// ---- Apply (apply.cpp) ----------------------------------------------------
extern int16_t TraceLevel;
extern int16_t TraceDepth;
extern int16_t TraceOn;
extern NodePtr CurrentFun;
// Applications since start-up, read by the timer; never reset.
extern uint64_t ApplyCount;
// The run-time bindings of pattern variables: a name cell, then its value.
extern ListPtr VarEnv;

// Applies f to x, rewriting x in place into the result. f is compiled for
// this application and run on the evaluation stack (machine.cpp).
void Apply(Object *x, Object *f);
bool ApplyCheck(Object *f);
// For the apply primitive, whose argument x holds arg and the function f:
// f is applied to arg once the primitive has returned, and x then becomes
// that result.
void ApplyThenTake(Object *x, Object *arg, Object *f);

// ---- the evaluation stack (machine.cpp) -----------------------------------
// Where a terminal or the page is attached, a recursion past the stack's
// limit ends its command with "Stack overflow" and the session goes on;
// elsewhere it ends the run with status 255. Set by the shell.
extern bool OverflowEndsCommand;
// The stack's limit in bytes: a quarter of the cell budget, between 64 MiB
// and 256 MiB, as the budget stands when a command's evaluation starts.
size_t EvalStackLimit();
// Set from KFP_NO_FASTPATH at start-up: every step takes the general path,
// so that tests can compare the two.
extern bool FastPaths;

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
