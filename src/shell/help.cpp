// The help texts: the usage of the command line and the help command.
#include "shell/shell.h"

void PrintUsage() {
  printf("usage: kfp [options] [FILE]\n");
}
