// Start-up: the product line, the options and the initialisation order.
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/utsname.h>

#include "names/names.h"
#include "prims/prims.h"
#include "shell/shell.h"

int16_t LongNames = 0;
const char PRODUCT[] = "Kestrin FP 0.5";

void PrintProductLine() {
  struct utsname host;
  printf("\n%s: (%s)", PRODUCT, uname(&host) == 0 ? host.sysname : "Linux");
  fflush(stdout);
}

static constexpr int STATUS_USAGE = 2;

static bool IsLongOption(const char *word) { return strncmp(word, "--", 2) == 0; }

// The single-dash words; words of two dashes are read by ReadArguments.
int GetOptions(int argc, char **argv) {
  int unknown = 0;
  for (int k = 1; k < argc; k++) {
    const char *word = argv[k];
    if (word[0] != '-' || IsLongOption(word)) continue;
    for (const char *p = word + 1; *p != '\0'; p++) {
      if (*p != 'l') {
        ReportScope report(false);
        printf("[unknown option = %c] ", *p);
        unknown++;
        break;
      }
      LongNames = 1;
    }
  }
  return unknown;
}

struct Arguments {
  bool batch;
  const char *script;
};

// The long options and the script word. Returns the exit status when the
// run ends here (--help, --version, a wrong word), or -1 to go on.
static int ReadArguments(int argc, char **argv, Arguments *args) {
  for (int k = 1; k < argc; k++) {
    const char *word = argv[k];
    if (strcmp(word, "--help") == 0) {
      PrintUsage();
      return 0;
    }
    if (strcmp(word, "--version") == 0) {
      printf("%s\n", PRODUCT);
      return 0;
    }
    if (strcmp(word, "--batch") == 0) {
      args->batch = true;
    } else if (IsLongOption(word)) {
      ErrPrintf("kfp: unknown option %s; try kfp --help\n", word);
      return STATUS_USAGE;
    } else if (word[0] != '-' && args->script != nullptr) {
      ErrPrintf("kfp: extra argument %s\n", word);
      return STATUS_USAGE;
    } else if (word[0] != '-') {
      args->script = word;
    }
  }
  return -1;
}

bool Init(const char *start_dir) {
  InitMemoryBudget();
  InitCharTable();
  if (!InitDrive()) return false;
  char start[FILE_PATH_MAX];
  StartDirectory(start, sizeof start, start_dir);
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
  Arguments args{};
  int status = ReadArguments(argc, argv, &args);
  if (status >= 0) return status;
  // The script is opened before start-up moves to another directory. Its
  // directory is the start module, wherever kfp is started.
  std::unique_ptr<FILE, int (*)(FILE *)> script(nullptr, fclose);
  std::string script_dir;
  if (args.script != nullptr) {
    struct stat st;
    script.reset(fopen(args.script, "r"));
    if (script != nullptr && fstat(fileno(script.get()), &st) == 0 && S_ISDIR(st.st_mode)) {
      script.reset();
      errno = EISDIR;
    }
    if (script == nullptr) {
      ErrPrintf("kfp: %s: %s\n", args.script, strerror(errno));
      return STATUS_USAGE;
    }
    const char *slash = strrchr(args.script, '/');
    script_dir = slash == nullptr       ? "."
                 : slash == args.script ? "/"
                                        : std::string(args.script, slash);
  }
  BatchRun = args.batch || script != nullptr;
  if (!BatchRun) PrintProductLine();
  // In a batch run the messages of the option letters make a line of their
  // own on the error stream.
  if (GetOptions(argc, argv) > 0 && BatchRun) fputc('\n', stderr);
  if (!Init(script != nullptr ? script_dir.c_str() : nullptr)) return 1;
  if (BatchRun) {
    status = script != nullptr ? RunBatch(script.get(), args.script) : RunBatch(stdin, "-");
  } else {
    printf("\n\n");
    CommandLoop();
    status = 0;
  }
  return OutputFailed() ? 1 : status;
}
