// The report stream: where error reports and trace lines are written.
#include <cstdarg>

#include "store/store.h"

bool BatchRun = false;
char ReportLabel[REPORT_LABEL_MAX] = "";
bool CommandFailed = false;
static int OpenReports = 0; // a report printed inside another is part of it

// The printers write to standard output. In a batch run standard output is
// lent to the error stream while a report is written, so that every printer
// serves both streams unchanged.
void (*OutputKindHook)(OutputKind kind) = nullptr;
OutputKind CurrentOutputKind = OUT_RESULT;

OutputKindScope::OutputKindScope(OutputKind kind) : saved(CurrentOutputKind) {
  if (OutputKindHook != nullptr) OutputKindHook(kind);
}

OutputKindScope::~OutputKindScope() {
  if (OutputKindHook != nullptr) OutputKindHook(saved);
}

ReportScope::ReportScope(bool failure, bool newline) : kind(failure ? OUT_REPORT : OUT_TRACE) {
  if (failure) CommandFailed = true;
  if (!BatchRun) {
    if (newline) putchar('\n');
    return;
  }
  if (OpenReports++ > 0) return;
  fflush(stdout);
  lent = LendOutputToErrors();
  fputs(ReportLabel, stdout);
}

ReportScope::~ReportScope() {
  if (BatchRun && --OpenReports > 0) return;
  if (!lent) return;
  fflush(stdout);
  ReturnOutput();
}

void ReportPrintf(const char *format, ...) {
  ReportScope scope;
  va_list args;
  va_start(args, format);
  vprintf(format, args);
  va_end(args);
}

void ErrPrintf(const char *format, ...) {
  OutputKindScope kind(OUT_REPORT);
  fflush(stdout);
  CommandFailed = true;
  if (BatchRun) fputs(ReportLabel, stderr);
  va_list args;
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
  fflush(stderr);
}
