// The object reader and the printer. Every object read from the input is
// printed; for an object that can be written at all (no function or node
// in it, no string holding both quote characters or a newline, which ends
// the line a quote must close on) the printed text, read
// and printed again, stays as it is from then on. (Only from then on: a
// FLOAT prints with six digits, so 100000000.5 prints as 1e+08, which
// reads back as the INT 100000000.) The text must fit in one line as the
// reader takes it, 254 characters, or a token would be cut in two. Reading
// and releasing give back every cell.
#include <cstdlib>
#include <cstring>
#include <string>

#include "session.h"

namespace {

bool WritableStr(StrPtr s) {
  char buf[256];
  StrCursor cur;
  OpenStr(&cur, &s);
  bool dquote = false, squote = false, newline = false;
  while (ReadStrChunk(&cur, buf, sizeof buf)) {
    dquote = dquote || strchr(buf, '"') != nullptr;
    squote = squote || strchr(buf, '\'') != nullptr;
    newline = newline || strchr(buf, '\n') != nullptr;
  }
  return !(dquote && squote) && !newline;
}

bool Writable(const Object &o) {
  switch (o.tag) {
  case NODE:
  case CODE: return false;
  case STRING: return WritableStr(o.str);
  case LIST:
    for (ListPtr c = o.list; c != nullptr; c = c->next)
      if (!Writable(c->val)) return false;
    return true;
  default: return true;
  }
}

std::string Printed(const Object &o) {
  char *buf = nullptr;
  size_t len = 0;
  FILE *saved = stdout;
  stdout = open_memstream(&buf, &len);
  PrintObject(&o);
  fclose(stdout);
  stdout = saved;
  std::string text(buf, len);
  free(buf);
  return text;
}

// The first object of the text, printed; "" when none could be read.
std::string Reprinted(const std::string &text) {
  FILE *f = fuzz::OpenBytes((const uint8_t *)text.data(), text.size());
  if (f == nullptr) return "";
  InputSource src{};
  InitSource(&src, CurrentModule, f, 0);
  Object o{};
  std::string out = ReadObject(&src, &o) ? Printed(o) : "";
  ResetTag(&o, BOTTOM);
  fclose(f);
  return out;
}

struct Input {
  const uint8_t *data;
  size_t size;
};

void ReadAll(void *arg) {
  const Input *in = (const Input *)arg;
  FILE *f = fuzz::OpenBytes(in->data, in->size);
  if (f == nullptr) return;
  InputSource src{};
  InitSource(&src, CurrentModule, f, 0);
  while (!AtEnd(&src) && SysFault == 0) {
    Object o{};
    if (!ReadObject(&src, &o)) {
      ResetTag(&o, BOTTOM);
      break;
    }
    std::string text = Printed(o);
    bool writable = Writable(o);
    ResetTag(&o, BOTTOM);
    MatchKeyword(&src, ",");
    if (!writable || text.size() > SOURCE_BUF - 2) continue;
    std::string once = Reprinted(text), twice = Reprinted(once);
    if (twice != once) {
      fprintf(stderr, "printed as %s, then as %s, then as %s\n", text.c_str(), once.c_str(),
              twice.c_str());
      abort();
    }
  }
  fclose(f);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::StartSession();
  Input in{data, size};
  fuzz::RunOnLargeStack(ReadAll, &in);
  StoreCounts before = CurrentCounts();
  fuzz::RunOnLargeStack(ReadAll, &in);
  fuzz::ExpectCounts(before, "reading the input again");
  SysFault = 0;
  return 0;
}
