// What a piece of code prints on standard output, caught at the file
// descriptor so that printf, putchar and fputs are all caught: help's texts
// for the language server, and the unit tests.
#pragma once

#include <cstdio>
#include <string>
#include <unistd.h>

// Runs fn with file descriptor 1 sent to a temporary file and returns the
// bytes written.
template <typename Fn> std::string CaptureStdout(Fn fn) {
  fflush(stdout);
  FILE *tmp = tmpfile();
  if (tmp == nullptr) return "(no temporary file)";
  int saved = dup(1);
  dup2(fileno(tmp), 1);
  fn();
  fflush(stdout);
  dup2(saved, 1);
  close(saved);
  std::string out;
  rewind(tmp);
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, tmp)) > 0;)
    out.append(buf, n);
  fclose(tmp);
  return out;
}
