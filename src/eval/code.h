// What a function expression compiles to: a body of instructions that the
// machine (machine.cpp) runs on its own stacks. The evaluator's files share
// this header; nothing outside src/eval sees it.
#pragma once

#include <vector>

#include "eval/eval.h"
#include "names/names.h"

// The argument-and-result object x of the running application is always the
// top of the value stack. Each instruction names the expression it stands
// for (src), which trace lines and reports print.
enum Instruction : uint8_t {
  // applications, each counted once
  // I_CALL, I_PATH, I_VAR and I_LEAVE jump to a (where it is not 0) when
  // their result is bottom: the check a composition makes before its next
  // kid, made by the instruction that sees the result anyway.
  I_CALL,    // src is a NODE: a primitive, or a definition whose body is called
  I_PATH,    // src is a path: resolved in place at its first run, then I_CALL
  I_VAR,     // src is a pattern variable
  I_NOTFUN,  // src is no function: reported, x becomes bottom
  I_ILLEGAL, // src is a list with a head that is no node nor name
  I_ENTER,   // a form's entry; a = the instruction after its I_LEAVE; b (not
             // 0) where a bottom x goes at once, a composition's first check
  I_LEAVE,   // a form's exit
  I_SUB,     // src is nested too deep to compile at once: compiled at its first run
  I_RET,     // the end of a body
  // the forms' work, between their I_ENTER and I_LEAVE
  I_NOFORM,    // the head of src is no form's node
  I_BADPARAMS, // a form built as data with the wrong number of parameters
  I_CONSTANT,  // src's constant
  I_SELECT,    // src's selector
  I_OUT,       // src's message
  I_JUMP,      // to a
  I_IFBOTTOM,  // to a when x is bottom
  I_COPY,      // pushes a copy of x: the predicate's or xdef's argument
  I_TEST,      // pops the predicate's result: no boolean to a, false to b
  // A construction of k parts: its k cells take x's place, and x's value
  // goes on top. Each part but the last runs on a copy of it, and its
  // result goes under it; the last part runs on x's value itself. The
  // results then fill the cells. I_CONS_BEGIN is also the construction's
  // entry, and I_CONS_MAKE, done, its exit: the I_LEAVE after it is for
  // the jumps of a bottom part.
  // With a plan (PairOpPlan), the construction's cells are taken only
  // where its op does not compute the results; where it does, I_CONS_MAKE
  // applies op and goes on to b, after op's own instruction.
  I_CONS_BEGIN, // the entry (b as I_ENTER's a); to a when the store ran
                // out; pushes the first part's copy
  I_CONS_NEXT,  // part k's result under x's value; a bottom one to a; b
                // not 0: pushes the next part's copy
  I_CONS_MAKE,  // the k results into the cells; a bottom last one to a
  I_EACH_BEGIN, // to a after a report or for the empty sequence
  I_EACH_NEXT,  // the element back; to b for the next, to a at a bottom
  I_FILTER_BEGIN,
  I_FILTER_NEXT,
  I_INSERT_BEGIN,
  I_INSERT_NEXT,
  I_BADXDEF,   // an xdef form built as data without its three parameters
  I_XDEF_ID,   // f is id: a fast path that matches x itself (to a, after
               // I_XDEF_BIND; failed, to b, I_XDEF_END)
  I_XDEF_BIND, // pops f's result, matches src's pattern; a failed match to a
  I_XDEF_END,  // the bindings made since I_XDEF_BIND are dropped
  // fast paths (fastpath.cpp); each falls back to the general code after it
  I_FAST,      // runs its plan; done, to a; the rest of a form's loop, to b
  I_FAST_TEST, // a predicate's plan: true to a, false to b
};

struct Plan;
struct Body;

// What the copy of x that an instruction pushes is for (Instr::copy):
// code that reads it at once, which CopyFor in the machine runs without it.
// Found when the body is compiled.
enum CopyUse : uint8_t {
  COPY_PLAIN,        // anything else: the copy is made
  COPY_FAST,         // an I_FAST that RunsOnCopy
  COPY_COMPOSE_FAST, // a composition whose first kid is one
  COPY_VAR,          // a pattern variable, which reads no argument
  COPY_ID,           // id, which leaves the copy as it is
};

// Jump targets are relative: a of 3 is the third instruction after this one.
struct Instr {
  uint8_t op;
  uint8_t row;  // the form's row, for reports; on I_ENTER, the form entered
  uint8_t copy; // I_COPY, I_CONS_BEGIN, I_CONS_NEXT, I_FILTER_*: a CopyUse
  int32_t k;    // a part's index or a count
  int32_t a;    // jump target
  int32_t b;    // second jump target
  Object *src;
  union {
    Plan *plan; // I_FAST
    Body *sub;  // I_SUB, once compiled
  };
};

struct Body {
  std::vector<Instr> code;
  std::vector<Plan *> plans; // the I_FAST plans, freed with the body
};

// Compiles f into a new body ending with I_RET.
Body *CompileBody(Object *f);
// I_SUB's body, compiled at its first run.
Body *SubBody(Instr *sub);
void FreeBody(Body *body);
// The body of definition n, compiled at its first application. A node's
// body slot indexes the table; slot 0 stands for "none" and freed slots are
// used again.
// The table owns them, so that none is left behind at exit.
struct BodyTable {
  std::vector<Body *> slots;
  ~BodyTable();
};
extern BodyTable Bodies;
Body *CompileDefinition(NodePtr n);
inline Body *DefinitionBody(NodePtr n) {
  return n->body != 0 ? Bodies.slots[n->body] : CompileDefinition(n);
}
// How many runs of the machine are under way (machine.cpp); bodies dropped
// meanwhile wait for FreeRetiredBodies.
extern int MachineDepth;
void FreeRetiredBodies();

inline bool ChecksBottom(uint8_t op) {
  return op == I_CALL || op == I_PATH || op == I_VAR || op == I_LEAVE;
}

// The form row of f's head where f is a form the machine runs as such;
// -1 for anything else.
int FormRowOf(const Object *f);
inline ListPtr Params(const Object *f) { return f->list->next; }

// ---- the forms' work (forms.cpp) ------------------------------------------
void ConstantWork(Object *x, const Object *f);
void SelectWork(Object *x, const Object *f);
void OutWork(Object *x, const Object *f);
// The element after c in an EACH, FILTER or INSERT; these return false
// where the form ends at once (after a report, or for the empty sequence).
bool EachBegin(Object *x, const Object *f);
bool FilterBegin(Object *x, const Object *f);
// Moves the kept element (a copy of e) to the end of the kept list; false
// when the store ran out.
bool FilterKeep(ListPtr **tail, const Object *e);
bool InsertBegin(Object *x, const Object *f, ListPtr *rest);
// x, the accumulator, becomes the pair of the first cell of *rest and it;
// false (x unchanged, rest released) when the store ran out.
bool InsertPair(Object *x, ListPtr *rest);

// ---- pattern variables (bindings.cpp) -------------------------------------
bool MatchPattern(const Object *value, const Object *pattern);
void RestoreVarEnv(ListPtr saved);
// The value cell bound to the variable f: the binding whose name is the
// very same string cell, newest first; null outside its pattern's body.
Object *BoundValue(const Object *f);
void ApplyVariable(Object *x, const Object *f);

// A path whose nodes all exist is resolved in place, as its first run would
// resolve it, since that makes no node (compile.cpp).
void ResolveIfExisting(Object *f);

// ---- fast paths (fastpath.cpp) --------------------------------------------
// The one guard of every fast path (the contract is at the top of
// fastpath.cpp): no definition traced, no trace running, no break or fault
// pending.
inline bool FastOk() { return (TracedNodes | TraceOn | StopFlag | SysFault) == 0; }
// Whether f is id, its path resolved where it exists: a pattern form of id
// compiles its I_XDEF_ID.
bool IsId(Object *f);
// The plans, made when a body is compiled; each goes into an I_FAST in
// front of the general code it stands for. Null where there is none.
// f, a part that only reads its argument (a selector, a constant, id):
Plan *PartPlan(Object *f);
// the EACH or INSERT form f of that row, of a part or a pair operator:
Plan *FormPlan(Object *f, int row);
// a chain of a composition's kids from kid on; covers is how many it
// stands for:
Plan *ChainPlan(ListPtr kid, int *covers);
// `[f, g] | op` in a composition from kid on, op a primitive of two
// numbers or apndl: the construction's results wait on the stack without
// their pair, and where op computes them it is applied so.
Plan *PairOpPlan(ListPtr kid);
// op of the two results into *out, which owns nothing, counting its
// application (apndl takes the results over); false, nothing changed,
// where the pair has to be made and op applied to it.
bool RunPairOp(const Plan *plan, Object *a, Object *b, Object *out);
// a conditional's or loop's predicate `[p, q] | op`, op a comparison and p
// and q parts:
Plan *TestPlan(Object *p);
// The predicate's truth for x; -1 where its general code has to run.
int RunTest(const Plan *plan, const Object *x);
void FreePlan(Plan *plan);
// What I_FAST does next: the general code (FAST_NO), the instruction
// after it (FAST_DONE), or the general loop of the form from *resume on.
enum FastResult { FAST_NO, FAST_DONE, FAST_EACH, FAST_INSERT };
int RunFastPath(const Plan *plan, Object *x, ListPtr *resume);
// Whether plan is a part's (PartPlan) or a pair's (`[p, q] | op`), which
// RunOnCopy runs.
bool RunsOnCopy(const Plan *plan);
// What such a plan would leave on a copy of x goes into top, which owns
// nothing, without the copy, and its applications are counted. False, top
// untouched, where it cannot be run so.
bool RunOnCopy(const Plan *plan, const Object *x, Object *top);
