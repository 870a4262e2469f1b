// Write errors on standard output: said once on the error stream, and the
// run ends with status 1 instead of reporting success.
#include <cerrno>
#include <cstring>

#include "shell/shell.h"

bool OutputFailed() {
  static bool reported = false;
  errno = 0;
  if (fflush(stdout) == 0 && !ferror(stdout)) return false;
  // The stream drops what it could not write; the flush after the prompt
  // writes again and so brings the system's reason.
  int err = errno != 0 ? errno : EIO;
  // A reader that went away ends the run quietly, as the signal it raises
  // does when it is not ignored.
  if (!reported && err != EPIPE) fprintf(stderr, "kfp: standard output: %s\n", strerror(err));
  reported = true;
  return true;
}
