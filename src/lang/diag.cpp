// The reporters: every error the interpreter prints passes through one of
// them, and none of them stops the interpreter.
#include <cstring>

#include "eval/eval.h"
#include "lang/lang.h"
#include "names/names.h"

bool ShouldReport(const Object *arg) { return arg->tag != BOTTOM && StopFlag == 0; }

// The end of every run-time report: the message, then the argument that
// failed.
static void ReportArgument(const char *message, Object *arg) {
  printf(": %s\n", message);
  PrintObject(arg);
  putchar('\n');
}

void FunError(const char *message, Object *arg) {
  if (ShouldReport(arg)) {
    ReportScope report(true, true);
    PrintNodePath(CurrentFun);
    ReportArgument(message, arg);
  }
  ResetTag(arg, BOTTOM);
}

void FormError(Object *arg, const char *message, int row, ListPtr params) {
  if (ShouldReport(arg)) {
    ReportScope report;
    PrintForm(FormTable[row].node, params, TraceDepth);
    ReportArgument(message, arg);
  }
  ResetTag(arg, BOTTOM);
}

// Once a store has run out, its message is the command's only report: what
// fails after it (a path left unresolved, a token left unread) fails for that
// reason alone.
static bool StoreExhausted() { return SysFault >= FAULT_LIST; }

void DefError(NodePtr origin, const Object *obj, const char *message) {
  if (StoreExhausted()) return;
  ReportScope report;
  PrintObject(obj);
  if (origin != nullptr) {
    fputs(" (from ", stdout);
    PrintNodePath(origin);
    putchar(')');
  }
  printf(": %s\n", message);
}

void InternalError(const char *message) {
  ErrPrintf("\nINTERNAL ERROR (%s)\n", message);
  SysFault = FAULT_INTERNAL;
}

ParseWatch *Watch = nullptr;

bool InputError(InputSource *src, const char *message) {
  if (StoreExhausted()) return false;
  if (src->comments > 0) message = "open comment";
  if (Watch != nullptr) {
    Watch->error(Watch->ctx, src, message);
    src->comments = 0;
    return false;
  }
  bool show_again = src->more != nullptr && LabelCommandLine(src);
  ReportScope report;
  fputs("Input error", stdout);
  if (src->line >= 0) {
    fputs(" in ", stdout);
    PrintNodePath(src->origin);
    putchar('/');
    if (src->name != nullptr)
      PrintStr(src->name);
    else
      fputs("%IMPORT", stdout);
    printf(" on line %d:", src->line);
  }
  putchar('\n');
  // A line typed at the prompt is on the screen already; others are shown.
  if (src->line >= 0 || BatchRun || show_again) {
    fputs(src->buf, stdout);
    size_t len = strlen(src->buf);
    if (len == 0 || src->buf[len - 1] != '\n') putchar('\n');
  }
  for (const char *p = src->buf; p < src->pos; p++)
    putchar(IsWhite((unsigned char)*p) ? *p : ' ');
  printf("^\n%s\n", message);
  src->comments = 0;
  return false;
}
