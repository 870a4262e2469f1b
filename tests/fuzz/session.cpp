#include "session.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "drive.h"
#include "names/names.h"
#include "shell/shell.h"

namespace fuzz {
namespace {

// No definition calls itself, so that the depth of an evaluation stays
// bounded by the length of the input. The start module's imports are
// completed at start-up with every primitive.
const kfptest::FixtureFile Files[] = {
    {"work/%IMPORT", "FROM /lib IMPORT twice;\n"},
    {"work/swap", "DEF swap AS {[a,b] := id} [b,a];\n"},
    {"work/rot", "DEF rot AS {[a,r] := [1, tl]} {[b,c] := r} [b,c,a];\n"},
    {"work/sum", "DEF sum AS IF null THEN #0 ELSE INSERT + END END;\n"},
    {"work/bad", "DEF bad AS EACH id;\n"},
    {"lib/%IMPORT", "FROM /sys IMPORT id;\n"},
    {"lib/twice", "DEF twice AS [id, id];\n"},
};

std::string Drive;
char *Stack = nullptr;
constexpr size_t STACK_SIZE = size_t(1) << 30;

[[noreturn]] void Fail(const char *what) {
  fprintf(stderr, "fuzz session: %s\n", what);
  abort();
}

// The start module imports every primitive and form by its bare name, as
// the modules of the cases do, so that the lines of the seeds find the
// names they use.
void ImportPrimitives() {
  struct Module {
    const char *path;
    NodePtr node;
  };
  const Module modules[] = {
      {"/sys", SysModule}, {"/math/arith", ArithModule}, {"/math/logic", LogicModule}};
  std::string text;
  for (const Module &m : modules) {
    std::string names;
    for (NodePtr c = m.node->children; c != nullptr; c = c->next)
      if (c->type == DEFINITION && c->def.tag == CODE)
        names += (names.empty() ? "" : ",\n  ") + StrText(c->name);
    text += std::string("FROM ") + m.path + " IMPORT " + names + ";\n";
  }
  std::string path = Drive + "/work/%IMPORT";
  FILE *f = fopen(path.c_str(), "a");
  if (f == nullptr || fputs(text.c_str(), f) < 0 || fclose(f) != 0) Fail("cannot write %IMPORT");
  ClearModule(CurrentModule);
  LoadImports(CurrentModule);
}

void Redirect(int fd, const char *path, int flags) {
  int opened = open(path, flags);
  if (opened < 0 || dup2(opened, fd) < 0) Fail("cannot redirect a standard stream");
  close(opened);
}

} // namespace

void StartSession() {
  if (!Drive.empty()) return;
  Drive = kfptest::MakeDrive("kfp-fuzz", Files);
  if (Drive.empty()) Fail("cannot make the drive");
  std::string work = Drive + "/work";
  if (setenv("KFPROOT", Drive.c_str(), 1) != 0 || chdir(work.c_str()) != 0) Fail("no drive");
  // The editor and the lister are harmless programs; the memory budget is
  // small enough that a growing structure runs out in a moment.
  setenv("EDITOR", "true", 1);
  setenv("KFPDIR", "true", 1);
  setenv("KFPMEM", "16M", 1);
  Redirect(0, "/dev/null", O_RDONLY);
  Redirect(1, "/dev/null", O_WRONLY);
  void *stack = mmap(nullptr, STACK_SIZE, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) Fail("no stack");
  Stack = (char *)stack;
  InitStackGuard(Stack);
  if (!Init()) Fail("start-up failed");
  ImportPrimitives();
  // Every definition is read now, so that no later input reads one first
  // and the counts stay comparable from one input to the next.
  RunCommandLine("show <1,2> : [swap, rot, sum, twice]\n");
}

FILE *OpenBytes(const uint8_t *data, size_t size) {
  if (size == 0) return nullptr;
  return fmemopen(const_cast<uint8_t *>(data), size, "r");
}

struct Job {
  void (*fn)(void *);
  void *arg;
};

static void *RunJob(void *p) {
  Job *job = (Job *)p;
  job->fn(job->arg);
  return nullptr;
}

void RunOnLargeStack(void (*fn)(void *), void *arg) {
  Job job{fn, arg};
  pthread_attr_t attr;
  pthread_t thread;
  if (pthread_attr_init(&attr) != 0 || pthread_attr_setstack(&attr, Stack, STACK_SIZE) != 0 ||
      pthread_create(&thread, &attr, RunJob, &job) != 0)
    Fail("cannot start the evaluation thread");
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

void ExpectCounts(const StoreCounts &expected, const char *what) {
  StoreCounts now = CurrentCounts();
  if (now.list_cells == expected.list_cells && now.str_cells == expected.str_cells &&
      now.node_cells == expected.node_cells)
    return;
  fprintf(stderr, "%s: cells in use changed: list %+lld, string %+lld, node %+lld\n", what,
          (long long)(now.list_cells - expected.list_cells),
          (long long)(now.str_cells - expected.str_cells),
          (long long)(now.node_cells - expected.node_cells));
  abort();
}

} // namespace fuzz
