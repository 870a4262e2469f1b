// Start-up: the product line, the options and the initialisation order.
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/utsname.h>

#include "lang/lang.h"
#include "names/names.h"
#include "prims/prims.h"
#include "shell/lsp.h"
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
  bool lsp;           // --lsp: the language server
  const char *format; // --format FILE
  bool machine;
  bool install_kernel;
  const char *prefix; // of --install-kernel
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
    if (strcmp(word, "--new") == 0) return NewWorkspace(argc - k - 1, argv + k + 1);
    if (strcmp(word, "--batch") == 0) {
      args->batch = true;
    } else if (strcmp(word, "--lsp") == 0) {
      args->lsp = true;
    } else if (strcmp(word, "--format") == 0) {
      if (k + 1 == argc) {
        ErrPrintf("kfp: --format needs a FILE\n");
        return STATUS_USAGE;
      }
      args->format = argv[++k];
    } else if (strcmp(word, "--machine") == 0) {
      args->machine = true;
    } else if (strcmp(word, "--install-kernel") == 0) {
      args->install_kernel = true;
    } else if (strncmp(word, "--prefix=", 9) == 0) {
      args->prefix = word + 9;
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
  if (args->prefix != nullptr && !args->install_kernel) {
    ErrPrintf("kfp: --prefix goes with --install-kernel\n");
    return STATUS_USAGE;
  }
  return -1;
}

bool Init(const char *start_dir) {
  // A switch for tests, which compare the fast paths with the general path.
  const char *general = getenv("KFP_NO_FASTPATH");
  FastPaths = general == nullptr || *general == '\0';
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

// kfp --format FILE: the formatted text on standard output.
static int FormatFile(const char *name) {
  std::unique_ptr<FILE, int (*)(FILE *)> file(fopen(name, "r"), fclose);
  if (file == nullptr) {
    ErrPrintf("kfp: %s: %s\n", name, strerror(errno));
    return STATUS_USAGE;
  }
  std::string text;
  char buf[65536];
  for (size_t n; (n = fread(buf, 1, sizeof buf, file.get())) > 0;)
    text.append(buf, n);
  fputs(FormatText(text).c_str(), stdout);
  return OutputFailed() ? 1 : 0;
}

int RunInterpreter(int argc, char **argv) {
  Arguments args{};
  int status = ReadArguments(argc, argv, &args);
  if (status >= 0) return status;
  if (args.format != nullptr) return FormatFile(args.format);
  if (args.lsp) return RunLanguageServer();
  if (args.install_kernel) return InstallKernel(args.prefix);
  if (args.machine) return RunMachine(argc, argv);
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
    PrintStartHint();
    CommandLoop();
    status = 0;
  }
  return OutputFailed() ? 1 : status;
}
