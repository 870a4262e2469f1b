#include "interp.h"

#include <cstdio>
#include <cstdlib>
#include <stdio_ext.h>
#include <string>
#include <unistd.h>

#include "capture.h"
#include "drive.h"
#include "shell/shell.h"

namespace kfptest {
namespace {

// The start module work/: the primitives the tests use, two recursive
// definitions (badsum fails at the bottom of its recursion: the empty
// sequence gives a string, which + rejects), two pattern definitions (one
// nested), a quicksort whose filters run in one pass, and a file with a
// syntax error (EACH without its END); and five recursions without end,
// through EACH, FILTER, INSERT, a pattern definition and apply.
const FixtureFile Files[] = {
    {"work/%IMPORT", "FROM /sys IMPORT id, length, reverse, tl, tlr, iota, apndl, apndr, cat,\n"
                     "  distl, distr, trans, assoc, pick, dropl, takel, repeat, explode, implode,\n"
                     "  apply, def;\n"
                     "FROM /math/arith IMPORT +, -;\n"
                     "FROM /math/logic IMPORT null, =, >;\n"},
    {"work/len", "DEF len AS IF null THEN #0 ELSE [#1, tl | len] | + END;\n"},
    {"work/badsum", "DEF badsum AS IF null THEN #x ELSE [1, tl | badsum] | + END;\n"},
    {"work/swap", "DEF swap AS {[a,b] := id} [b,a];\n"},
    {"work/rot", "DEF rot AS {[a,r] := [1, tl]} {[b,c] := r} [b,c,a];\n"},
    {"work/bad", "DEF bad AS EACH id;\n"},
    {"work/dpeach", "DEF dpeach AS [id] | EACH dpeach END;\n"},
    {"work/dpfilt", "DEF dpfilt AS [id] | FILTER dpfilt | null END;\n"},
    {"work/dpins", "DEF dpins AS [id, id, id] | INSERT 1 | dpins END;\n"},
    {"work/dppat", "DEF dppat AS {x := id} x | dppat;\n"},
    {"work/dpapp", "DEF dpapp AS [id, #<work,dpapp>] | apply;\n"},
    {"work/qs", "DEF qs AS IF null THEN id ELSE [[1, tl] | distl | FILTER > END | EACH 2 END | qs,\n"
                "  [1], [1, tl] | distl | FILTER [2, 1] | > END | EACH 2 END | qs] | cat END;\n"},
};

int StartState = 0; // 0 not tried, 1 running, -1 failed

// Runs `body` with standard input reading `input` and standard output going
// to a temporary file, and returns what was written to standard output.
template <typename Body> std::string Captured(const std::string &input, Body body) {
  FILE *in = tmpfile();
  if (in == nullptr) return "(no temporary file for the input)";
  fputs(input.c_str(), in);
  fflush(in);
  rewind(in);
  int saved_in = dup(0);
  dup2(fileno(in), 0);
  __fpurge(stdin);
  clearerr(stdin);
  std::string text = CaptureStdout(body);
  dup2(saved_in, 0);
  close(saved_in);
  __fpurge(stdin);
  clearerr(stdin);
  fclose(in);
  return text;
}

} // namespace

bool StartInterpreter() {
  if (StartState != 0) return StartState > 0;
  StartState = -1;
  std::string drive = MakeDrive("kfp-unit", Files);
  if (drive.empty()) return false;
  std::string work = drive + "/work";
  if (setenv("KFPROOT", drive.c_str(), 1) != 0 || chdir(work.c_str()) != 0) return false;
  bool ok = false;
  std::string printed = Captured("", [&] { ok = Init(); });
  if (!ok || !printed.empty()) {
    fprintf(stderr, "start-up failed; it printed: %s\n", printed.c_str());
    return false;
  }
  StartState = 1;
  return true;
}

std::string RunLine(const std::string &line) { return RunLineWithInput(line, ""); }

std::string RunLineWithInput(const std::string &line, const std::string &input) {
  std::string typed = line + "\n";
  return Captured(input, [&] { RunCommandLine(typed.c_str()); });
}

} // namespace kfptest
