// Tab completion: the words that may stand at the cursor, by what the line
// holds before it: command words, names of the start module, form keywords,
// the words help explains and paths, one segment at a time.
#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

#include "names/names.h"
#include "shell/shell.h"

// What ends a name in command text; "/" stays inside a path.
static const char WORD_DELIMS[] = " ,[](){}|;:\t\n";
// The words of the combining forms, openers and connectives alike.
static const char *const Keywords[] = {"EACH", "FILTER", "INSERT", "IF", "THEN",
                                       "ELSE", "ELSIF",  "WHILE",  "DO", "END"};

enum WordKind { NO_WORD, COMMAND_WORD, FORM_WORD, NAME_WORD, EDIT_WORD, SWITCH_WORD, HELP_WORD };

// The words of the line before `end`, split at white space.
static std::vector<std::string> Words(const std::string &text, size_t end) {
  std::vector<std::string> words;
  size_t k = 0;
  while (k < end) {
    while (k < end && IsWhite((unsigned char)text[k]))
      k++;
    size_t from = k;
    while (k < end && !IsWhite((unsigned char)text[k]))
      k++;
    if (k > from) words.push_back(text.substr(from, k - from));
  }
  return words;
}

// What may stand at `start`, the beginning of the word at the cursor.
static WordKind KindAt(const std::string &line, size_t start) {
  if (start == 0) return COMMAND_WORD;
  // A blank first matches no command.
  if (IsWhite((unsigned char)line[0])) return NO_WORD;
  size_t len = 0;
  while (len < start && IsLetter((unsigned char)line[len]))
    len++;
  std::string command = line.substr(0, len);
  std::vector<std::string> words = Words(line, start);
  bool first_argument = words.size() == 1 && IsWhite((unsigned char)line[start - 1]);
  if (command == "show") return line.find(':') < start ? FORM_WORD : NO_WORD;
  if (command == "trace") {
    if (first_argument) return SWITCH_WORD;
    return words.size() >= 2 && (words[1] == "on" || words[1] == "off") ? NAME_WORD : NO_WORD;
  }
  if (command == "ed" || command == "del") return first_argument ? EDIT_WORD : NO_WORD;
  if (command == "help") return first_argument ? HELP_WORD : NO_WORD;
  return NO_WORD;
}

static bool IsBuiltInModule(NodePtr n) {
  return n == SysModule || n == ArithModule || n == LogicModule ||
         (ArithModule != nullptr && n == ArithModule->parent);
}

// A module's entries as they are typed: modules end in "/".
using Entries = std::vector<std::string>;

// The tree's entries that have no file: primitives and built-in modules,
// and, in the start module, the imported names.
static void TreeEntries(NodePtr module, Entries *out) {
  for (NodePtr c = module->children; c != nullptr; c = c->next) {
    if (c->type == MODULE && IsBuiltInModule(c))
      out->push_back(StrText(c->name) + "/");
    else if ((c->type == DEFINITION && c->def.tag == CODE) ||
             (c->type == IMPORTED && module == CurrentModule))
      out->push_back(StrText(c->name));
  }
}

// A file name that a name can lead to.
static bool IsEntryName(const char *name) {
  if (name[0] == '.' || strcmp(name, IMPORT_FILE) == 0 || strlen(name) > size_t(FILE_NAME_CHARS))
    return false;
  for (const char *p = name; *p != '\0'; p++)
    if (strchr(WORD_DELIMS, *p) != nullptr || *p == '/') return false;
  return true;
}

// The drive's entries below a module path: directories are modules and
// files are definitions.
static void DriveEntries(const std::string &drive_path, Entries *out) {
  char sys[FILE_PATH_MAX];
  if (!SystemPath(drive_path.c_str(), sys, sizeof sys)) return;
  DIR *dir = opendir(sys);
  if (dir == nullptr) return;
  while (struct dirent *e = readdir(dir)) {
    if (!IsEntryName(e->d_name)) continue;
    std::string file = std::string(sys) + "/" + e->d_name;
    struct stat st;
    if (stat(file.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode))
      out->push_back(std::string(e->d_name) + "/");
    else if (S_ISREG(st.st_mode))
      out->push_back(e->d_name);
  }
  closedir(dir);
}

// The module below the root at the given names, if the tree has it.
static NodePtr TreeModule(const std::vector<std::string> &names) {
  NodePtr n = Root;
  for (const std::string &name : names) {
    NodePtr found = nullptr;
    for (NodePtr c = n != nullptr ? n->children : nullptr; c != nullptr; c = c->next)
      if (c->type == MODULE && StrText(c->name) == name) found = c;
    n = found;
  }
  return n;
}

static std::vector<std::string> ModuleNames(NodePtr module) {
  std::vector<std::string> names;
  for (NodePtr n = module; n != nullptr && n->parent != nullptr; n = n->parent)
    names.insert(names.begin(), StrText(n->name));
  return names;
}

// The entries of the module that `dir` (a path up to its last "/") names;
// false when it names none.
static bool PathEntries(const std::string &dir, Entries *out) {
  std::vector<std::string> names;
  if (dir.empty() || dir[0] != '/') names = ModuleNames(CurrentModule);
  for (size_t at = 0; at < dir.size();) {
    size_t slash = dir.find('/', at);
    std::string name = dir.substr(at, slash - at);
    at = slash + 1;
    if (name == "..") {
      if (names.empty()) return false;
      names.pop_back();
    } else if (!name.empty()) {
      names.push_back(name);
    }
  }
  std::string drive_path;
  for (const std::string &name : names)
    drive_path += "/" + name;
  if (NodePtr module = TreeModule(names)) TreeEntries(module, out);
  DriveEntries(drive_path, out);
  return true;
}

std::vector<std::string> CompleteWord(const std::string &before, size_t *start) {
  size_t from = before.size();
  while (from > 0 && strchr(WORD_DELIMS, before[from - 1]) == nullptr)
    from--;
  *start = from;
  std::string word = before.substr(from);
  WordKind kind = KindAt(before, from);
  size_t slash = word.rfind('/');
  // A path's entries are those of the module before its last "/".
  std::string dir = slash == std::string::npos ? "" : word.substr(0, slash + 1);
  Entries entries;
  if (kind == NO_WORD) return {};
  if (kind == COMMAND_WORD) {
    for (size_t k = 0; const char *w = CommandWord(k); k++)
      entries.push_back(w);
  } else if (kind == SWITCH_WORD) {
    entries = {"off", "on"};
  } else if (!PathEntries(dir, &entries)) {
    return {};
  } else if (dir.empty() && kind == FORM_WORD) {
    entries.insert(entries.end(), std::begin(Keywords), std::end(Keywords));
  } else if (dir.empty() && kind == EDIT_WORD) {
    entries.push_back(IMPORT_FILE);
  } else if (dir.empty() && kind == HELP_WORD) {
    // help explains the keywords, the commands and its own words too.
    entries.insert(entries.end(), std::begin(Keywords), std::end(Keywords));
    for (size_t k = 0; const char *w = CommandWord(k); k++)
      entries.push_back(w);
    for (size_t k = 0; const char *w = HelpWord(k); k++)
      entries.push_back(w);
  }
  std::vector<std::string> matches;
  for (const std::string &entry : entries) {
    std::string full = dir + entry;
    if (full.compare(0, word.size(), word) == 0) matches.push_back(full);
  }
  std::sort(matches.begin(), matches.end());
  matches.erase(std::unique(matches.begin(), matches.end()), matches.end());
  return matches;
}
