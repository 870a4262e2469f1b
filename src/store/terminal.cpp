// Whether a person sits at the session (standard input and output both a
// terminal, no batch run), and the width of that terminal.
#include <sys/ioctl.h>
#include <unistd.h>

#include "store/store.h"

bool AtTerminal() {
  static const bool terminal = isatty(STDIN_FILENO) && isatty(STDOUT_FILENO);
  return terminal && !BatchRun;
}

int TerminalWidth() {
  struct winsize ws;
  if (!AtTerminal() || ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0) return 80;
  return ws.ws_col;
}
