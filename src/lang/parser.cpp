// The form parser: function expressions and definition files.
#include <cstring>

#include "eval/eval.h"
#include "lang/lang.h"
#include "names/names.h"

// The first characters of the form keywords, tried before names.
static const char FORM_STARTS[] = "IEW#[F@{";

// Appends a BOTTOM cell at *tail; false on exhaustion.
static bool AppendCell(ListPtr *tail) {
  AllocCells(tail, 1);
  if (SysFault) return false;
  (*tail)->val.refs = 0;
  (*tail)->val.tag = BOTTOM;
  return true;
}

// Takes over params whatever ok says: on success they follow the node's cell in result, otherwise
// they are dropped here. Callers can therefore pass their own success flag and return the answer
// without any clean-up.
bool MakeForm(bool ok, NodePtr node, ListPtr params, Object *result) {
  AllocCells(&params, 1);
  if (SysFault || !ok) {
    DropList(params);
    return false;
  }
  params->val.refs = 0;
  params->val.tag = NODE;
  params->val.node = CopyNPtr(node);
  ResetTag(result, LIST);
  result->list = params;
  return true;
}

// A lone function is handed on as it is; only a "|" after it makes a compose form. So "f | g | h"
// becomes one flat list: the compose node, then f, g and h in reading order.
bool InComp(InputSource *src, Object *result, ListPtr env) {
  Object first{};
  if (!InSimple(src, &first, env)) {
    ResetTag(&first, BOTTOM);
    return false;
  }
  SkipBlanks(src);
  if (!MatchKeyword(src, "|")) {
    // No match may also mean that a store ran out, which must not pass for the end of the
    // composition.
    if (SysFault) {
      ResetTag(&first, BOTTOM);
      return false;
    }
    MoveObject(result, &first);
    return true;
  }
  ListPtr list = nullptr;
  if (!AppendCell(&list)) {
    ResetTag(&first, BOTTOM);
    return false;
  }
  MoveObject(&list->val, &first);
  ListPtr *tail = &list->next;
  bool ok;
  do {
    // Only the first function gets env. The later ones are applied to the result of the one
    // before, not to the argument the pattern's names refer to.
    ok = AppendCell(tail) && InSimple(src, &(*tail)->val, nullptr);
    if (*tail != nullptr) tail = &(*tail)->next;
    SkipBlanks(src);
  } while (ok && MatchKeyword(src, "|"));
  return MakeForm(ok, FormTable[ROW_COMPOSE].node, list, result);
}

bool InSimple(InputSource *src, Object *result, ListPtr env) {
  CheckStack(); // a definition file may nest forms without bound
  SkipBlanks(src);
  if (MatchKeyword(src, "!")) return ReadObject(src, result);
  // strchr also finds the terminating zero of FORM_STARTS, so the end of the buffer has to be
  // ruled out first.
  if (*src->pos != '\0' && strchr(FORM_STARTS, *src->pos) != nullptr) {
    for (int row = 0; row < FORM_ROWS; row++) {
      const char *keyword = FormTable[row].keyword;
      // Rows with an empty keyword are not introduced by a word and are passed over here.
      if (*keyword != '\0' && MatchKeyword(src, keyword)) return InForm(src, result, row, env);
    }
  }
  if (IsDigit(*src->pos)) return InSelector(src, result);
  if (!InNode(src, result, env)) return false;
  // A path with no names in it reads as the empty list, which cannot be applied.
  if (result->tag == LIST && result->list == nullptr) return InputError(src, "'/' not a function");
  return true;
}

// Reads one function into a new cell and then the keyword that must follow. The tail moves on only
// on success; after a failure the cell is still linked in the list, so MakeForm drops it with the
// rest.
bool InPart(InputSource *src, ListPtr **tail, const char *keyword, int row, ListPtr env) {
  if (!AppendCell(*tail)) return false;
  ListPtr cell = **tail;
  if (!InComp(src, &cell->val, env)) return false;
  // With no keyword to expect, the caller checks what follows; here it is only refused that a
  // letter directly follows a part that ended in a letter.
  bool matched = *keyword != '\0'
                     ? MatchKeyword(src, keyword)
                     : !(src->pos > src->buf && IsLetter(src->pos[-1]) && IsLetter(*src->pos));
  if (matched) {
    *tail = &cell->next;
    return true;
  }
  char message[64];
  snprintf(message, sizeof message, "'%s' part of '%s' expected", keyword, FormTable[row].templ);
  return InputError(src, message);
}

// The pattern definition: "{" pattern ":=" f "}" g. The pattern's
// variables are in scope in g only.
static bool InXdef(InputSource *src, ListPtr **tail, ListPtr env) {
  // InLHS pushes its variables in front of env through inner, so env itself stays as it was for f.
  ListPtr inner = env;
  bool ok = AppendCell(*tail) && InLHS(src, &(**tail)->val, &inner);
  if (**tail != nullptr) *tail = &(**tail)->next;
  if (ok && !MatchKeyword(src, ":=")) ok = InputError(src, "':=' expected");
  if (ok) ok = InPart(src, tail, "}", ROW_XDEF, env);
  if (ok) ok = AppendCell(*tail) && InSimple(src, &(**tail)->val, inner);
  // Release the cells the pattern pushed in front of the outer names.
  while (inner != env) {
    // Each cell is unlinked before it is dropped, or the drop would run on into the outer names.
    // This loop runs after a failure too.
    ListPtr cell = inner;
    inner = inner->next;
    cell->next = nullptr;
    DropList(cell);
  }
  return ok;
}

// The form's keyword has been read already. Each case appends its parameters at tail and leaves
// its success in ok, and MakeForm wraps or drops them.
bool InForm(InputSource *src, Object *result, int row, ListPtr env) {
  ListPtr params = nullptr;
  ListPtr *tail = &params;
  bool ok = true;
  switch (row) {
  case ROW_CONSTANT:
    ok = AppendCell(tail) && ReadObject(src, &(*tail)->val);
    // A constant that reads as bottom is kept as a form without parameters.
    if (ok && params->val.tag == BOTTOM) {
      DropList(params);
      params = nullptr;
    }
    break;
  case ROW_CONSTRUCT:
    // "[]" is a construct with no parameters.
    if (MatchKeyword(src, "]")) break;
    do
      ok = InPart(src, &tail, "", row, env);
    while (ok && MatchKeyword(src, ","));
    if (ok && !MatchKeyword(src, "]")) ok = InputError(src, "']' or ',' expected");
    break;
  case ROW_EACH:
  case ROW_FILTER:
  // The function is applied to elements or partial results, not to the form's own argument, so no
  // pattern names are passed in.
  case ROW_INSERT: ok = InPart(src, &tail, "END", row, nullptr); break;
  case ROW_IF:
    ok = InPart(src, &tail, "THEN", row, env) && InPart(src, &tail, "", row, env);
    if (!ok) break;
    // ELSIF nests a whole IF form in the else position, and that inner form reads the END. "IF p
    // THEN f ELSIF q THEN g ELSE h END" thus has one END and the parameters p, f and the form of
    // q, g, h.
    if (MatchKeyword(src, "ELSIF"))
      ok = AppendCell(tail) && InForm(src, &(*tail)->val, ROW_IF, env);
    else if (MatchKeyword(src, "ELSE"))
      ok = InPart(src, &tail, "END", row, env);
    else
      ok = InputError(src, "'ELSE' or 'ELSIF' expected");
    break;
  case ROW_OUT: ok = AppendCell(tail) && ReadObject(src, &(*tail)->val); break;
  case ROW_WHILE:
    ok = InPart(src, &tail, "DO", row, nullptr) && InPart(src, &tail, "END", row, nullptr);
    break;
  case ROW_XDEF: ok = InXdef(src, &tail, env); break;
  default: ok = false; break;
  }
  return MakeForm(ok, FormTable[row].node, params, result);
}

bool InSelector(InputSource *src, Object *result) {
  uint32_t value = 0; // a longer run of digits wraps, as a 32-bit sum would
  while (IsDigit(*src->pos))
    value = value * 10 + uint32_t(*src->pos++ - '0');
  ListPtr list = nullptr;
  AllocCells(&list, 2);
  if (SysFault) {
    ResetTag(result, BOTTOM);
    return false;
  }
  list->val.refs = 0;
  list->val.tag = NODE;
  list->val.node = CopyNPtr(FormTable[ROW_SELECT].node);
  list->next->val.refs = 0;
  list->next->val.tag = INT;
  // "2r" gives 0 - 2 in unsigned arithmetic, stored as -2.
  if (MatchKeyword(src, "r")) value = 0u - value;
  list->next->val.i = int32_t(value);
  ResetTag(result, LIST);
  result->list = list;
  return true;
}

bool InDef(InputSource *src, StrPtr name, Object *result) {
  // Set before anything is read, since InputError prints this name.
  src->name = name;
  SkipBlanks(src);
  if (!MatchKeyword(src, "DEF")) return InputError(src, "DEF expected");
  SkipBlanks(src);
  Object token{};
  ReadToken(src, &token, NAME_DELIMS, false);
  // Compared before the token is reset, which gives up its string.
  bool same = StrCompare(token.str, name) == 0;
  ResetTag(&token, BOTTOM);
  if (!same) return InputError(src, "Definition name wrong");
  SkipBlanks(src);
  if (!MatchKeyword(src, "AS")) return InputError(src, "AS expected");
  SkipBlanks(src);
  // The body is built apart and moved to result only once the semicolon and the end of the file
  // are seen, so a faulty definition leaves result untouched.
  Object body{};
  if (!InComp(src, &body, nullptr)) {
    ResetTag(&body, BOTTOM);
    return false;
  }
  SkipBlanks(src);
  const char *error = nullptr;
  if (!MatchKeyword(src, ";")) {
    error = "semicolon expected";
  } else {
    SkipBlanks(src); // reads past blank lines and comments to the end of the file
    if (!AtEnd(src)) error = "end of file expected";
  }
  if (error != nullptr) {
    ResetTag(&body, BOTTOM);
    return InputError(src, error);
  }
  MoveObject(result, &body);
  return true;
}
