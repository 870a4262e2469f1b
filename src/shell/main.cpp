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

static void *Interpreter(void *arg) {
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
  if (stack == MAP_FAILED || pthread_attr_init(&attr) != 0 ||
      pthread_attr_setstack(&attr, stack, STACK_SIZE) != 0 ||
      pthread_create(&thread, &attr, Interpreter, &run) != 0) {
    fputs("kfp: cannot make the evaluation stack\n", stderr);
    return 1;
  }
  // The break key is taken on the interpreter's thread alone: a break
  // handled here would reach the flag only once this thread runs, after
  // the interpreter may have read the next line and cleared the flag.
  sigset_t interrupt;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  pthread_sigmask(SIG_BLOCK, &interrupt, nullptr);
  pthread_join(thread, nullptr);
  fflush(stdout);
  return run.status;
}
