// Printing names and function expressions back as text, and trace lines.
// Printing only looks paths up: it never adds a node to the tree.
#include "eval/eval.h"
#include "lang/lang.h"
#include "names/names.h"

// Writes function expressions to stdout in a source-like notation. PrintFun dispatches on an
// object's tag and hands forms to PrintForm, which calls PrintFun back for functional parameters,
// so the two recurse together. The depth goes down that recursion by value and drops by one per
// PrintFun call, which bounds the nesting shown. Names go through PrintNodePath or PrintPath,
// which pick a bare name or a full path by LongNames and CurrentModule. TraceLine combines these
// into one line per traced event.
void PrintFullPath(NodePtr n) {
  if (n->parent == nullptr) return;
  CheckStack();
  PrintFullPath(n->parent);
  putchar('/');
  PrintStr(n->name);
}

// A name that the current module defines or imports is printed bare,
// whichever node that entry stands for.
static bool KnownBare(StrPtr name) {
  if (LongNames) return false;
  NodePtr entry = FindChild(CurrentModule, name);
  return entry != nullptr && (entry->type == DEFINITION || entry->type == IMPORTED);
}

void PrintNodePath(NodePtr n) {
  if (n == nullptr) {
    fputs("(NULL NODE)", stdout);
    return;
  }
  if (KnownBare(n->name))
    PrintStr(n->name);
  else
    PrintFullPath(n);
}

static void PrintElements(ListPtr list, const char *before, const char *between) {
  for (ListPtr c = list; c != nullptr; c = c->next) {
    // An empty list prints nothing, not even the first separator; cells a and b give /a/b with "/"
    // twice, and a b with "" and " ".
    fputs(c == list ? before : between, stdout);
    PrintObject(&c->val);
  }
}

// A path of names as its node is printed; one that no application has
// looked up yet prints as it will once its node is made (a name of the
// current module bare).
static void PrintPath(ListPtr path) {
  NodePtr module = Root;
  // The path must have at least one cell, since last->next is read at once; PrintFun tests for an
  // empty list before coming here.
  ListPtr last = path;
  for (; last->next != nullptr; last = last->next)
    module = last->val.tag == STRING ? FindChild(module, last->val.str) : nullptr;
  NodePtr n = last->val.tag == STRING ? FindChild(module, last->val.str) : nullptr;
  if (n != nullptr)
    PrintNodePath(n);
  else if (last->val.tag == STRING && !LongNames &&
           (module == CurrentModule || KnownBare(last->val.str)))
    PrintStr(last->val.str);
  else
    PrintElements(path, "/", "/");
}

void PrintFun(Object *f, int16_t depth) {
  if (StopFlag >= 2) return;
  if (f == nullptr) {
    fputs("(null)", stdout);
    return;
  }
  // With depth 1, EACH f END prints as EACH .. END: the form uses the one level, and its parameter
  // arrives with 0.
  if (--depth < 0) {
    fputs("..", stdout);
    return;
  }
  CheckStack();
  switch (f->tag) {
  case LIST: {
    ListPtr head = f->list;
    if (head == nullptr) {
      fputs("()", stdout);
    } else if (head->val.tag == NODE) {
      PrintForm(head->val.node, head->next, depth);
    } else if (head->val.tag == LIST) {
      // The head is still a path of names, so it is looked up to see whether it names a form;
      // otherwise the list is printed literally in parentheses.
      NodePtr form = FindPath(head->val.list);
      if (form != nullptr && form->type == DEFINITION) {
        PrintForm(form, head->next, depth);
      } else {
        putchar('(');
        PrintElements(head, "", " ");
        putchar(')');
      }
    } else if (head->val.tag == STRING) {
      PrintPath(f->list);
    } else {
      PrintElements(head, "/", "/");
    }
    break;
  }
  case STRING: PrintStr(f->str); break;
  case NODE: PrintNodePath(f->node); break;
  default: printf("(tag = %d)", f->tag); break;
  }
}

// The k-th parameter (from 0), or null when the list is shorter.
static Object *Param(ListPtr params, int k) {
  // A missing parameter comes back null, so an IF with two parameters ends in ELSE (null) END.
  for (; params != nullptr && k > 0; k--)
    params = params->next;
  return params != nullptr ? &params->val : nullptr;
}

static void PrintParams(ListPtr params, const char *between, int16_t depth) {
  for (ListPtr c = params; c != nullptr; c = c->next) {
    if (c != params) fputs(between, stdout);
    PrintFun(&c->val, depth);
  }
}

void PrintForm(NodePtr node, ListPtr params, int16_t depth) {
  int row = FindFormRow(node);
  switch (row) {
  case ROW_CONSTANT:
    if (params == nullptr) {
      putchar('?');
    } else {
      fputs(FormTable[row].keyword, stdout);
      PrintObject(&params->val);
    }
    break;
  case ROW_COMPOSE: PrintParams(params, "|", depth); break;
  case ROW_CONSTRUCT:
    putchar('[');
    PrintParams(params, ",", depth);
    putchar(']');
    break;
  case ROW_EACH:
  case ROW_FILTER:
  case ROW_INSERT:
    printf("%s ", FormTable[row].keyword);
    PrintFun(Param(params, 0), depth);
    fputs(" END", stdout);
    break;
  case ROW_IF:
    fputs("IF ", stdout);
    PrintFun(Param(params, 0), depth);
    fputs(" THEN ", stdout);
    PrintFun(Param(params, 1), depth);
    fputs(" ELSE ", stdout);
    PrintFun(Param(params, 2), depth);
    fputs(" END", stdout);
    break;
  case ROW_OUT:
    fputs(FormTable[row].keyword, stdout);
    PrintObject(Param(params, 0));
    break;
  case ROW_SELECT: {
    Object *n = Param(params, 0);
    // Selector 3 prints as 3 and -2 as 2r; the value is widened before negation because the
    // smallest int has no positive counterpart.
    if (n == nullptr || n->tag != INT)
      PrintObject(n);
    else if (n->i >= 0)
      printf("%d", n->i);
    else
      printf("%lldr", -(long long)n->i);
    break;
  }
  case ROW_WHILE:
    fputs("WHILE ", stdout);
    PrintFun(Param(params, 0), depth);
    fputs(" DO ", stdout);
    PrintFun(Param(params, 1), depth);
    fputs(" END", stdout);
    break;
  case ROW_XDEF:
    putchar('{');
    // The parameters are the pattern, the function whose result it is matched against, and the
    // body that follows the braces.
    if (params != nullptr) PrintPattern(&params->val);
    fputs(" := ", stdout);
    PrintFun(Param(params, 1), depth);
    fputs("} ", stdout);
    PrintFun(Param(params, 2), depth);
    break;
  default:
    putchar('(');
    PrintNodePath(node);
    // These go through PrintObject, so the depth limit is not handed on to them.
    PrintElements(params, " ", " ");
    putchar(')');
    break;
  }
}

void TraceLine(Object *f, const Object *x, const char *label) {
  if (StopFlag >= 2) return;
  ReportScope report(false);
  int n = TraceLevel;
  // Level 45 prints two dots, one per 20 levels, then five bars, which keeps deep traces narrow.
  for (int k = n / 20; k > 0; k--)
    putchar('.');
  for (int k = n % 20; k > 0; k--)
    fputs(" |", stdout);
  fputs(label, stdout);
  PrintObject(x);
  fputs(" : ", stdout);
  PrintFun(f, TraceDepth);
  putchar('\n');
}
