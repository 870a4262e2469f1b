// The external programs: the editor and the directory lister. They are run
// directly, never through a shell, and the interpreter waits for them.
#include <cerrno>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>

#include "names/names.h"

extern char **environ;

static constexpr int MAX_WORDS = 64;

int ExecFile(const char *setting, const char *const *args, int nargs) {
  // The setting is split at blanks into the program and its first words.
  char words[SETTING_MAX];
  snprintf(words, sizeof words, "%s", setting);
  char *argv[MAX_WORDS + 1];
  int argc = 0;
  for (char *w = strtok(words, " "); w != nullptr && argc < MAX_WORDS; w = strtok(nullptr, " "))
    argv[argc++] = w;
  for (int k = 0; k < nargs && argc < MAX_WORDS; k++)
    argv[argc++] = (char *)args[k];
  argv[argc] = nullptr;
  if (argc == 0) {
    ErrPrintf("%s: %s\n", setting, strerror(ENOENT));
    return -1;
  }
  fflush(stdout);
  pid_t pid;
  int err = posix_spawnp(&pid, argv[0], nullptr, nullptr, argv, environ);
  if (err != 0) {
    ErrPrintf("%s: %s\n", setting, strerror(err));
    return -1;
  }
  int status;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      ErrPrintf("%s: %s\n", setting, strerror(errno));
      return -1;
    }
  }
  if (WIFSIGNALED(status)) {
    ErrPrintf("%s: killed by signal %d\n", setting, WTERMSIG(status));
    return -1;
  }
  int code = WEXITSTATUS(status);
  if (code != 0) ErrPrintf("%s: exit status %d\n", setting, code);
  return code;
}

void ExecEdit(const char *path) {
  const char *name = EnterFileDir(path);
  if (name == nullptr) return;
  ExecFile(EditorPath, &name, 1);
}
