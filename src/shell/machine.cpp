// The machine mode (kfp --machine): one JSON request a line on standard
// input, one JSON reply a line on standard output, with what a command
// printed kept apart as results, messages, reports and trace lines.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "names/names.h"
#include "shell/shell.h"

#if KFP_JSON
#include <nlohmann/json.hpp>
#include <sys/mman.h>

using nlohmann::json;

// A command is read from one line of the console source, as in a batch run.
static constexpr size_t COMMAND_MAX = SOURCE_BUF - 2;
// Trace lines kept in a reply unless the request says otherwise: enough for
// the backtrace of a mistake a few definitions deep.
static constexpr int64_t TRACE_LINES = 40;

// While kfp runs, standard output and the error stream both write to one
// memory file; the replies go to the real standard output.
static int CaptureFd = -1;
static int ReplyFd = -1;

struct Captured {
  std::string text[4]; // by OutputKind
  int64_t trace_limit = TRACE_LINES;
  int64_t trace_lines = 0;
  int64_t left_out = 0;
};
static Captured Got;

static void Take(OutputKind kind, const char *data, size_t n) {
  if (kind != OUT_TRACE) {
    Got.text[kind].append(data, n);
    return;
  }
  for (size_t k = 0; k < n; k++) {
    if (Got.trace_limit == 0 || Got.trace_lines < Got.trace_limit) {
      Got.text[OUT_TRACE] += data[k];
      if (data[k] == '\n') Got.trace_lines++;
    } else if (data[k] == '\n') {
      Got.left_out++;
    }
  }
}

// Everything written since the last drain belongs to the current kind.
static void Drain() {
  fflush(stdout);
  fflush(stderr);
  off_t end = lseek(CaptureFd, 0, SEEK_CUR);
  char chunk[8192];
  for (off_t at = 0; at < end;) {
    ssize_t n = pread(CaptureFd, chunk, sizeof chunk, at);
    if (n <= 0) break;
    Take(CurrentOutputKind, chunk, size_t(n));
    at += n;
  }
  if (ftruncate(CaptureFd, 0) == 0) lseek(CaptureFd, 0, SEEK_SET);
}

static void SwitchKind(OutputKind kind) {
  Drain();
  CurrentOutputKind = kind;
}

static bool Capture() {
  CaptureFd = memfd_create("kfp-output", MFD_CLOEXEC);
  // The programs that dir and ed start write to the capture, never to the
  // replies.
  ReplyFd = fcntl(1, F_DUPFD_CLOEXEC, 3);
  if (CaptureFd < 0 || ReplyFd < 0 || dup2(CaptureFd, 1) < 0 || dup2(CaptureFd, 2) < 0) {
    perror("kfp: --machine");
    return false;
  }
  OutputKindHook = SwitchKind;
  return true;
}

// ---- replies ---------------------------------------------------------------
// Text that is no valid UTF-8 (a string of any bytes) is sent with U+FFFD
// in place of the bad bytes rather than stopping kfp.
static std::string Quote(const json &value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The fields in a fixed order, so that a reply reads the same every time.
struct Reply {
  std::string text;
  void Raw(const char *key, const std::string &raw) {
    text += text.empty() ? "{" : ",";
    text += Quote(key) + ":" + raw;
  }
  void Add(const char *key, const json &value) { Raw(key, Quote(value)); }
};

static bool Send(Reply &reply) {
  std::string line = reply.text + "}\n";
  for (size_t at = 0; at < line.size();) {
    ssize_t n = write(ReplyFd, line.data() + at, line.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += size_t(n);
  }
  return true;
}

static void AddCaptured(Reply *reply) {
  Drain();
  if (Got.left_out > 0) {
    char note[80];
    snprintf(note, sizeof note, "(%lld more trace lines left out)\n", (long long)Got.left_out);
    Got.text[OUT_TRACE] += note;
  }
  reply->Add("results", Got.text[OUT_RESULT]);
  reply->Add("messages", Got.text[OUT_MESSAGE]);
  reply->Add("reports", Got.text[OUT_REPORT]);
  reply->Add("traces", Got.text[OUT_TRACE]);
  if (Got.left_out > 0) reply->Add("left_out", Got.left_out);
}

static void StartCapture(int64_t trace_limit) {
  Drain();
  Got = Captured{};
  Got.trace_limit = trace_limit;
  CurrentOutputKind = OUT_RESULT;
}

// ---- cells -----------------------------------------------------------------
// A cell's lines are read as a batch run reads a script's: each command is
// a line, or more while it is open (a DEF until its ";", a show or a DEF
// while a bracket or a comment is open).
struct CellLines {
  std::vector<std::string> lines;
  size_t next = 0;
  bool past_end = false; // a command wanted a line after the last
};
static CellLines Cell;

static void OpenCell(const std::string &text) {
  Cell = CellLines{};
  for (size_t at = 0; at <= text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    Cell.lines.push_back(text.substr(at, end - at) + "\n");
    at = end + 1;
  }
}

static int CellMore(std::string *line) {
  if (Cell.next >= Cell.lines.size()) {
    Cell.past_end = true;
    return 0;
  }
  *line = Cell.lines[Cell.next++];
  return line->size() < COMMAND_MAX + 2 ? 1 : -1;
}

static bool IsBlank(const std::string &line) {
  return line.find_first_not_of(" \t\r\n\v\f") == std::string::npos;
}

static void ReportLongLine() { ReportPrintf("line longer than %d characters\n", int(COMMAND_MAX)); }

// Reads the cell's next command into the console source; 0 at the end of
// the cell, -1 when a line of it is too long (reported).
static int NextCommand() {
  while (Cell.next < Cell.lines.size() && IsBlank(Cell.lines[Cell.next]))
    Cell.next++;
  if (Cell.next >= Cell.lines.size()) return 0;
  const std::string &line = Cell.lines[Cell.next++];
  InitSource(&ConsoleSource, CurrentModule, stdin, -1);
  if (line.size() >= COMMAND_MAX + 2) {
    ReportLongLine();
    return -1;
  }
  memcpy(ConsoleSource.buf, line.c_str(), line.size() + 1);
  BeginCommand(&ConsoleSource, 0);
  if (GatherCommand(true, CellMore) < 0) {
    ReportLongLine();
    return -1;
  }
  ConsoleSource.pos = ConsoleSource.buf;
  SkipBlanks(&ConsoleSource);
  return 1;
}

static void StartCommand() {
  DirCache[0] = '\0';
  SysFault = 0;
  CommandFailed = false;
}

// Runs the commands of a cell until one fails or a break; false after exit.
static bool RunCell(const std::string &text, bool *failed) {
  OpenCell(text);
  for (;;) {
    StartCommand();
    int got = NextCommand();
    if (got == 0) return true;
    bool more = got < 0 || Dispatch();
    if (StopFlag != 0 || CommandFailed || OutputFailed()) {
      *failed = true;
      return more;
    }
    if (!more) return false;
  }
}

static bool IsCommand(const char *text) {
  for (size_t k = 0; CommandWord(k) != nullptr; k++) {
    const char *word = CommandWord(k);
    size_t len = strlen(word);
    if (strncmp(text, word, len) == 0 &&
        !(IsLetter((unsigned char)word[len - 1]) && IsLetter((unsigned char)text[len])))
      return true;
  }
  return false;
}

// Whether the cell would run as it stands, read as RunCell reads it.
static const char *Completeness(const std::string &text) {
  OpenCell(text);
  const char *state = "complete";
  for (int got; (got = NextCommand()) != 0;) {
    if (Cell.past_end) return "incomplete";
    if (got < 0 || (!CommentOnly(&ConsoleSource) && !IsCommand(ConsoleSource.pos)))
      state = "invalid";
  }
  return state;
}

// complete: a cell of one or more lines, completed in the line of the cursor.
static void Complete(const std::string &text, size_t cursor, Reply *reply) {
  cursor = std::min(cursor, text.size());
  size_t line = text.rfind('\n', cursor == 0 ? std::string::npos : cursor - 1);
  line = line == std::string::npos || cursor == 0 ? 0 : line + 1;
  size_t start = 0;
  std::vector<std::string> words = CompleteWord(text.substr(line, cursor - line), &start);
  reply->Add("status", "ok");
  reply->Add("matches", words);
  reply->Add("start", line + start);
  reply->Add("end", cursor);
}

// ---- requests --------------------------------------------------------------
static const json *Field(const json &request, const char *key) {
  auto it = request.find(key);
  return it == request.end() ? nullptr : &*it;
}

static bool GetText(const json &request, const char *key, std::string *out) {
  const json *value = Field(request, key);
  if (value == nullptr || !value->is_string()) return false;
  *out = value->get<std::string>();
  return true;
}

// A count that the request may leave out; false when it is there but no
// count.
static bool GetCount(const json &request, const char *key, int64_t *out) {
  const json *value = Field(request, key);
  if (value == nullptr) return true;
  if (!value->is_number_unsigned()) return false;
  *out = value->get<int64_t>();
  return true;
}

static bool Invalid(Reply *reply, const std::string &why) {
  reply->Add("status", "invalid");
  reply->Add("error", why);
  return true;
}

// help NAME, the name from the request.
static void HelpOn(const std::string &name) {
  StartCommand();
  InitSource(&ConsoleSource, CurrentModule, stdin, -1);
  if (name.size() > COMMAND_MAX) {
    ReportLongLine();
    return;
  }
  memcpy(ConsoleSource.buf, name.c_str(), name.size() + 1);
  ConsoleSource.pos = ConsoleSource.buf;
  SkipBlanks(&ConsoleSource);
  HelpCmd(&ConsoleSource);
}

static const char *Outcome(bool failed) {
  return StopFlag != 0 ? "interrupted" : failed ? "failed" : "ok";
}

// Answers one request line; false when kfp is to end (exit).
static bool Answer(const std::string &line, Reply *reply) {
  json request = json::parse(line, nullptr, false);
  if (request.is_discarded() || !request.is_object()) {
    reply->Add("id", nullptr);
    return Invalid(reply, "not a JSON object");
  }
  const json *id = Field(request, "id");
  reply->Raw("id", id == nullptr ? "null" : Quote(*id));
  std::string op, text;
  if (!GetText(request, "op", &op)) return Invalid(reply, "no \"op\"");
  const char *key = op == "help" ? "name" : "text";
  if (!GetText(request, key, &text)) return Invalid(reply, std::string("no \"") + key + "\"");
  int64_t trace_limit = TRACE_LINES;
  int64_t cursor = int64_t(text.size());
  if (!GetCount(request, "trace_lines", &trace_limit) || !GetCount(request, "cursor", &cursor))
    return Invalid(reply, "a count that is no count");
  const json *timer = Field(request, "timer");
  if (timer != nullptr && !timer->is_boolean()) return Invalid(reply, "\"timer\" is no boolean");
  StartCapture(trace_limit);
  bool more = true;
  bool failed = false;
  if (op == "run") {
    TimerMark mark = MarkTimer();
    more = RunCell(text, &failed);
    TimerFigures figures = ReadTimer(mark);
    reply->Add("status", Outcome(failed));
    AddCaptured(reply);
    if (timer != nullptr && timer->get<bool>()) {
      char seconds[32];
      snprintf(seconds, sizeof seconds, "%.3f", figures.seconds);
      reply->Raw("time", "{\"seconds\":" + std::string(seconds) +
                             ",\"applications\":" + std::to_string(figures.applications) +
                             ",\"cells\":" + std::to_string(figures.cells) + "}");
    }
  } else if (op == "help") {
    HelpOn(text);
    reply->Add("status", Outcome(CommandFailed));
    AddCaptured(reply);
  } else if (op == "complete") {
    Complete(text, size_t(cursor), reply);
  } else if (op == "is_complete") {
    reply->Add("status", "ok");
    reply->Add("state", Completeness(text));
  } else {
    return Invalid(reply, "unknown op \"" + op + "\"");
  }
  return more;
}

int RunMachine(int argc, char **argv) {
  BatchRun = true; // nothing is ever asked: no edit question, no editor
  if (!Capture()) return 1;
  GetOptions(argc, argv);
  bool started = Init();
  Reply hello;
  hello.Add("id", nullptr);
  hello.Add("status", started ? "ok" : "failed");
  hello.Add("product", std::string(PRODUCT));
  AddCaptured(&hello);
  if (!Send(hello) || !started) return 1;
  std::string line;
  char *buf = nullptr;
  size_t room = 0;
  bool more = true;
  while (more) {
    // A break from here on counts for the next request, even while it is
    // on its way.
    ArmBreak();
    ssize_t n = getline(&buf, &room, stdin);
    if (n < 0) break;
    line.assign(buf, size_t(n));
    if (line.find_first_not_of(" \t\r\n") == std::string::npos) continue;
    Reply reply;
    more = Answer(line, &reply);
    if (!Send(reply)) break;
  }
  free(buf);
  ChDirHome();
  return 0;
}

#else

int RunMachine(int, char **) {
  fputs("kfp: this kfp was built without --machine (it needs nlohmann-json3-dev)\n", stderr);
  return 2;
}

#endif
