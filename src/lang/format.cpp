// The formatter of definition and import files: each line is indented by
// the nesting of the forms open at its start; everything else stays.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "lang/lang.h"
#include "names/names.h"

namespace {

constexpr int INDENT = 2;
// A longer line is read in pieces, and where a piece ends a token ends:
// such a line keeps its exact text.
constexpr size_t PIECE_CHARS = SOURCE_BUF - 2;

// TERMINATES closes like CLOSES but leaves its own line where it is: the
// ";" that ends a definition or an import clause.
enum Role { PLAIN, OPENS, CLOSES, MIDDLE, TERMINATES };

struct Keyword {
  const char *word;
  Role role;
};

const Keyword FORM_WORDS[] = {
    {"EACH", OPENS}, {"FILTER", OPENS}, {"INSERT", OPENS}, {"IF", OPENS},     {"WHILE", OPENS},
    {"END", CLOSES}, {"THEN", MIDDLE},  {"ELSE", MIDDLE},  {"ELSIF", MIDDLE}, {"DO", MIDDLE},
};

// What the reader of the text knows between lines: open comments, the
// forms open, and how far the file's header has come.
struct Scan {
  int comments = 0;
  int depth = 0;
  bool import_file = false;
  bool header_done = false; // the DEF line's AS, or nothing to wait for
  bool first_word = true;
};

bool IsNameChar(char c) { return IsLetter(c) || IsDigit(c) || strchr(NAME_DELIMS, c) == nullptr; }

Role WordRole(Scan *scan, const std::string &word) {
  if (scan->first_word) {
    scan->first_word = false;
    scan->import_file = word == "FROM";
    scan->header_done = word != "DEF";
    return scan->import_file ? OPENS : PLAIN;
  }
  if (scan->import_file) {
    if (word == "FROM") return OPENS;
    return word == "IMPORT" ? MIDDLE : PLAIN;
  }
  if (!scan->header_done) {
    if (word != "AS") return PLAIN;
    scan->header_done = true;
    return OPENS;
  }
  for (const Keyword &k : FORM_WORDS)
    if (word == k.word) return k.role;
  return PLAIN;
}

// Reads one line (without its newline), updating the scan, and says the
// roles of the tokens at its start that move its own indentation.
struct LineFacts {
  int leading_closes = 0;
  bool leading_middle = false;
  bool ends_in_string = false;
};

// The blanks at the end of a line that holds a quote may end a string left
// open (a string runs to the end of its line): they stay.
bool MayEndInString(const std::string &line) {
  return line.find_first_of("\"'") != std::string::npos;
}

LineFacts ReadLine(Scan *scan, const std::string &line) {
  LineFacts facts;
  bool at_start = true;
  auto role = [&](Role r) {
    if (r == OPENS) scan->depth++;
    if ((r == CLOSES || r == TERMINATES) && scan->depth > 0) scan->depth--;
    if (!at_start) return;
    if (r == CLOSES && !facts.leading_middle)
      facts.leading_closes++;
    else if (r == MIDDLE && facts.leading_closes == 0 && !facts.leading_middle)
      facts.leading_middle = true;
    else
      at_start = false;
  };
  size_t k = 0, n = line.size();
  bool after_slash = false;
  while (k < n) {
    // Where the reader skips blanks and comments; a "*)" outside a comment
    // counts down as the reader counts it.
    char c = line[k], d = k + 1 < n ? line[k + 1] : '\0';
    if (IsWhite((unsigned char)c)) {
      k++;
      continue;
    }
    if (c == '(' && d == '*') {
      scan->comments++;
      k += 2;
      continue;
    }
    if (c == '*' && d == ')') {
      scan->comments--;
      k += 2;
      continue;
    }
    if (scan->comments != 0) {
      k++;
      continue;
    }
    if (c == '"' || c == '\'') {
      size_t end = line.find(c, k + 1);
      if (end == std::string::npos) {
        facts.ends_in_string = true;
        return facts;
      }
      k = end + 1;
      role(PLAIN);
      after_slash = false;
      continue;
    }
    if (c == '[' || c == '(' || c == '{') {
      k++;
      role(OPENS);
    } else if (c == ']' || c == ')' || c == '}') {
      k++;
      role(CLOSES);
    } else if (c == ';') {
      k++;
      role(scan->import_file || scan->header_done ? TERMINATES : PLAIN);
    } else if (c == '#' || c == '!' || c == '@') {
      k++; // an object follows: a quote after it opens a string
      role(PLAIN);
    } else if (c == '/') {
      k++;
      after_slash = true;
      continue;
    } else if (IsLetter(c) && !after_slash) {
      size_t end = k;
      while (end < n && IsLetter(line[end]))
        end++;
      Role r = WordRole(scan, line.substr(k, end - k));
      if (r == PLAIN) {
        while (end < n && IsNameChar(line[end]))
          end++;
      }
      k = end;
      role(r);
    } else if (IsNameChar(c)) {
      while (k < n && IsNameChar(line[k]))
        k++;
      if (scan->first_word) scan->first_word = scan->header_done = false;
      role(PLAIN);
    } else {
      k++; // "," ":" "|" and the like
      role(PLAIN);
    }
    after_slash = false;
  }
  return facts;
}

} // namespace

std::string FormatText(const std::string &text) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    at = end + 1;
  }
  Scan scan;
  std::string out;
  for (const std::string &line : lines) {
    bool in_comment = scan.comments != 0;
    int depth = scan.depth;
    LineFacts facts = ReadLine(&scan, line);
    size_t first = 0;
    while (first < line.size() && IsWhite((unsigned char)line[first]))
      first++;
    size_t last = line.size();
    if (!facts.ends_in_string && !MayEndInString(line))
      while (last > first && IsWhite((unsigned char)line[last - 1]))
        last--;
    std::string body = line.substr(first, last - first);
    int level = depth - facts.leading_closes - (facts.leading_middle ? 1 : 0);
    std::string formatted =
        body.empty() ? "" : std::string(size_t(std::max(level, 0) * INDENT), ' ') + body;
    if (in_comment || line.size() + 1 > PIECE_CHARS || formatted.size() + 1 > PIECE_CHARS)
      formatted = line;
    out += formatted + "\n";
  }
  // Blank lines at the end go; the text ends in one newline.
  while (out.size() >= 2 && out[out.size() - 1] == '\n' && out[out.size() - 2] == '\n')
    out.pop_back();
  if (out == "\n") out.clear();
  return out;
}
