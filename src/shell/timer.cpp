// The timer: while it is on, each show command ends with a line giving its
// wall time, its applications and the most list cells in use during it.
#include "eval/eval.h"
#include "shell/shell.h"

static bool TimerOn = false;
static TimerMark Started;

// Digits grouped by threes with commas, as in 1,048,576.
static const char *Grouped(uint64_t n, char *buf, size_t size) {
  char digits[24];
  int len = snprintf(digits, sizeof digits, "%llu", (unsigned long long)n);
  size_t out = 0;
  for (int k = 0; k < len && out + 2 < size; k++) {
    if (k > 0 && (len - k) % 3 == 0) buf[out++] = ',';
    buf[out++] = digits[k];
  }
  buf[out] = '\0';
  return buf;
}

// The one place that writes the timer's line. It goes where trace lines go:
// standard output at the prompt, the error stream in a batch run, and like
// them it fails no command.
static void PrintTimes(double seconds, uint64_t applications, int64_t cells) {
  char apps[32];
  char peak[32];
  ReportScope scope(false);
  printf("time: %.3f s, %s application%s, %s list cell%s at most\n", seconds,
         Grouped(applications, apps, sizeof apps), applications == 1 ? "" : "s",
         Grouped(uint64_t(cells), peak, sizeof peak), cells == 1 ? "" : "s");
}

TimerMark MarkTimer() {
  TimerMark mark;
  clock_gettime(CLOCK_MONOTONIC, &mark.start);
  mark.applications = ApplyCount;
  ListCellsPeak = ListCellsInUse;
  return mark;
}

TimerFigures ReadTimer(const TimerMark &mark) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  double seconds =
      double(now.tv_sec - mark.start.tv_sec) + double(now.tv_nsec - mark.start.tv_nsec) * 1e-9;
  return {seconds, ApplyCount - mark.applications, ListCellsPeak};
}

void StartTimer() {
  if (TimerOn) Started = MarkTimer();
}

void StopTimer() {
  if (!TimerOn) return;
  TimerFigures figures = ReadTimer(Started);
  PrintTimes(figures.seconds, figures.applications, figures.cells);
}

void TimerCmd(InputSource *src) {
  if (AtEnd(src)) {
    printf("timer is %s\n", TimerOn ? "on" : "off");
    return;
  }
  bool on = MatchKeyword(src, "on");
  if ((!on && !MatchKeyword(src, "off")) || !AtEnd(src)) {
    ReportPrintf("timer [on|off]\n");
    return;
  }
  TimerOn = on;
}
