// The terminal console: the libedit session, the kept history file and the
// break key while a line is typed.
#include <algorithm>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstring>
#include <cwchar>
#include <fcntl.h>
#include <histedit.h>
#include <iterator>
#include <langinfo.h>
#include <pwd.h>
#include <string>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "names/names.h"
#include "shell/shell.h"

static constexpr int HISTORY_LINES = 1000;

static EditLine *Editor;
static History *Hist;
static const char *PromptText = PROMPT;
static bool BreakWhileTyping;
static sig_atomic_t BreaksBefore; // StopFlag when the line began
// The rest of a line longer than one command line: the next line.
static std::string Pending;

static char HistFile[FILE_PATH_MAX];
static bool HistSaving;      // false without a file or after a failure
static std::string HistLast; // the newest entry, for the duplicate rule

static char *Prompt(EditLine *) { return const_cast<char *>(PromptText); }

// Set by the handlers while a line is typed; the key reader acts on them.
static volatile sig_atomic_t WindowChanged = 0, Continued = 0;
static void WindowHandler(int) { WindowChanged = 1; }
static void ContinueHandler(int) { Continued = 1; }

// While a line is typed a break, a change of the window size or a return
// from a stop (Ctrl-Z, then fg) must end the wait for a key: the handlers
// are installed without SA_RESTART, so read() returns EINTR.
static void SetEditingSignals(bool editing) {
  SetHandler(SIGINT, BreakHandler, editing ? 0 : SA_RESTART);
  SetHandler(SIGWINCH, editing ? WindowHandler : SIG_DFL, 0);
  SetHandler(SIGCONT, editing ? ContinueHandler : SIG_DFL, 0);
}

// libedit's key reader: one character in the locale's encoding; -1 after a
// break, which ends el_gets with no line.
static int ReadKey(EditLine *el, wchar_t *out) {
  mbstate_t state{};
  for (;;) {
    char c;
    ssize_t got = read(STDIN_FILENO, &c, 1);
    if (got < 0 && errno == EINTR) {
      if (StopFlag != BreaksBefore) return -1; // EditedLine sees the break
      if (WindowChanged || Continued) el_resize(el);
      if (Continued) {
        // The shell may have put the terminal back to line mode meanwhile,
        // and written over the line.
        el_set(el, EL_PREP_TERM, 0);
        el_set(el, EL_PREP_TERM, 1);
        el_set(el, EL_REFRESH);
      }
      WindowChanged = 0;
      Continued = 0;
      continue;
    }
    if (got <= 0) return got == 0 ? 0 : -1;
    size_t r = mbrtowc(out, &c, 1, &state);
    if (r == size_t(-2)) continue;
    if (r == size_t(-1)) *out = wchar_t((unsigned char)c);
    return 1;
  }
}

static void HistoryWarning(const char *what) {
  ErrPrintf("kfp: history not saved: %s: %s\n", HistFile, what);
  HistSaving = false;
}

// Blank lines are no history.
static bool IsBlankLine(const std::string &line) {
  for (unsigned char c : line)
    if (!IsWhite(c)) return false;
  return true;
}

static bool WriteAll(int fd, const std::string &text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

// Two consoles may share the file: an append and the start-up trim each
// hold its lock, so that a trim never writes back a copy that misses a line
// another console has just added. Only a regular file is locked.
static bool LockIfRegular(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  return true;
}

// Each line goes to the file as soon as it is entered, so a killed session
// loses nothing. A file that kfp makes gets mode 0600, as it may hold
// private data; a file that is there keeps its mode. A named pipe with no
// reader is refused at once rather than waited for.
static constexpr int HISTORY_OPEN = O_CREAT | O_NONBLOCK | O_CLOEXEC;

static void AppendHistory(const std::string &line) {
  if (!HistSaving) return;
  int fd = open(HistFile, O_WRONLY | O_APPEND | HISTORY_OPEN, 0600);
  if (fd < 0) {
    HistoryWarning(strerror(errno));
    return;
  }
  LockIfRegular(fd);
  bool ok = WriteAll(fd, line + "\n");
  int err = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) HistoryWarning(strerror(err));
}

static void AddHistory(const std::string &line) {
  if (IsBlankLine(line) || line == HistLast) return;
  HistEvent event;
  history(Hist, &event, H_ENTER, line.c_str());
  HistLast = line;
  AppendHistory(line);
}

// $KFP_HISTORY, else ~/.kfp_history; false when there is no home.
static bool HistoryPath() {
  const char *path = getenv("KFP_HISTORY");
  if (path != nullptr && *path != '\0') {
    int n = snprintf(HistFile, sizeof HistFile, "%s", path);
    if (n > 0 && size_t(n) < sizeof HistFile) return true;
    ErrPrintf("kfp: history not saved: KFP_HISTORY: %s\n", strerror(ENAMETOOLONG));
    return false;
  }
  const char *home = getenv("HOME");
  if (home == nullptr || *home == '\0') {
    struct passwd *pw = getpwuid(getuid());
    home = pw != nullptr ? pw->pw_dir : nullptr;
  }
  if (home == nullptr || *home == '\0') return false;
  int n = snprintf(HistFile, sizeof HistFile, "%s/.kfp_history", home);
  return n > 0 && size_t(n) < sizeof HistFile;
}

static bool ReadAll(int fd, std::string *text) {
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n == 0;
    text->append(buf, size_t(n));
  }
}

// The newest lines of a regular file, read into the history. A file of
// more lines is cut to them; one whose last line has no newline gets one, so
// that the next line starts on a line of its own. Anything else, such as
// /dev/null, is neither read nor changed: it only takes the appends. The
// file is made now, so that a file that cannot be kept is reported before
// the first prompt.
static void LoadHistory() {
  HistSaving = HistoryPath();
  if (!HistSaving) return;
  int fd = open(HistFile, O_RDWR | HISTORY_OPEN, 0600);
  int open_error = errno;
  // A file that cannot be written is still read.
  bool writable = fd >= 0;
  if (!writable) fd = open(HistFile, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    HistoryWarning(strerror(open_error));
    return;
  }
  std::string text;
  bool regular = LockIfRegular(fd);
  bool ok = !regular || ReadAll(fd, &text);
  int err = errno;
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    size_t end = std::min(text.find('\n', at), text.size());
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  size_t first = lines.size() > HISTORY_LINES ? lines.size() - HISTORY_LINES : 0;
  HistEvent event;
  std::string kept;
  for (size_t k = first; k < lines.size(); k++) {
    kept += lines[k] + "\n";
    if (IsBlankLine(lines[k]) || lines[k] == HistLast) continue;
    history(Hist, &event, H_ENTER, lines[k].c_str());
    HistLast = lines[k];
  }
  if (ok && writable && first > 0) {
    ok =
        lseek(fd, 0, SEEK_SET) == 0 && WriteAll(fd, kept) && ftruncate(fd, off_t(kept.size())) == 0;
    err = errno;
  } else if (ok && writable && kept != text) {
    ok = WriteAll(fd, "\n");
    err = errno;
  }
  if (close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!writable)
    HistoryWarning(strerror(open_error));
  else if (!ok)
    HistoryWarning(strerror(err));
}

// Several matches are listed in columns, down first, under the line.
static void ListMatches(const std::vector<std::string> &matches, size_t dir_len) {
  size_t width = 0;
  for (const std::string &m : matches)
    width = std::max(width, m.size() - dir_len + 2);
  size_t screen = size_t(TerminalWidth());
  size_t columns = std::max<size_t>(1, screen / width);
  size_t rows = (matches.size() + columns - 1) / columns;
  fputs("\n", stdout);
  for (size_t r = 0; r < rows; r++) {
    for (size_t k = r; k < matches.size(); k += rows) {
      const char *label = matches[k].c_str() + dir_len;
      int pad = k + rows < matches.size() ? int(width) : 0;
      printf("%-*s", pad, label);
    }
    fputs("\n", stdout);
  }
  fflush(stdout);
}

// Tab: a single match is put in full (a name then gets a blank after it);
// several put their common beginning, or are listed when it adds nothing.
static unsigned char CompleteKey(EditLine *el, int) {
  const LineInfo *info = el_line(el);
  std::string before(info->buffer, size_t(info->cursor - info->buffer));
  size_t start;
  std::vector<std::string> matches = CompleteWord(before, &start);
  if (matches.empty()) return CC_REFRESH_BEEP;
  const std::string &first = matches.front(), &last = matches.back();
  size_t common = 0;
  while (common < first.size() && common < last.size() && first[common] == last[common])
    common++;
  size_t typed = before.size() - start;
  std::string insert = first.substr(typed, common - typed);
  if (matches.size() == 1 && first.back() != '/') insert += ' ';
  if (!insert.empty()) {
    el_insertstr(el, insert.c_str());
    return CC_REFRESH;
  }
  if (matches.size() == 1) return CC_NORM;
  std::string word = before.substr(start);
  ListMatches(matches, word.rfind('/') == std::string::npos ? 0 : word.rfind('/') + 1);
  return CC_REDISPLAY;
}

// libedit's emacs keys, with Tab for completion, Ctrl-U cutting to the start
// of the line as other line editors do, and the Home and End keys of the
// terminals that send "ESC [ 1 ~" and "ESC [ 4 ~"; before ~/.editrc, so that
// it can change them.
static void BindKeys() {
  static const char *const Bindings[][2] = {
      {"^I", "kfp-complete"},
      {"^U", "vi-kill-line-prev"},
      {"\033[1~", "ed-move-to-beg"},
      {"\033[4~", "ed-move-to-end"},
  };
  for (const auto &b : Bindings)
    el_set(Editor, EL_BIND, b[0], b[1], nullptr);
}

// The terminal's modes before the line editor took it.
static struct termios StartModes;
static const int END_SIGNALS[] = {SIGTERM, SIGHUP};
static struct sigaction EndBefore[std::size(END_SIGNALS)];
static bool EndHandled = false;

// SIGTERM and SIGHUP end kfp as they would without a handler, once the
// terminal has its modes back: killed while a line is typed, kfp would
// leave it without echo and line editing.
static void EndHandler(int sig) {
  tcsetattr(STDIN_FILENO, TCSANOW, &StartModes);
  signal(sig, SIG_DFL);
  raise(sig);
}

// A signal that kfp was started with ignored (nohup) stays ignored.
static void HandleEndSignals(bool on) {
  if (on == EndHandled) return;
  for (size_t k = 0; k < std::size(END_SIGNALS); k++) {
    if (!on)
      sigaction(END_SIGNALS[k], &EndBefore[k], nullptr);
    else if (sigaction(END_SIGNALS[k], nullptr, &EndBefore[k]) == 0 &&
             EndBefore[k].sa_handler != SIG_IGN)
      SetHandler(END_SIGNALS[k], EndHandler, 0);
  }
  EndHandled = on;
}

bool OpenConsole() {
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) return false;
  if (tcgetattr(STDIN_FILENO, &StartModes) == 0) HandleEndSignals(true);
  // libedit works in characters of the locale; a plain ASCII locale would
  // drop every byte above 127, so UTF-8 stands in for it.
  setlocale(LC_CTYPE, "");
  if (strcmp(nl_langinfo(CODESET), "ANSI_X3.4-1968") == 0) setlocale(LC_CTYPE, "C.UTF-8");
  Editor = el_init("kfp", stdin, stdout, stderr);
  Hist = history_init();
  if (Editor == nullptr || Hist == nullptr) {
    CloseConsole();
    return false;
  }
  HistEvent event;
  history(Hist, &event, H_SETSIZE, HISTORY_LINES);
  el_set(Editor, EL_EDITOR, "emacs");
  el_set(Editor, EL_PROMPT, Prompt);
  el_set(Editor, EL_GETCFN, ReadKey);
  el_set(Editor, EL_HIST, history, Hist);
  // The wide call keeps the names as given; the narrow one copies them and
  // never frees the copies.
  el_wset(Editor, EL_ADDFN, L"kfp-complete", L"Complete the word before the cursor", CompleteKey);
  BindKeys();
  el_source(Editor, nullptr);
  LoadHistory();
  return true;
}

void CloseConsole() {
  HandleEndSignals(false);
  if (Editor != nullptr) el_end(Editor);
  if (Hist != nullptr) history_end(Hist);
  Editor = nullptr;
  Hist = nullptr;
}

// One edited line in the editor's state; false after a break or at the end
// of input (BreakWhileTyping tells which).
static bool EditedLine(const char *prompt, std::string *line) {
  PromptText = prompt;
  BreaksBefore = StopFlag;
  SetEditingSignals(true);
  int count = 0;
  const char *text = el_gets(Editor, &count);
  SetEditingSignals(false);
  PromptText = PROMPT;
  // A break at any moment of the typing throws the line away.
  BreakWhileTyping = StopFlag != BreaksBefore;
  if (text == nullptr || count <= 0 || BreakWhileTyping) {
    // The cursor leaves the abandoned line, or the terminal's last line.
    fputs("\n", stdout);
    fflush(stdout);
    return false;
  }
  line->assign(text, size_t(count));
  return true;
}

int ConsoleReadLine(char *buf, int room) {
  std::string line;
  bool typed = Pending.empty();
  if (!typed) {
    line.swap(Pending);
  } else if (EditedLine(PROMPT, &line)) {
    std::string entry = line;
    if (!entry.empty() && entry.back() == '\n') entry.pop_back();
    AddHistory(entry);
  } else {
    return BreakWhileTyping ? -1 : 0;
  }
  // A command line holds what a piped line would: the rest is the next line.
  size_t take = line.size() < size_t(room - 1) ? line.size() : size_t(room - 1);
  memcpy(buf, line.data(), take);
  buf[take] = '\0';
  Pending = line.substr(take);
  if (!typed) {
    // The piece is shown after its prompt as if typed, so that carets line up.
    printf("%s%s", PROMPT, buf);
    fflush(stdout);
  }
  return 1;
}

int ConsoleReadMore(std::string *line) {
  // The rest of a cut line is a command of its own, never a further line.
  if (!Pending.empty()) return 0;
  if (!EditedLine(MORE_PROMPT, line)) return BreakWhileTyping ? -1 : 0;
  std::string entry = *line;
  if (!entry.empty() && entry.back() == '\n') entry.pop_back();
  AddHistory(entry);
  size_t room = SOURCE_BUF - 2 - strlen(MORE_PROMPT);
  if (line->size() > room) {
    Pending = line->substr(room);
    line->resize(room);
  }
  return 1;
}

bool ConsoleAnswer(int *answer) {
  if (Editor == nullptr) return false;
  std::string line;
  if (EditedLine("", &line))
    *answer = (unsigned char)line[0];
  else
    *answer = BreakWhileTyping ? 'n' : EOF;
  return true;
}
