// The input source: one line of text at a time, and the reading services
// that every reader of text shares.
#include <cerrno>
#include <cstring>

#include "store/store.h"

const char OBJECT_DELIMS[] = " ,<>|[](){};:\t\n";

bool IsWhite(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

void InitSource(InputSource *src, NodePtr origin, FILE *file, int32_t line) {
  src->file = file;
  src->line = line;
  src->origin = origin;
  src->pos = src->buf;
  src->buf[0] = '\0';
  src->comments = 0;
  src->more = nullptr;
  SkipBlanks(src);
}

// Reads the next line of a file source: at most 254 characters, so that a
// longer line comes in pieces. A carriage return before the newline is
// dropped, so CR LF files read like LF files.
static bool ReadFileLine(InputSource *src) {
  if (src->file == nullptr) return false;
  // At the end of the file the buffer keeps the last line, for reports.
  if (fgets(src->buf, SOURCE_BUF - 1, src->file) == nullptr) return false;
  size_t len = strlen(src->buf);
  if (len >= 2 && src->buf[len - 2] == '\r' && src->buf[len - 1] == '\n') {
    src->buf[len - 2] = '\n';
    src->buf[len - 1] = '\0';
  }
  src->pos = src->buf;
  if (src->line < INT32_MAX) src->line++; // saturates: never turns into the keyboard
  return true;
}

void SkipBlanks(InputSource *src) {
  for (;;) {
    if (*src->pos == '\0') {
      if (src->line < 0 ? src->more == nullptr || !NextCommandLine(src) : !ReadFileLine(src))
        return;
      continue;
    }
    unsigned char c = *src->pos, d = src->pos[1];
    if (IsWhite(c)) {
      src->pos++;
    } else if (c == '(' && d == '*') {
      src->comments++;
      src->pos += 2;
    } else if (c == '*' && d == ')') {
      src->comments--;
      src->pos += 2;
    } else if (src->comments != 0) {
      src->pos++;
    } else {
      return;
    }
  }
}

bool MatchKeyword(InputSource *src, const char *keyword) {
  size_t len = strlen(keyword);
  if (strncmp(src->pos, keyword, len) != 0) return false;
  if (len > 0 && IsLetter(keyword[len - 1]) && IsLetter(src->pos[len])) return false;
  src->pos += len;
  SkipBlanks(src);
  return true;
}

StrPtr ReadToken(InputSource *src, Object *result, const char *delims, bool consume) {
  ResetTag(result, STRING);
  result->str = nullptr;
  StrCursor cur;
  OpenStr(&cur, &result->str);
  bool ended_by_nul;
  for (;;) {
    unsigned char c = *src->pos++;
    ended_by_nul = c == '\0';
    if (ended_by_nul || (!IsLetter(c) && !IsDigit(c) && strchr(delims, c) != nullptr)) {
      AppendChar(&cur, '\0');
      break;
    }
    AppendChar(&cur, char(c));
    if (SysFault) {
      ResetTag(result, BOTTOM);
      src->pos--;
      return nullptr;
    }
  }
  if (!consume || ended_by_nul) src->pos--;
  SkipBlanks(src);
  return result->str;
}
