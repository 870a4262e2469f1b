// DEF typed as a command: the definition is checked, written to its file in
// the start module as the editor would leave it, and its old copy dropped.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lang/lang.h"
#include "names/names.h"
#include "shell/shell.h"

// The definition's parts as the file's reader wants them: DEF (read by the
// caller), the name, AS, a function expression, ";", and nothing more. The
// name is left in *name.
static bool ReadDefinition(InputSource *src, Object *name) {
  const char *start = src->pos;
  if (ReadToken(src, name, NAME_DELIMS, false) == nullptr) {
    if (!SysFault) InputError(src, "name expected");
    return false;
  }
  const char *problem = nullptr;
  if (StrLen(name->str) > FILE_NAME_CHARS)
    problem = "name longer than 8 characters";
  else if (StrEquals(name->str, ".") || StrEquals(name->str, "..") ||
           StrEquals(name->str, IMPORT_FILE))
    problem = "invalid name for function";
  if (problem != nullptr) {
    src->pos = const_cast<char *>(start); // the caret under the name
    return InputError(src, problem);
  }
  if (!MatchKeyword(src, "AS")) return InputError(src, "AS expected");
  Object fun{};
  bool ok = InComp(src, &fun, nullptr);
  ResetTag(&fun, BOTTOM);
  if (!ok) return false;
  if (!MatchKeyword(src, ";")) return InputError(src, "semicolon expected");
  if (!AtEnd(src)) return InputError(src, "extra character on line");
  return true;
}

// Why the name cannot be defined in the start module; null when it can.
static const char *NotDefinable(NodePtr n) {
  if (n == nullptr) return nullptr;
  if (n->type == IMPORTED) return "it is imported here";
  if (n->type == MODULE) return "it is a module";
  if (n->type == DEFINITION && n->def.tag == CODE) return "it is a primitive";
  return nullptr;
}

static bool ReadWholeFile(const char *path, std::string *text) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) text->append(buf, size_t(n));
  int err = errno;
  close(fd);
  errno = err;
  return n == 0;
}

static std::string WithoutTrailingBlanks(const std::string &text) {
  size_t end = text.size();
  while (end > 0 && IsWhite((unsigned char)text[end - 1]))
    end--;
  return text.substr(0, end);
}

// Writes the text to a new file beside the path and renames it over the
// path, so that a failed write leaves the old file whole.
static bool ReplaceFile(const char *path, const std::string &text, mode_t mode) {
  std::string temp = path;
  temp = temp.substr(0, temp.rfind('/') + 1) + ".kfp-DEF-XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0) return false;
  size_t done = 0;
  bool ok = true;
  while (ok && done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += size_t(n);
  }
  ok = ok && fchmod(fd, mode) == 0;
  ok = close(fd) == 0 && ok;
  ok = ok && rename(temp.c_str(), path) == 0;
  if (!ok) {
    int err = errno;
    unlink(temp.c_str());
    errno = err;
  }
  return ok;
}

// The file at the drive path gets the text; a different text already there
// is replaced only after a "y", unless never_ask. True when the file holds
// the text afterwards.
static bool WriteDefinition(const char *drive_path, const std::string &text, bool never_ask) {
  char sys[FILE_PATH_MAX];
  if (!SystemPath(drive_path, sys, sizeof sys)) {
    ErrPrintf("%s: %s\n", drive_path, strerror(ENAMETOOLONG));
    return false;
  }
  // A link is followed: the file it leads to is the definition.
  char real[PATH_MAX];
  struct stat st;
  if (lstat(sys, &st) == 0 && S_ISLNK(st.st_mode) && realpath(sys, real) != nullptr)
    snprintf(sys, sizeof sys, "%s", real);
  mode_t mask = umask(0);
  umask(mask);
  mode_t mode = 0666 & ~mask;
  if (stat(sys, &st) == 0) {
    if (!S_ISREG(st.st_mode)) {
      ErrPrintf("%s: %s\n", drive_path, strerror(S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
      return false;
    }
    std::string old;
    if (!ReadWholeFile(sys, &old)) {
      ErrPrintf("%s: %s\n", drive_path, strerror(errno));
      return false;
    }
    if (WithoutTrailingBlanks(old) == WithoutTrailingBlanks(text)) return true;
    if (!never_ask) {
      printf("Do you wish to replace %s ? ", drive_path);
      if (!AnswerYes()) return false;
    }
    mode = st.st_mode & 07777;
  } else if (errno != ENOENT) {
    ErrPrintf("%s: %s\n", drive_path, strerror(errno));
    return false;
  }
  if (!ReplaceFile(sys, text, mode)) {
    ErrPrintf("%s: %s\n", drive_path, strerror(errno));
    return false;
  }
  return true;
}

static bool Define(InputSource *src, bool never_ask) {
  Object name{};
  bool ok = ReadDefinition(src, &name);
  NodePtr n = ok ? FindChild(CurrentModule, name.str) : nullptr;
  const char *why = NotDefinable(n);
  char path[FILE_PATH_MAX] = "";
  char *end = ok ? NodeFilePath(CurrentModule, path, path + sizeof path) : nullptr;
  if (ok && why != nullptr) {
    ReportScope report;
    printf("Error: cannot define ");
    PrintStr(name.str);
    printf(": %s\n", why);
    ok = false;
  } else if (ok &&
             (end == nullptr || size_t(end - path) + 1 + FILE_NAME_CHARS >= DrivePathRoom())) {
    ErrPrintf("%s: %s\n", path, strerror(ENAMETOOLONG));
    ok = false;
  }
  if (ok) {
    *end++ = '/';
    StrCursor cur;
    OpenStr(&cur, &name.str);
    ReadStrChunk(&cur, end, FILE_NAME_CHARS + 1);
    std::string text = CommandText(src);
    if (text.empty() || text.back() != '\n') text += '\n';
    ok = WriteDefinition(path, text, never_ask);
    // The next application reads the file, and compiles it again.
    if (ok && n != nullptr && n->type == DEFINITION) ClearDefinition(n);
  }
  ResetTag(&name, BOTTOM);
  return ok;
}

void DefineCmd(InputSource *src) { Define(src, BatchRun); }

bool DefineText(const char *text, bool never_ask) {
  InitSource(&ConsoleSource, CurrentModule, stdin, -1);
  const char *line = text;
  bool first = true;
  while (*line != '\0') {
    const char *end = strchr(line, '\n');
    size_t len = end != nullptr ? size_t(end - line) + 1 : strlen(line);
    if (len >= SOURCE_BUF - 1) {
      ReportPrintf("line longer than %d characters\n", SOURCE_BUF - 2);
      return false;
    }
    std::string piece(line, len);
    if (first) {
      memcpy(ConsoleSource.buf, piece.c_str(), len + 1);
      BeginCommand(&ConsoleSource, 0);
      first = false;
    } else {
      AddCommandLine(piece);
    }
    line += len;
  }
  if (first) BeginCommand(&ConsoleSource, 0);
  ConsoleSource.pos = ConsoleSource.buf;
  SkipBlanks(&ConsoleSource);
  if (!MatchKeyword(&ConsoleSource, "DEF")) return InputError(&ConsoleSource, "DEF expected");
  return Define(&ConsoleSource, never_ask);
}
