// The commands: show, depth, trace, ed, del and dir.
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "eval/eval.h"
#include "lang/lang.h"
#include "names/names.h"
#include "shell/shell.h"

static constexpr int MAX_DEPTH = 32767;

bool ChDirHome() {
  char path[FILE_PATH_MAX];
  char sys[FILE_PATH_MAX];
  DirCache[0] = '\0';
  if (NodeFilePath(CurrentModule, path, path + sizeof path) == nullptr) return false;
  const char *dir = path[0] == '\0' ? "/" : path;
  if (!SystemPath(dir, sys, sizeof sys) || chdir(sys) != 0) return false;
  snprintf(DirCache, sizeof DirCache, "%s", dir);
  return true;
}

// show's line: an object, ":", a function expression, then nothing more.
static bool ReadShowLine(InputSource *src, Object *arg, Object *fun) {
  if (!ReadObject(src, arg)) return false;
  if (!MatchKeyword(src, ":")) return InputError(src, "colon expected");
  if (!InComp(src, fun, nullptr)) return false;
  if (!AtEnd(src)) return InputError(src, "extra character on line");
  return true;
}

void ShowCmd(InputSource *src) {
  StartTimer();
  Object arg{};
  Object fun{};
  if (ReadShowLine(src, &arg, &fun)) {
    Apply(&arg, &fun);
    // At a terminal, the end of the exit lines of a broken-off evaluation.
    if (StopFlag != 0 && arg.tag == BOTTOM && AtTerminal()) ReportPrintf("interrupted\n");
    // After an exhausted store the command is abandoned: no result. A
    // batch run prints no ? result; a ? that no report explained is
    // reported itself, so that the failure is never silent.
    bool printed = !SysFault && !(BatchRun && arg.tag == BOTTOM);
    if (printed)
      PrettyPrint(&arg, 0);
    else if (!SysFault && !CommandFailed && StopFlag == 0)
      ReportPrintf("?\n");
    // The timer's line goes right under the result, before the blank line.
    StopTimer();
    if (printed) printf("\n");
  }
  ResetTag(&arg, BOTTOM);
  ResetTag(&fun, BOTTOM);
}

void DepthCmd(InputSource *src) {
  Object n{};
  ReadObject(src, &n);
  int32_t depth;
  if (GetInteger(&n, &depth) == 0 && depth >= 0 && depth <= MAX_DEPTH)
    TraceDepth = int16_t(depth);
  else
    ReportPrintf("Error: depth must be integer in range 0..%d\n", MAX_DEPTH);
  ResetTag(&n, BOTTOM);
}

int TypedLength(const char *start, const char *end) {
  while (end > start && IsWhite((unsigned char)end[-1]))
    end--;
  return int(end - start);
}

NodePtr FindFunction(InputSource *src) {
  const char *start = src->pos;
  Object name{};
  if (!InNode(src, &name, nullptr)) return nullptr;
  ResolvePathObject(&name, DEFINITION);
  NodePtr node = name.tag == NODE ? name.node : nullptr;
  ResetTag(&name, BOTTOM);
  if (node == nullptr)
    ReportPrintf("Error: %.*s not defined\n", TypedLength(start, src->pos), start);
  return node;
}

void TraceCmd(InputSource *src) {
  bool on;
  if (MatchKeyword(src, "on")) {
    on = true;
  } else if (MatchKeyword(src, "off")) {
    on = false;
  } else {
    ReportPrintf("trace [on|off] f1 f2 f3 ... \n");
    return;
  }
  while (!AtEnd(src)) {
    NodePtr n = FindFunction(src);
    if (n == nullptr) return;
    if (n->type != DEFINITION) continue;
    // Definitions are never freed, so the count stays exact.
    if (on != ((n->traced & 1) != 0)) TracedNodes += on ? 1 : -1;
    n->traced = on ? (n->traced | 1) : (n->traced & ~1);
    // A name with no file yet is marked all the same, for the file to come.
    char path[FILE_PATH_MAX];
    if (on && AtTerminal() && n->def.tag == BOTTOM && FindDefinitionFile(n, path) == 0)
      printf("no file %s exists yet; it is traced once written\n", path);
  }
}

// Deletes the file at a drive path; a failure is reported after the given
// name.
static void RemoveFile(const char *drive_path, const char *name) {
  char sys[FILE_PATH_MAX];
  if (!SystemPath(drive_path, sys, sizeof sys))
    errno = ENAMETOOLONG;
  else if (unlink(sys) == 0)
    return;
  ErrPrintf("%s: %s\n", name, strerror(errno));
}

// ed and del of the current module's import file: the module forgets its
// import entries and read definitions, and reads the file again.
static void EditImports(bool remove) {
  char path[FILE_PATH_MAX];
  if (!ImportFilePath(CurrentModule, path)) return;
  if (remove) {
    RemoveFile(path, IMPORT_FILE);
  } else if (ChDirHome()) {
    const char *arg = IMPORT_FILE;
    ExecFile(EditorPath, &arg, 1);
  } else {
    ErrPrintf("%s: %s\n", path, strerror(errno));
  }
  ClearModule(CurrentModule);
  LoadImports(CurrentModule);
}

void EditRm(InputSource *src, bool remove) {
  if (MatchKeyword(src, IMPORT_FILE)) {
    EditImports(remove);
    return;
  }
  Object name{};
  if (!InNode(src, &name, nullptr)) return;
  ResolvePathObject(&name, DEFINITION);
  if (name.tag == NODE && name.node->type == DEFINITION && name.node->def.tag != CODE)
    ClearDefinition(name.node);
  char path[FILE_PATH_MAX];
  bool has_path = ObjectFilePath(&name, path, path + sizeof path) != nullptr;
  ResetTag(&name, BOTTOM);
  if (!has_path) return;
  if (remove)
    RemoveFile(path, path);
  else
    ExecEdit(path);
}

void DirCmd(InputSource *src) {
  ChDirHome();
  // The rest of the line, split at blanks and tabs, with no shell rules.
  char words[SOURCE_BUF];
  snprintf(words, sizeof words, "%s", src->pos);
  const char *args[SOURCE_BUF / 2];
  int nargs = 0;
  for (char *w = strtok(words, " \t\n"); w != nullptr; w = strtok(nullptr, " \t\n"))
    args[nargs++] = w;
  ExecFile(DirProgram, args, nargs);
}
