// Standard output lent to the error stream by moving file descriptors.
#include <unistd.h>

#include "store/store.h"

static int SavedOutput = -1; // reports do not nest here: one at a time

bool LendOutputToErrors() {
  SavedOutput = dup(1);
  if (SavedOutput >= 0 && dup2(2, 1) < 0) {
    close(SavedOutput);
    SavedOutput = -1;
  }
  return SavedOutput >= 0;
}

void ReturnOutput() {
  dup2(SavedOutput, 1);
  close(SavedOutput);
  SavedOutput = -1;
}
