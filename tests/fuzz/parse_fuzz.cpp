// The parsers of function expressions, definition files and import files.
// The first byte chooses the parser; the rest is the text, read as a file.
// Parsing the same text again gives back every cell it takes (the first
// parse makes the nodes of the names it meets, which stay).
#include <cstring>
#include <string>

#include "lang/lang.h"
#include "names/names.h"
#include "session.h"

namespace {

struct Input {
  int parser;
  const uint8_t *data;
  size_t size;
};

NodePtr ScratchModule = nullptr;

// The name a definition file is read under: the word after DEF, as the
// file would be named after it.
StrPtr DefinitionName(const uint8_t *data, size_t size) {
  const char *text = (const char *)data;
  const char *end = text + size;
  while (text < end && (*text == ' ' || *text == '\n' || *text == '\t'))
    text++;
  std::string name = "f";
  if (end - text > 4 && strncmp(text, "DEF", 3) == 0) {
    const char *p = text + 3;
    while (p < end && *p == ' ')
      p++;
    const char *start = p;
    while (p < end && (IsLetter(*p) || IsDigit(*p)) && p - start < 8)
      p++;
    if (p > start) name.assign(start, p);
  }
  return MakeStr(name.c_str());
}

void Parse(void *arg) {
  const Input *in = (const Input *)arg;
  FILE *f = fuzz::OpenBytes(in->data, in->size);
  if (f == nullptr) return;
  InputSource src{};
  Object result{};
  switch (in->parser) {
  case 0:
    InitSource(&src, CurrentModule, f, 0);
    InComp(&src, &result, nullptr);
    break;
  case 1: {
    InitSource(&src, CurrentModule, f, 0);
    StrPtr name = DefinitionName(in->data, in->size);
    InDef(&src, name, &result);
    DropStr(name);
    break;
  }
  default:
    InitSource(&src, ScratchModule, f, 0);
    ReadImports(&src, ScratchModule);
    ClearModule(ScratchModule);
    break;
  }
  ResetTag(&result, BOTTOM);
  fclose(f);
  SysFault = 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::StartSession();
  if (ScratchModule == nullptr) {
    StrPtr name = MakeStr("scratch");
    ScratchModule = FindOrAddChild(Root, name);
    DropStr(name);
    InitModule(ScratchModule);
  }
  if (size == 0) return 0;
  Input in{data[0] % 3, data + 1, size - 1};
  fuzz::RunOnLargeStack(Parse, &in);
  StoreCounts before = CurrentCounts();
  fuzz::RunOnLargeStack(Parse, &in);
  fuzz::ExpectCounts(before, "parsing the input again");
  return 0;
}
