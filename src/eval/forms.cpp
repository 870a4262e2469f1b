// The combining forms: their table, and the work of each form that the
// machine (machine.cpp) runs between a form's entry and exit. Each rewrites
// the argument x in place.
#include "eval/code.h"
#include "lang/lang.h"
#include "names/names.h"
#include "prims/prims.h"

// Each pass takes the front cell of *list and puts it at the front of reversed, so 1,2,3 leaves 1,
// then 2,1, then 3,2,1. Cells are relinked, so a list with other holders must be made private
// first, as InsertBegin does.
void ReverseCells(ListPtr *list) {
  ListPtr reversed = nullptr;
  while (*list != nullptr)
    MoveCell(list, &(*list)->next, &reversed);
  *list = reversed;
}

void ConstantWork(Object *x, const Object *f) {
  ListPtr params = Params(f);
  // The constant ? has no parameter at all, which is why the table lets this form take any number
  // of them.
  if (params == nullptr) {
    FormError(x, "(constant bottom)", ROW_CONSTANT, nullptr);
    return;
  }
  AssignObject(x, &params->val);
}

void OutWork(Object *x, const Object *f) {
  // The scope lasts until the function returns, so message, colon and value all go out under
  // OUT_MESSAGE. x is only printed and stays the form's result.
  OutputKindScope message(OUT_MESSAGE);
  PrintObject(&Params(f)->val);
  printf(": ");
  PrintObject(x);
  printf("\n");
}

void SelectWork(Object *x, const Object *f) {
  ListPtr params = Params(f);
  if (params->val.tag != INT) {
    DefError(nullptr, &params->val, "Invalid function/form definition");
    ResetTag(x, BOTTOM);
    return;
  }
  // This comes before the sequence test, so that a selector can index the path of a node.
  if (x->tag == NODE) NodeToPath(x);
  if (x->tag != LIST) {
    FormError(x, "not a sequence", ROW_SELECT, params);
    return;
  }
  int64_t n = params->val.i;
  // A negative index counts from the right: for <7,8,9>, -1 becomes 3 and -3 becomes 1, while -4
  // becomes 0 and is reported as off the left end, as a plain 0 is.
  if (n < 0) n += int64_t(ListLen(x->list)) + 1;
  if (n < 1) {
    FormError(x, "index off left end", ROW_SELECT, params);
    return;
  }
  ListPtr c = x->list;
  for (int64_t k = 1; k < n && c != nullptr; k++)
    c = c->next;
  if (c == nullptr) {
    FormError(x, "index off right end", ROW_SELECT, params);
    return;
  }
  // The chosen element lies inside the list x still holds, so its value must be taken before that
  // list is given up.
  AssignObject(x, &c->val);
}

// False means there is no element to visit: x was no sequence, the store ran out, or x is empty
// and already its own result. RunEach passes a null f, which is harmless because it has checked
// for a list first.
bool EachBegin(Object *x, const Object *f) {
  if (x->tag != LIST) {
    FormError(x, "not a sequence", ROW_EACH, Params(f));
    return false;
  }
  // Elements are rewritten where they stand, which other holders of the same cells would otherwise
  // see.
  UnshareTop(&x->list);
  return !SysFault && x->list != nullptr;
}

bool FilterBegin(Object *x, const Object *f) {
  if (x->tag != LIST) {
    FormError(x, "not a sequence", ROW_FILTER, Params(f));
    return false;
  }
  // Nothing is unshared here, since FilterKeep copies the kept elements into cells of their own.
  return x->list != nullptr;
}

// *tail is the link to fill next, so kept elements stay in their order. When the store runs out,
// tail does not advance.
bool FilterKeep(ListPtr **tail, const Object *e) {
  AllocCells(*tail, 1);
  if (SysFault) return false;
  (**tail)->val.refs = 0;
  DupObject(&(**tail)->val, e);
  *tail = &(**tail)->next;
  return true;
}

// The sequence is reversed in place, its top level made private first; the
// last element, now first, becomes the accumulator x, and the cells before
// it, in *rest, become the first cells of the pairs.
bool InsertBegin(Object *x, const Object *f, ListPtr *rest) {
  if (x->tag != LIST) {
    FormError(x, "not a sequence", ROW_INSERT, Params(f));
    return false;
  }
  if (x->list == nullptr) {
    FormError(x, "empty sequence", ROW_INSERT, Params(f));
    return false;
  }
  UnshareTop(&x->list);
  if (SysFault) return false;
  // For <1,2,3> the cells become 3,2,1: x takes 3 and *rest starts at 2.
  ReverseCells(&x->list);
  ListPtr last = x->list;
  *rest = last->next;
  // Without this cut, dropping the last cell would take the rest of the sequence with it.
  last->next = nullptr;
  x->tag = BOTTOM; // x owns nothing now: its cells are taken apart here
  MoveObject(x, &last->val);
  DropList(last);
  return true;
}

// Makes x the pair of the next element and the accumulator. With x = 3 and *rest = 2,1, x becomes
// <2,3>; for INSERT - that gives -1, and the next pair is <1,-1>, giving 2.
bool InsertPair(Object *x, ListPtr *rest) {
  ListPtr cell = *rest;
  *rest = cell->next;
  ListPtr second = nullptr;
  AllocCells(&second, 1);
  if (SysFault) {
    // The cell is joined to the remaining ones again so that one drop frees them all; x keeps its
    // accumulator.
    cell->next = *rest;
    *rest = nullptr;
    DropList(cell);
    return false;
  }
  second->val.refs = 0;
  second->val.tag = BOTTOM;
  MoveObject(&second->val, x);
  cell->next = second;
  x->tag = LIST;
  x->list = cell;
  return true;
}

// Rows stand in the order of FormRow, whose values index this table.
FormEntry FormTable[FORM_ROWS] = {
    {"#", "constant", -1, "#c",
     "#c\nshow 5 : #<1,2>\nx -> c for every x, ? included; #? gives ? and (constant bottom)",
     nullptr},
    {"", "compose", -1, "",
     "f | g | ...\nshow <1,2,3> : /sys/reverse | /sys/tl\napplies f, then g, ..., in the order "
     "written; a ? ends it",
     nullptr},
    {"[", "construct", -1, "[...]",
     "[f, g, ...]\nshow <1,2> : [/sys/reverse, /sys/length]\nx -> <f:x, g:x, ...>; [] gives <>; a "
     "? element gives ?",
     nullptr},
    {"EACH", "each", 1, "EACH g END",
     "EACH g END\nshow <1,2> : EACH /math/arith/add1 END\n<x1,...,xn> -> <g:x1,...,g:xn>\nnot a "
     "sequence",
     nullptr},
    {"FILTER", "filter", 1, "FILTER p END",
     "FILTER p END\nshow <1,2,3> : FILTER /math/logic/odd END\n<x1,...,xn> -> the xi for which "
     "p:xi is t\nnot a sequence\nnon-boolean predicate",
     nullptr},
    {"IF", "if", 3, "IF p THEN g ELSE h END",
     "IF p THEN g ELSE h END\nshow 3 : IF /math/logic/odd THEN #odd ELSE #even END\nx -> g:x when "
     "p:x is t, h:x when it is f; ELSIF q THEN k may stand for ELSE\nnon-boolean predicate",
     nullptr},
    {"INSERT", "insertr", 1, "INSERT g END",
     "INSERT g END\nshow <1,2,3> : INSERT /math/arith/- END\n<x1,...,xn> -> g:<x1, g:<x2, ... "
     "g:<xn-1,xn>>>; <x> gives x\nnot a sequence\nempty sequence",
     nullptr},
    {"@", "out", 1, "@message",
     "@message\nshow 5 : @here\nprints \"message: x\" on standard output and returns x", nullptr},
    {"", "select", 1, "digit",
     "n  nr\nshow <7,8,9> : 2\n<x1,...,xn> -> xn; nr counts from the right, 1r is the last\nnot a "
     "sequence\nindex off left end\nindex off right end",
     nullptr},
    {"WHILE", "while", 2, "WHILE p DO g END",
     "WHILE p DO g END\nshow 1 : WHILE /math/logic/l2 DO /math/arith/add1 END\nwhile p:x is t, x "
     "becomes g:x; the last x is the result\nnon-boolean predicate",
     nullptr},
    {"{", "xdef", 3, "{...}",
     "{pattern := f} g\nshow <1,2> : {[a,b] := /sys/id} [b,a]\nmatches f:x against the pattern, "
     "then applies g to x with its variables as constants; a pattern is a name or [pattern, "
     "...]\ndomain error",
     nullptr},
};

void RegisterForms() {
  for (int row = 0; row < FORM_ROWS; row++) {
    FormEntry &entry = FormTable[row];
    entry.node = RegisterForm(row, entry.name, SysModule, entry.params);
  }
}

// Nodes are compared by identity, so RegisterForms must have filled them first; until then a null
// node would match row 0.
int FindFormRow(NodePtr node) {
  for (int k = 0; k < FORM_ROWS; k++)
    if (FormTable[k].node == node) return k;
  return -1;
}
