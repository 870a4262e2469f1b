// Whether standard input holds a line already; the WebAssembly build, whose
// files cannot be polled, has its own answer in platform_web.cpp.
#include <poll.h>
#include <unistd.h>

#include "shell/shell.h"

bool InputReady() {
  struct pollfd in = {STDIN_FILENO, POLLIN, 0};
  return poll(&in, 1, 0) > 0;
}
