// Test helpers: building objects by hand and reading cells back.
#pragma once

#include <string>
#include <vector>

#include "store/store.h"

namespace kfptest {

inline Object IntObject(int32_t v) {
  Object o{};
  o.tag = INT;
  o.i = v;
  return o;
}

// The object takes over the list's reference.
inline Object ListObject(ListPtr list) {
  Object o{};
  o.tag = LIST;
  o.list = list;
  return o;
}

inline Object StringObject(const char *text) {
  Object o{};
  o.tag = STRING;
  o.str = MakeStr(text);
  return o;
}

// The characters of a string.
inline std::string Text(StrPtr s) {
  std::string out;
  char buf[256];
  StrCursor cur;
  OpenStr(&cur, &s);
  while (ReadStrChunk(&cur, buf, sizeof buf))
    out += buf;
  return out;
}

// The cells of a chain, list or string, in order.
template <typename Cell> std::vector<Cell *> Cells(Cell *chain) {
  std::vector<Cell *> out;
  for (; chain != nullptr; chain = chain->next)
    out.push_back(chain);
  return out;
}

} // namespace kfptest
