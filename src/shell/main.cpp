// Program entry: the interpreter runs on a thread of its own with a large
// stack, so that deep recursion in user definitions has room; the main
// thread only waits for it.
#include <csignal>
#include <pthread.h>
#include <sys/mman.h>

#include "shell/shell.h"

static constexpr size_t STACK_SIZE = size_t(1) << 30;

struct Run {
  int argc;
  char **argv;
  int status;
};

// The break key, window resizes and returns from a stop are blocked in the
// main thread and open only on the interpreter's. Their handlers then run on
// the thread that reads and evaluates, before its read returns: a break just
// before the end of a line counts for the line's command, and the line
// editor's wait for a key ends. Run on the waiting main thread, a break could
// come after the command.
static void MaskSignals(int how) {
  sigset_t signals;
  sigemptyset(&signals);
  for (int sig : {SIGINT, SIGWINCH, SIGCONT})
    sigaddset(&signals, sig);
  pthread_sigmask(how, &signals, nullptr);
}

static void *Interpreter(void *arg) {
  MaskSignals(SIG_UNBLOCK);
  Run *run = (Run *)arg;
  run->status = RunInterpreter(run->argc, run->argv);
  return nullptr;
}

int main(int argc, char **argv) {
  Run run{argc, argv, 1};
  void *stack = mmap(nullptr, STACK_SIZE, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
  pthread_attr_t attr;
  pthread_t thread;
  if (stack != MAP_FAILED) InitStackGuard((char *)stack);
  MaskSignals(SIG_BLOCK); // inherited by the interpreter thread until it opens them
  if (stack == MAP_FAILED || pthread_attr_init(&attr) != 0 ||
      pthread_attr_setstack(&attr, stack, STACK_SIZE) != 0 ||
      pthread_create(&thread, &attr, Interpreter, &run) != 0) {
    fputs("kfp: cannot make the evaluation stack\n", stderr);
    return 1;
  }
  pthread_join(thread, nullptr);
  fflush(stdout);
  return run.status;
}
