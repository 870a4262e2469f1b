// The text of one command: the lines it is typed over, when a line leaves it
// open so that it goes on at the next, and the source's way to those lines.
#include <cstring>

#include "names/names.h"
#include "shell/shell.h"

const char MORE_PROMPT[] = "...> ";

struct CommandLines {
  std::vector<std::string> lines; // as the source's buffer holds them
  size_t prefix = 0;              // the prompt in front of each line
  size_t next = 0;                // the line after the one in the buffer
  int first = 0;                  // a script's number of the first line
  const char *script = nullptr;   // the script, in labels; null elsewhere
};

static CommandLines Command;

void BeginCommand(InputSource *src, size_t prefix, const char *script, int first) {
  Command.lines.assign(1, src->buf);
  Command.prefix = prefix;
  Command.next = 1;
  Command.script = script;
  Command.first = first;
  src->more = &Command;
}

void AddCommandLine(const std::string &line) {
  std::string text = Command.prefix > 0 ? std::string(MORE_PROMPT) : std::string();
  Command.lines.push_back(text + line);
}

bool NextCommandLine(InputSource *src) {
  CommandLines *c = src->more;
  if (c->next >= c->lines.size()) return false;
  snprintf(src->buf, sizeof src->buf, "%s", c->lines[c->next].c_str());
  src->pos = src->buf + c->prefix;
  c->next++;
  return true;
}

bool LabelCommandLine(InputSource *src) {
  const CommandLines *c = src->more;
  if (c->script != nullptr)
    snprintf(ReportLabel, sizeof ReportLabel, "%s:%d: ", c->script, c->first + int(c->next) - 1);
  // Lines typed after a prompt are on the screen, all but the last one
  // above the report.
  return c->prefix == 0 || c->next < c->lines.size();
}

std::string CommandText(const InputSource *src) {
  std::string text;
  for (const std::string &line : src->more->lines)
    text += line.substr(src->more->prefix);
  return text;
}

// What the text read so far has open. The frames follow the reader: a
// sequence's "<" opens only where an object is read, so that the function
// "<" (less than) opens nothing.
namespace {
enum Frame : char {
  OBJECT = 'o',   // one object to read: after show, "!", "#" or "@"
  SEQUENCE = '<', // the elements of a sequence
  GROUP = '(',    // a function expression inside an object
  CONSTRUCT = '[',
  PATTERN = '{', // a pattern definition's pattern, before ":="
  BODY = '}',    // its function, before "}"
};

struct Scan {
  std::string frames;
  int comments = 0;
  bool semicolon = false; // a ";" outside comments and strings
  bool comment_only = true;
  bool any_comment = false;
};
} // namespace

static bool InObject(const Scan &s) {
  return !s.frames.empty() && (s.frames.back() == OBJECT || s.frames.back() == SEQUENCE);
}

// An object has been read: the frame that waited for one is done.
static void ObjectRead(Scan *s) {
  if (!s->frames.empty() && s->frames.back() == OBJECT) s->frames.pop_back();
}

static void Pop(Scan *s, Frame f) {
  if (!s->frames.empty() && s->frames.back() == f) s->frames.pop_back();
}

// Moves past one token of the text at *p where an object is read.
static void ScanObject(Scan *s, const char **p) {
  const char *t = *p;
  switch (*t) {
  case '<':
    s->frames.push_back(SEQUENCE);
    t++;
    break;
  case '>':
    if (s->frames.back() == SEQUENCE) {
      s->frames.pop_back();
      ObjectRead(s);
    } else {
      s->frames.pop_back(); // no object here: the reader reports it
    }
    t++;
    break;
  case '(':
    s->frames.push_back(GROUP);
    t++;
    break;
  case '"':
  case '\'': {
    // A string ends at its quote or at the end of the line.
    const char *end = strchr(t + 1, *t);
    t = end != nullptr ? end + 1 : t + strlen(t);
    ObjectRead(s);
    break;
  }
  default:
    if (strchr(OBJECT_DELIMS, *t) == nullptr) {
      while (*t != '\0' && strchr(OBJECT_DELIMS, *t) == nullptr)
        t++;
      ObjectRead(s);
    } else if (s->frames.back() == OBJECT) {
      s->frames.pop_back(); // no object here: the rest is read as a function
      return;
    } else {
      if (*t == ';') s->semicolon = true;
      t++;
    }
  }
  *p = t;
}

// Moves past one token of the text at *p where a function is read.
static void ScanFunction(Scan *s, const char **p) {
  const char *t = *p;
  switch (*t) {
  case '[': s->frames.push_back(CONSTRUCT); break;
  case ']': Pop(s, CONSTRUCT); break;
  case '{': s->frames.push_back(PATTERN); break;
  case '}': Pop(s, BODY); break;
  case ')':
    if (!s->frames.empty() && s->frames.back() == GROUP) {
      s->frames.pop_back();
      ObjectRead(s);
    }
    break;
  case '!':
  case '#':
  case '@': s->frames.push_back(OBJECT); break;
  case ';': s->semicolon = true; break;
  case ':':
    if (t[1] == '=' && !s->frames.empty() && s->frames.back() == PATTERN) {
      s->frames.back() = BODY;
      t++;
    }
    break;
  default:
    if (strchr(NAME_DELIMS, *t) == nullptr) {
      while (*t != '\0' && strchr(NAME_DELIMS, *t) == nullptr)
        t++;
      *p = t;
      return;
    }
  }
  *p = t + 1;
}

// Blanks and comments are skipped between tokens, as the reader skips them.
static void ScanLine(Scan *s, const char *t) {
  while (*t != '\0') {
    if (s->comments != 0 || IsWhite((unsigned char)*t) || (t[0] == '(' && t[1] == '*') ||
        (t[0] == '*' && t[1] == ')')) {
      if (t[0] == '(' && t[1] == '*') {
        s->comments++;
        s->any_comment = true;
        t += 2;
      } else if (t[0] == '*' && t[1] == ')') {
        if (--s->comments < 0) s->comment_only = false;
        t += 2;
      } else {
        t++;
      }
      continue;
    }
    s->comment_only = false;
    if (InObject(*s))
      ScanObject(s, &t);
    else
      ScanFunction(s, &t);
  }
}

static bool StartsWithWord(const char *text, const char *word) {
  size_t len = strlen(word);
  return strncmp(text, word, len) == 0 && !IsLetter((unsigned char)text[len]);
}

static Scan ScanCommand(const CommandLines &c) {
  Scan s;
  // show reads an object first; DEF's words are read as names are.
  size_t word = 0;
  if (StartsWithWord(c.lines[0].c_str() + c.prefix, "show")) {
    s.frames.push_back(OBJECT);
    word = strlen("show");
    s.comment_only = false;
  }
  for (size_t k = 0; k < c.lines.size(); k++)
    ScanLine(&s, c.lines[k].c_str() + c.prefix + (k == 0 ? word : 0));
  return s;
}

static bool IsDef(const CommandLines &c) {
  return StartsWithWord(c.lines[0].c_str() + c.prefix, "DEF");
}

// A DEF goes on until its ";"; with brackets, a show or a DEF goes on while
// a "<", "[", "{" or "(*" is open, and a line that starts with a comment
// while the comment is.
static bool CommandOpen(bool brackets) {
  Scan s = ScanCommand(Command);
  if (IsDef(Command) && !s.semicolon) return true;
  if (!brackets) return false;
  const char *first = Command.lines[0].c_str() + Command.prefix;
  const char *text = first;
  while (IsWhite((unsigned char)*text))
    text++;
  if (strncmp(text, "(*", 2) == 0) return s.comments > 0;
  if (!IsDef(Command) && !StartsWithWord(first, "show")) return false;
  return s.comments > 0 || s.frames.find_first_of("<[{}") != std::string::npos;
}

int GatherCommand(bool brackets, int (*read_more)(std::string *line)) {
  while (CommandOpen(brackets)) {
    std::string line;
    int got = read_more(&line);
    if (got < 0) return -1;
    if (got == 0) break; // the end of input ends the command as it stands
    AddCommandLine(line);
  }
  return 1;
}

bool CommentOnly(const InputSource *src) {
  Scan s = ScanCommand(*src->more);
  return s.comment_only && s.any_comment;
}
