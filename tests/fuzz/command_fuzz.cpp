// Whole command lines through the interpreter. Each line of the input runs
// as typed at the prompt, twice: the first run reads what the line needs
// (names make nodes that stay), the second must give back every cell it
// takes. The first byte chooses the memory: bit 0 clear, the normal budget;
// set, only data[0] / 2 free list and string cells and no new page, so that
// the stores run out somewhere in the line.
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

// ed, del and dir start programs and change files, which would make one
// input depend on the ones before it.
bool StartsProgram(const std::string &line) {
  size_t start = line.find_first_not_of(" \t");
  if (start == std::string::npos) return false;
  for (const char *word : {"ed", "del", "dir"})
    if (line.compare(start, strlen(word), word) == 0) return true;
  return false;
}

// An endless loop is broken as by the break key, after 0.2 s of work.
void ArmTimer(bool on) {
  itimerval timer{};
  timer.it_value.tv_usec = on ? 200000 : 0;
  setitimer(ITIMER_VIRTUAL, &timer, nullptr);
}

void RunOnce(const std::string &line, int starve) {
  kfptest::Starved s;
  if (starve >= 0) s = kfptest::Starve(starve, starve);
  ArmTimer(true);
  RunCommandLine((line + "\n").c_str());
  ArmTimer(false);
  kfptest::Feed(&s);
}

struct Input {
  const uint8_t *data;
  size_t size;
};

void RunLines(void *arg) {
  const Input *in = (const Input *)arg;
  int starve = (in->data[0] & 1) ? in->data[0] / 2 : -1;
  std::string text((const char *)in->data + 1, in->size - 1);
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, std::min(end - start, LINE_MAX));
    start = end + 1;
    if (line.find('\0') != std::string::npos || StartsProgram(line)) continue;
    RunOnce(line, starve);
    StoreCounts before = CurrentCounts();
    RunOnce(line, starve);
    fuzz::ExpectCounts(before, line.c_str());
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
