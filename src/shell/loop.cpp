// The command loop and the break key.
#include <cerrno>
#include <cstring>
#include <iterator>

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

const char *CommandWord(size_t k) {
  if (k == 0) return "exit";
  return k <= std::size(Commands) ? Commands[k - 1].word : nullptr;
}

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

// Runs the line in the console source; false for "exit".
static bool Dispatch() {
  if (MatchKeyword(&ConsoleSource, "exit")) return false;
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

void CommandLoop() {
  bool console = OpenConsole();
  for (;;) {
    char *line = StartLine();
    if (console) {
      int got = ConsoleReadLine(line, SOURCE_BUF - 1 - PROMPT_LEN);
      if (got < 0) continue; // a break threw the line away
      if (got == 0 || !Dispatch()) break;
      continue;
    }
    printf("%s", PROMPT);
    fflush(stdout);
    if (!ReadLine(line) || !Dispatch()) break;
  }
  CloseConsole();
  ChDirHome();
}

void RunCommandLine(const char *line) {
  char *buf = StartLine();
  snprintf(buf, size_t(SOURCE_BUF - PROMPT_LEN), "%s", line);
  Dispatch();
}
