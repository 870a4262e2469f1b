// The batch driver: the lines of a script or of standard input run as
// commands, results on standard output, reports on the error stream, and
// the first failing command ends the run.
#include <cerrno>
#include <cstring>

#include "names/names.h"
#include "shell/shell.h"

static constexpr int STATUS_FAILED = 1;
static constexpr int STATUS_BREAK = 130;

// A line as the console source holds it, without a prompt: the same room as
// a line of a definition file.
static constexpr int LINE_ROOM = SOURCE_BUF - 1;

static bool IsBlankLine(const char *line) {
  while (IsWhite((unsigned char)*line))
    line++;
  return *line == '\0';
}

// A line read without its newline was cut, unless the newline or the end
// of the input comes next.
static bool IsCutLine(FILE *in, const char *line) {
  size_t len = strlen(line);
  if (len == 0 || line[len - 1] == '\n') return false;
  int c = getc(in);
  if (c == EOF || c == '\n') return false;
  ungetc(c, in);
  return true;
}

// Skips the rest of a "#!" line, however long.
static void SkipLine(FILE *in, const char *start) {
  size_t len = strlen(start);
  if (len > 0 && start[len - 1] == '\n') return;
  int c;
  do
    c = getc(in);
  while (c != '\n' && c != EOF);
}

static void LabelLine(const char *name, int line) {
  snprintf(ReportLabel, sizeof ReportLabel, "%s:%d: ", name, line);
}

static void ReportCutLine() { ReportPrintf("line longer than %d characters\n", LINE_ROOM - 1); }

// The script being run, and the number of its last line read.
static FILE *Script;
static const char *ScriptName;
static int LineNumber;

// A command's further lines; a break or a line too long abandons it.
static int ScriptMore(std::string *line) {
  char buf[LINE_ROOM];
  if (!ReadCommandLine(Script, buf, LINE_ROOM)) return StopFlag != 0 ? -1 : 0;
  LineNumber++;
  if (IsCutLine(Script, buf)) {
    LabelLine(ScriptName, LineNumber);
    ReportCutLine();
    return -1;
  }
  *line = buf;
  return 1;
}

int RunBatch(FILE *in, const char *name) {
  ArmBreak(false);
  int status = 0;
  Script = in;
  ScriptName = name;
  for (LineNumber = 1;; LineNumber++) {
    int line = LineNumber;
    InitSource(&ConsoleSource, CurrentModule, stdin, -1);
    char *buf = ConsoleSource.buf;
    if (!ReadCommandLine(in, buf, LINE_ROOM)) {
      // A read error is no end of input: the rest of the script is lost.
      if (ferror(in) && StopFlag == 0) {
        ReportLabel[0] = '\0'; // about the input, not the command before
        ErrPrintf("kfp: %s: %s\n", in == stdin ? "standard input" : name, strerror(errno));
        status = STATUS_FAILED;
      }
      break;
    }
    if (line == 1 && strncmp(buf, "#!", 2) == 0) {
      SkipLine(in, buf);
      continue;
    }
    if (IsBlankLine(buf)) continue;
    LabelLine(name, line);
    DirCache[0] = '\0';
    SysFault = 0;
    CommandFailed = false;
    if (IsCutLine(in, buf)) {
      ReportCutLine();
    } else {
      // A command goes on over the next lines while a bracket is open;
      // its reports name its first line, its input errors their own.
      BeginCommand(&ConsoleSource, 0, name, line);
      if (GatherCommand(true, ScriptMore) > 0) {
        LabelLine(name, line);
        if (!Dispatch()) break;
      }
    }
    if ((StopFlag == 0 && CommandFailed) || OutputFailed()) {
      status = STATUS_FAILED;
      break;
    }
  }
  if (StopFlag != 0) status = STATUS_BREAK;
  ChDirHome();
  return status;
}
