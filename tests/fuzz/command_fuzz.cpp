// Whole command lines through the interpreter. Each line of the input runs
// as typed at the prompt; a first run reads what the line needs (names make
// nodes that stay), and every later run must give back every cell it takes.
// The first byte chooses the memory: bit 0 clear, the normal budget, one
// more run; set, runs with the stores starved to 0, 1, 2, ... free list and
// string cells and no new page, until the line runs through, so that the
// stores run out at each allocation in turn.
#include <csignal>
#include <cstring>
#include <string>
#include <sys/time.h>

#include "session.h"
#include "shell/shell.h"
#include "starve.h"

namespace {

// The lines a prompt could hold: at most 249 characters.
constexpr size_t LINE_MAX = SOURCE_BUF - 1 - 5 - 1;

// ed, del and dir start programs and change files, and DEF writes them,
// which would make one input depend on the ones before it.
bool StartsProgram(const std::string &line) {
  size_t start = line.find_first_not_of(" \t");
  if (start == std::string::npos) return false;
  for (const char *word : {"ed", "del", "dir", "DEF"})
    if (line.compare(start, strlen(word), word) == 0) return true;
  return false;
}

// An endless loop is broken as by the break key, after 0.2 s of work.
void ArmTimer(bool on) {
  itimerval timer{};
  timer.it_value.tv_usec = on ? 200000 : 0;
  setitimer(ITIMER_VIRTUAL, &timer, nullptr);
}

// True when the stores ran out during the run.
bool RunOnce(const std::string &line, int starve) {
  kfptest::Starved s;
  if (starve >= 0) s = kfptest::Starve(starve, starve);
  ArmTimer(true);
  RunCommandLine((line + "\n").c_str());
  ArmTimer(false);
  kfptest::Feed(&s);
  return SysFault == FAULT_LIST || SysFault == FAULT_STRING || SysFault == FAULT_NODE;
}

struct Input {
  const uint8_t *data;
  size_t size;
};

void RunLines(void *arg) {
  const Input *in = (const Input *)arg;
  bool starved = in->data[0] & 1;
  std::string text((const char *)in->data + 1, in->size - 1);
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, std::min(end - start, LINE_MAX));
    start = end + 1;
    if (line.find('\0') != std::string::npos || StartsProgram(line)) continue;
    RunOnce(line, -1);
    for (int cells = starved ? 0 : -1; cells <= 4096; cells += 1 + cells / 16) {
      StoreCounts before = CurrentCounts();
      bool ran_out = RunOnce(line, cells);
      fuzz::ExpectCounts(before, line.c_str());
      if (!ran_out || cells < 0) break;
    }
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::StartSession();
  static bool armed = false;
  if (!armed) {
    signal(SIGVTALRM, BreakHandler);
    armed = true;
  }
  if (size == 0) return 0;
  Input in{data, size};
  fuzz::RunOnLargeStack(RunLines, &in);
  return 0;
}
