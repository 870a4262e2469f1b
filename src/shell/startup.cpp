// Start-up: the product line, the options and the initialisation order.
#include <sys/utsname.h>

#include "names/names.h"
#include "prims/prims.h"
#include "shell/shell.h"

int16_t LongNames = 0;

void GetOptions(int argc, char **argv) {
  for (int k = 1; k < argc; k++) {
    const char *word = argv[k];
    if (word[0] != '-') continue;
    for (const char *p = word + 1; *p != '\0'; p++) {
      if (*p != 'l') {
        printf("[unknown option = %c] ", *p);
        break;
      }
      LongNames = 1;
    }
  }
}

bool Init() {
  InitMemoryBudget();
  InitCharTable();
  if (!InitDrive()) return false;
  char start[FILE_PATH_MAX];
  StartDirectory(start, sizeof start);
  if (!SysFault) InitNode();
  if (!SysFault) RegisterAll();
  if (!SysFault) InitFile(start);
  if (SysFault) {
    ErrPrintf("kfp: not enough memory to start (KFPMEM)\n");
    return false;
  }
  return true;
}

int RunInterpreter(int argc, char **argv) {
  struct utsname host;
  printf("%s: (%s)", "\nKestrin FP 0.5", uname(&host) == 0 ? host.sysname : "Linux");
  fflush(stdout);
  GetOptions(argc, argv);
  if (!Init()) return 1;
  printf("\n\n");
  CommandLoop();
  return OutputFailed() ? 1 : 0;
}
