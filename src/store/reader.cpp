// The object reader: atoms, sequences, quoted strings and function
// expressions in parentheses.
#include "store/store.h"

bool ReadObject(InputSource *src, Object *result) {
  if (MatchKeyword(src, "<")) return ReadSequence(src, result);
  if (MatchKeyword(src, "(")) {
    if (!InComp(src, result, nullptr)) return false;
    if (!MatchKeyword(src, ")")) return InputError(src, "')' expected");
    return true;
  }
  char c = *src->pos;
  if (c == '"' || c == '\'') {
    // With the opening quote as the sole delimiter, blanks, commas and the other kind of quote
    // stay in the string.
    char quote[2] = {c, '\0'};
    src->pos++;
    ReadToken(src, result, quote, true);
    return true;
  }
  StrPtr token = ReadToken(src, result, OBJECT_DELIMS, false);
  if (token == nullptr) {
    // A null token after a fault is no syntax error: SysFault carries the failure, and
    // ReadSequence tests it at its next cell.
    if (SysFault) {
      ResetTag(result, BOTTOM);
      return true;
    }
    return InputError(src, "object expected");
  }
  if (StrEquals(token, "?")) {
    ResetTag(result, BOTTOM);
  } else if (StrEquals(token, "f")) {
    SetBool(result, 0);
  } else if (StrEquals(token, "t")) {
    SetBool(result, 1);
  } else if (ParseNumber(result)) {
    // Integral values that fit 32 bits become INT: "2.0" reads as 2, while "2.5" and "3e9" stay
    // FLOAT.
    int32_t n;
    if (GetInteger(result, &n) == 0) {
      result->tag = INT; // a FLOAT owns nothing, so the tag can change in place
      result->i = n;
    }
  }
  return true;
}

bool ReadSequence(InputSource *src, Object *result) {
  CheckStack();
  ListPtr list = nullptr;
  // Points at the null link that ends the list, so each new cell lands at the tail.
  ListPtr *last = &list;
  while (!MatchKeyword(src, ">")) {
    if (AtEnd(src)) {
      DropList(list);
      return InputError(src, "unfinished sequence");
    }
    AllocCells(last, 1);
    if (SysFault) {
      DropList(list);
      return false;
    }
    (*last)->val.refs = 0;
    (*last)->val.tag = BOTTOM;
    // The cell is already linked, so DropList also frees a partly read element.
    if (!ReadObject(src, &(*last)->val)) {
      DropList(list);
      return false;
    }
    last = &(*last)->next;
    // The comma is optional: "<1 2>" equals "<1,2>".
    MatchKeyword(src, ",");
  }
  ResetTag(result, LIST);
  result->list = list;
  return true;
}
