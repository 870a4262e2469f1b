// The command loop and the break key.
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <unistd.h>

#include "names/names.h"
#include "shell/shell.h"

volatile sig_atomic_t StopFlag = 0;
InputSource ConsoleSource;
const char PROMPT[] = "kfp> ";
static constexpr int PROMPT_LEN = sizeof PROMPT - 1;

void BreakHandler(int) { StopFlag = StopFlag + 1; }

void ArmBreak() {
  SysFault = 0;
  StopFlag = 0;
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = BreakHandler;
  action.sa_flags = SA_RESTART; // a break while typing is no end of input
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
}

static void EditCmd(InputSource *src) { EditRm(src, false); }
static void DelCmd(InputSource *src) { EditRm(src, true); }

struct Command {
  const char *word;
  void (*run)(InputSource *src);
};

// Tried in this order; the first word that matches decides.
static const Command Commands[] = {
    {"depth", DepthCmd}, {"show", ShowCmd}, {"trace", TraceCmd},
    {"ed", EditCmd},     {"del", DelCmd},   {"dir", DirCmd},
};

// The console source holds the prompt and then the typed line, so that the
// caret of an error report lines up with the screen.
static char *StartLine() {
  DirCache[0] = '\0';
  ArmBreak();
  InitSource(&ConsoleSource, CurrentModule, stdin, -1);
  memcpy(ConsoleSource.pos, PROMPT, PROMPT_LEN);
  ConsoleSource.pos += PROMPT_LEN;
  *ConsoleSource.pos = '\0';
  return ConsoleSource.pos;
}

// Between commands no cell is on its way anywhere, so the pages a command
// left without a cell in use can go back to the pool, and from there the
// resident memory beyond the pool's reserve back to the system.
static void ReturnFreePages() {
  ReclaimListPages();
  ReclaimStrPages();
  ReclaimNodePages();
  TrimPool();
}

// True when the next line can be read without waiting.
static bool InputReady() {
  struct pollfd in = {STDIN_FILENO, POLLIN, 0};
  return poll(&in, 1, 0) > 0;
}

// Runs the line in the console source; false for "exit". The pages the last
// command left go back first (unless the run ends here, when the system
// takes everything anyway).
static bool Dispatch(bool *pages_left) {
  if (MatchKeyword(&ConsoleSource, "exit")) return false;
  if (*pages_left) ReturnFreePages();
  *pages_left = false;
  for (const Command &command : Commands) {
    if (MatchKeyword(&ConsoleSource, command.word)) {
      command.run(&ConsoleSource);
      return true;
    }
  }
  printf("Unknown command: %s\n", ConsoleSource.pos);
  return true;
}

// At most 249 characters: the rest of a longer line is the next line.
static bool ReadLine(char *buf) {
  int room = SOURCE_BUF - 1 - PROMPT_LEN;
  for (;;) {
    if (fgets(buf, room, stdin) != nullptr) return true;
    if (!ferror(stdin) || errno != EINTR) return false;
    clearerr(stdin);
  }
}

// A command's pages go back before the prompt when the shell is going to
// wait for the next line, or else just before the next command runs.
void CommandLoop() {
  bool pages_left = false;
  for (;;) {
    if (pages_left && !InputReady()) {
      ReturnFreePages();
      pages_left = false;
    }
    char *line = StartLine();
    printf("%s", PROMPT);
    if (OutputFailed() || !ReadLine(line) || !Dispatch(&pages_left)) break;
    pages_left = true;
  }
  ChDirHome();
}

void RunCommandLine(const char *line) {
  char *buf = StartLine();
  snprintf(buf, size_t(SOURCE_BUF - PROMPT_LEN), "%s", line);
  bool pages_left = false;
  Dispatch(&pages_left);
}
