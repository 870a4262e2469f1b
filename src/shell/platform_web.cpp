// The WebAssembly build's platform: no evaluation thread, no programs to
// start and no signals. Under node the interpreter reads standard input as
// the console does; in the browser the page hands it one line at a time.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <emscripten.h>
#include <emscripten/stack.h>
#include <unistd.h>

#include "eval/eval.h"
#include "lang/lang.h"
#include "names/names.h"
#include "shell/shell.h"

// WebAssembly's stack is the only one: the guard is set on it before any
// evaluation, with the same margin as on the evaluation thread.
static void GuardStack() { InitStackGuard((char *)emscripten_stack_get_end()); }

// The file system starts with a mask that takes every permission away, so
// that a file kfp makes (DEF's) could not be read back; a shell's usual mask
// is set instead.
static void StartPlatform() {
  GuardStack();
  umask(022);
}

// No terminal of kfp's own (console_plain.cpp): the page edits its lines,
// and under node the input is a pipe.

// No one sits at a terminal of kfp's own: the output is laid out as for a
// pipe, and the hints meant for a terminal are not printed.
bool AtTerminal() { return false; }
int TerminalWidth() { return 80; }

// The file systems here cannot be polled: the free pages are swept before
// each prompt.
bool InputReady() { return false; }

int main(int argc, char **argv) {
  StartPlatform();
  return RunInterpreter(argc, argv);
}

// The file system's dup cannot copy a standard stream, so standard output
// borrows the error stream's entry in the table of streams for a report.
EM_JS(void, BorrowErrorStream, (), {
  Module.ownOutput = FS.streams[1];
  FS.streams[1] = Object.assign({}, FS.streams[2]);
  FS.streams[1].fd = 1;
});
EM_JS(void, ReturnOutputStream, (), { FS.streams[1] = Module.ownOutput; });

bool LendOutputToErrors() {
  BorrowErrorStream();
  return true;
}
void ReturnOutput() { ReturnOutputStream(); }

// The page's side of a session: the product line and start-up, then one
// command line per call. False when start-up failed (the message is printed).
extern "C" EMSCRIPTEN_KEEPALIVE bool kfp_start() {
  StartPlatform();
  // The page's session goes on after a recursion past the stack's limit.
  OverflowEndsCommand = true;
  PrintProductLine();
  bool ok = Init();
  if (ok) printf("\n\n");
  fflush(stdout);
  return ok;
}

extern "C" EMSCRIPTEN_KEEPALIVE void kfp_line(const char *line) {
  RunCommandLine(line);
  fflush(stdout);
}

// Under node the engine's own stack can run out before the guard's: the
// launcher then reports the overflow as the guard does, and the run ends.
extern "C" void kfp_stack_overflow() { StackOverflow(); }

// The page's Stop button sets this when it can reach the interpreter's memory.
extern "C" EMSCRIPTEN_KEEPALIVE volatile sig_atomic_t *kfp_stop_flag() { return &StopFlag; }

// The editor is the page's panel: the page is told the file's path and
// writes the file when the user saves it; on a cross-origin isolated page
// the call returns only then, as the console's editor does.
EM_JS(void, PageEdit, (const char *path), {
  if (Module.onEdit) Module.onEdit(UTF8ToString(path));
});

void ExecEdit(const char *path) {
  char sys[FILE_PATH_MAX];
  fflush(stdout);
  if (SystemPath(path, sys, sizeof sys)) PageEdit(sys);
}

// The page's editor panel checks a definition file as it is saved: the
// file is read as when the definition is first used, and the report of its
// first fault, with the caret under it, is printed. Nothing is kept.
extern "C" EMSCRIPTEN_KEEPALIVE bool kfp_check(const char *path, const char *name) {
  FILE *f = fopen(path, "r");
  if (f == nullptr) return true;
  InputSource src{};
  InitSource(&src, CurrentModule, f, 0);
  StrPtr def_name = MakeStr(name);
  Object def{};
  bool ok = def_name == nullptr || InDef(&src, def_name, &def);
  fclose(f);
  ResetTag(&def, BOTTOM);
  DropStr(def_name);
  fflush(stdout);
  return ok;
}

// The import file is read again once the panel has saved it, on a page
// where ed did not wait for the panel.
extern "C" EMSCRIPTEN_KEEPALIVE void kfp_reimport() {
  ClearModule(CurrentModule);
  LoadImports(CurrentModule);
  fflush(stdout);
}

// No program can be started: "dir" lists the directories itself, one name a
// line in the order of the bytes, as ls does into a pipe; every other
// program is reported as not startable.
static int Visible(const struct dirent *e) { return e->d_name[0] != '.'; }

static int ListDir(const char *dir) {
  struct dirent **names;
  int count = scandir(dir, &names, Visible, alphasort);
  if (count < 0) return -1;
  for (int k = 0; k < count; k++) {
    printf("%s\n", names[k]->d_name);
    free(names[k]);
  }
  free(names);
  return 0;
}

int ExecFile(const char *setting, const char *const *args, int nargs) {
  fflush(stdout);
  // ed %IMPORT names the file in the module's directory.
  char dir[FILE_PATH_MAX], path[FILE_PATH_MAX];
  if (setting == EditorPath && nargs == 1 && getcwd(dir, sizeof dir) != nullptr &&
      snprintf(path, sizeof path, "%s/%s", dir, args[0]) < int(sizeof path)) {
    PageEdit(path);
    return 0;
  }
  if (setting != DirProgram) {
    ErrPrintf("%s: %s\n", setting, strerror(ENOSYS));
    return -1;
  }
  if (nargs == 0) return ListDir(".");
  int status = 0;
  for (int k = 0; k < nargs; k++) {
    if (ListDir(args[k]) != 0) {
      ErrPrintf("%s: %s: %s\n", setting, args[k], strerror(errno));
      status = -1;
    }
  }
  return status;
}
