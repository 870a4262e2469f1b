// The handler table: a primitive registered after the table is full gets no
// handler of its own, and applying it reports instead of calling through a
// row past the table.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <utility>

#include "interp.h"
#include "names/names.h"
#include "prims/prims.h"

namespace {

using namespace kfptest;

// More distinct handlers than the table has rows; each gives its own number.
constexpr int HANDLERS = 200;

template <int N> void Numbered(Object *x, int16_t) {
  ResetTag(x, INT);
  x->i = N;
}

template <int... N> void RegisterAll(std::integer_sequence<int, N...>) {
  (RegisterPrimitive(Numbered<N>, ("h" + std::to_string(N)).c_str(), SysModule, 0), ...);
}

// Every name either runs its own handler or is refused, and the table did
// fill up: 0, else 1.
int FillAndApply() {
  RegisterAll(std::make_integer_sequence<int, HANDLERS>());
  int own = 0, refused = 0;
  for (int k = 0; k < HANDLERS; k++) {
    std::string name = "/sys/h" + std::to_string(k);
    std::string out = RunLine("show 0 : " + name);
    if (out == std::to_string(k) + "\n\n")
      own++;
    else if (out.find(name + ": Invalid function/form definition") != std::string::npos)
      refused++;
  }
  return own + refused == HANDLERS && refused > 0 && own > 0 ? 0 : 1;
}

// The table keeps its rows for the rest of the process, so the filling runs
// in a child of its own, which ends without the exit handlers: they would
// remove the drive that the parent's tests still use.
TEST(CodeTable, AHandlerBeyondTheTableIsReportedWhenApplied) {
  ASSERT_TRUE(StartInterpreter());
  EXPECT_EXIT(_exit(FillAndApply()), ::testing::ExitedWithCode(0), "");
}

} // namespace
