// The hint for a person at a terminal whose start module knows no names of
// other modules: how to get the primitives and the library.
#include "names/names.h"
#include "shell/shell.h"

void PrintStartHint() {
  if (!AtTerminal()) return;
  for (NodePtr c = CurrentModule->children; c != nullptr; c = c->next)
    if (c->type == IMPORTED) return;
  printf("This module imports nothing: kfp --new DIR makes one that knows every name.\n");
}
