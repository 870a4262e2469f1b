// The command loop, the break key, and the return of free pages between
// commands.
#include <cerrno>
#include <cstring>
#include <iterator>
#include <unistd.h>

#include "eval/eval.h"
#include "names/names.h"
#include "shell/shell.h"

volatile sig_atomic_t StopFlag = 0;
InputSource ConsoleSource;
const char PROMPT[] = "kfp> ";
static constexpr int PROMPT_LEN = sizeof PROMPT - 1;

void BreakHandler(int) { StopFlag = StopFlag + 1; }

void SetHandler(int sig, void (*handler)(int), int flags) {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = handler;
  action.sa_flags = flags;
  sigemptyset(&action.sa_mask);
  sigaction(sig, &action, nullptr);
}

void ArmBreak(bool restart_reads) {
  SysFault = 0;
  StopFlag = 0;
  // At the prompt a break while typing is no end of input; a batch run ends
  // at a break instead, even while it waits for a line.
  SetHandler(SIGINT, BreakHandler, restart_reads ? SA_RESTART : 0);
}

// A batch run never starts the editor.
static void EditCmd(InputSource *src) {
  if (BatchRun)
    ReportPrintf("ed: no editor in a batch run\n");
  else
    EditRm(src, false);
}
static void DelCmd(InputSource *src) { EditRm(src, true); }

struct Command {
  const char *word;
  void (*run)(InputSource *src);
};

// Tried in this order; the first word that matches decides.
static const Command Commands[] = {
    {"depth", DepthCmd}, {"show", ShowCmd},   {"trace", TraceCmd},
    {"ed", EditCmd},     {"del", DelCmd},     {"dir", DirCmd},
    {"help", HelpCmd},   {"timer", TimerCmd}, {"DEF", DefineCmd},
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

// Set once a command has run: its pages have not been looked at yet.
static bool PagesLeft = false;

// Between commands no cell is on its way anywhere, so the pages a command
// left without a cell in use can go back to the pool, and from there the
// resident memory beyond the pool's reserve back to the system.
void ReturnFreePages() {
  PagesLeft = false;
  ReclaimListPages();
  ReclaimStrPages();
  ReclaimNodePages();
  TrimPool();
}

// Runs the line in the console source; false for "exit". The pages the last
// command left go back first (unless the run ends here, when the system
// takes everything anyway).
bool Dispatch() {
  // A line put in the source by other means is a command of one line.
  if (ConsoleSource.more == nullptr)
    BeginCommand(&ConsoleSource, size_t(ConsoleSource.pos - ConsoleSource.buf));
  if (MatchKeyword(&ConsoleSource, "exit")) return false;
  if (CommentOnly(&ConsoleSource)) return true;
  CheckFilesAtCommand();
  if (PagesLeft) ReturnFreePages();
  PagesLeft = true;
  for (const Command &command : Commands) {
    if (MatchKeyword(&ConsoleSource, command.word)) {
      command.run(&ConsoleSource);
      return true;
    }
  }
  ReportPrintf("Unknown command: %s\n", ConsoleSource.pos);
  return true;
}

bool ReadCommandLine(FILE *in, char *buf, int room) {
  for (;;) {
    if (fgets(buf, room, in) != nullptr) return true;
    if (!ferror(in) || errno != EINTR || StopFlag != 0) return false;
    clearerr(in);
  }
}

// Piped input: a DEF's further lines, each after its own prompt.
static int PipedMore(std::string *line) {
  printf("%s", MORE_PROMPT);
  char buf[SOURCE_BUF - PROMPT_LEN];
  if (OutputFailed() || !ReadCommandLine(stdin, buf, sizeof buf)) return 0;
  *line = buf;
  return 1;
}

// A command's pages go back before the prompt when the shell is going to
// wait for the next line, or else just before the next command runs.
void CommandLoop() {
  bool console = OpenConsole();
  OverflowEndsCommand = AtTerminal();
  for (;;) {
    if (PagesLeft && !InputReady()) ReturnFreePages();
    char *line = StartLine();
    if (console) {
      int got = ConsoleReadLine(line, SOURCE_BUF - 1 - PROMPT_LEN);
      if (got < 0) continue; // a break threw the line away
      if (got == 0) break;
      // At a terminal a command goes on while a bracket is open.
      BeginCommand(&ConsoleSource, PROMPT_LEN);
      if (GatherCommand(true, ConsoleReadMore) < 0) continue;
      if (!Dispatch()) break;
      continue;
    }
    printf("%s", PROMPT);
    // At most 249 characters: the rest of a longer line is the next line.
    if (OutputFailed() || !ReadCommandLine(stdin, line, SOURCE_BUF - 1 - PROMPT_LEN)) break;
    BeginCommand(&ConsoleSource, PROMPT_LEN);
    GatherCommand(false, PipedMore);
    if (!Dispatch()) break;
  }
  CloseConsole();
  ChDirHome();
}

void RunCommandLine(const char *line) {
  char *buf = StartLine();
  snprintf(buf, size_t(SOURCE_BUF - PROMPT_LEN), "%s", line);
  Dispatch();
}
