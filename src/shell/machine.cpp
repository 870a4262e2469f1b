// The machine mode (kfp --machine): one JSON request a line on standard
// input, one JSON reply a line on standard output, with what a command
// printed kept apart as results, messages, reports and trace lines.
#include <cerrno>
#include <cstring>
#include <string>
#include <unistd.h>

#include "lang/lang.h"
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
  ReplyFd = dup(1);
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
// A cell is split into commands: a command is the rest of its line, a
// definition ("DEF name AS ... ;") runs to its semicolon over any number of
// lines. Comments and blank lines between them are dropped, and a comment
// may span lines. A quoted string ends at its quote or its line.
struct Unit {
  std::string text;
  bool definition = false;
  bool finished = false;
};

static bool StartsWithWord(const std::string &text, size_t at, const char *word) {
  size_t len = strlen(word);
  return text.compare(at, len, word) == 0 &&
         !(IsLetter((unsigned char)word[len - 1]) && IsLetter((unsigned char)text[at + len]));
}

static std::vector<Unit> SplitCell(const std::string &text, int *open_comments) {
  std::vector<Unit> units;
  Unit unit;
  bool begun = false;
  int comments = 0;
  char quote = 0;
  auto finish = [&](bool finished) {
    if (begun) {
      unit.finished = finished;
      units.push_back(unit);
    }
    unit = Unit{};
    begun = false;
  };
  for (size_t k = 0; k < text.size(); k++) {
    unsigned char c = text[k];
    char next = k + 1 < text.size() ? text[k + 1] : '\0';
    if (c == '\n') {
      quote = 0;
      if (comments == 0 && !unit.definition) {
        finish(true);
        continue;
      }
    }
    if (begun) unit.text += char(c);
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '(' && next == '*') {
      comments++;
      if (begun) unit.text += next;
      k++;
    } else if (comments > 0) {
      if (c == '*' && next == ')') {
        comments--;
        if (begun) unit.text += next;
        k++;
      }
    } else if (!IsWhite(c)) {
      if (!begun) {
        begun = true;
        unit.text = char(c);
        unit.definition = StartsWithWord(text, k, "DEF");
      }
      if (c == '"' || c == '\'') quote = char(c);
      if (unit.definition && c == ';') finish(true);
    }
  }
  finish(!unit.definition);
  *open_comments = comments;
  return units;
}

static bool IsCommand(const std::string &text) {
  for (size_t k = 0; CommandWord(k) != nullptr; k++)
    if (StartsWithWord(text, 0, CommandWord(k))) return true;
  return false;
}

// Puts a command's text in the console source, as a batch run reads a
// line; false when it is too long for that.
static bool LoadSource(const std::string &text) {
  InitSource(&ConsoleSource, CurrentModule, stdin, -1);
  if (text.size() > COMMAND_MAX) {
    ReportPrintf("line longer than %d characters\n", int(COMMAND_MAX));
    return false;
  }
  memcpy(ConsoleSource.buf, text.c_str(), text.size() + 1);
  ConsoleSource.pos = ConsoleSource.buf;
  SkipBlanks(&ConsoleSource);
  return true;
}

static void StartCommand() {
  DirCache[0] = '\0';
  SysFault = 0;
  CommandFailed = false;
}

// Runs the commands of a cell until one fails or a break; false after exit.
static bool RunCell(const std::string &text, bool *failed) {
  int comments;
  for (const Unit &unit : SplitCell(text, &comments)) {
    StartCommand();
    bool more = !LoadSource(unit.text) || Dispatch();
    if (StopFlag != 0 || CommandFailed || OutputFailed()) {
      *failed = true;
      return more;
    }
    if (!more) return false;
  }
  if (comments > 0) {
    ReportPrintf("open comment\n");
    *failed = true;
  }
  return true;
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

static const char *Completeness(const std::string &text) {
  int comments;
  std::vector<Unit> units = SplitCell(text, &comments);
  if (comments > 0 || (!units.empty() && !units.back().finished)) return "incomplete";
  for (const Unit &unit : units)
    if (!unit.definition && !IsCommand(unit.text)) return "invalid";
  return "complete";
}

// load: the definition is read again from its file now, so that a mistake
// in it is reported at once.
static void LoadCmd(InputSource *src) {
  NodePtr n = FindFunction(src);
  if (n == nullptr || n->type != DEFINITION || n->def.tag == CODE) return;
  ClearDefinition(n);
  Object f{};
  f.tag = NODE;
  f.node = CopyNPtr(n);
  LoadDefinition(nullptr, &f);
  if (n->def.tag == BOTTOM && !SysFault && !CommandFailed)
    DefError(nullptr, &f, "no source definition");
  ResetTag(&f, BOTTOM);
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

// A command run on the text of a request: help and load.
static void RunOn(void (*command)(InputSource *), const std::string &text) {
  StartCommand();
  if (LoadSource(text)) command(&ConsoleSource);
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
  const char *key = op == "help" || op == "load" ? "name" : "text";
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
  } else if (op == "help" || op == "load") {
    RunOn(op == "help" ? HelpCmd : LoadCmd, text);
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
