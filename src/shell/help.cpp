// The help texts: kfp --help, and the help command, which reads the name
// tree and the drive but changes neither and never loads a definition.
#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "eval/eval.h"
#include "lang/lang.h"
#include "names/names.h"
#include "prims/prims.h"
#include "shell/shell.h"

static const char USAGE[] =
    "usage: kfp [options] [FILE]\n"
    "\n"
    "Without FILE kfp reads commands at the prompt \"kfp> \"; with FILE it\n"
    "runs the lines of FILE as commands in batch mode.\n"
    "\n"
    "  -l         print function names as full paths\n"
    "  --batch    batch mode, the commands read from standard input\n"
    "  --new DIR  makes DIR a workspace that knows every primitive and the\n"
    "             library, and prints the command that starts kfp in it\n"
    "  --lsp      the language server for editors, on stdin and stdout\n"
    "  --format F the definition or import file F, formatted, on stdout\n"
    "  --machine  JSON requests and replies, one a line, for programs\n"
    "  --install-kernel [--prefix=P]  registers the Jupyter kernel\n"
    "  --help     this text\n"
    "  --version  the product and its version\n"
    "\n"
    "Batch mode prints no banner and no prompts: results go to standard\n"
    "output, reports to standard error after FILE:LINE: (-:LINE: for\n"
    "standard input). The first failing command ends the run with status 1;\n"
    "the end of the input or exit gives 0, Ctrl-C 130.\n"
    "\n"
    "Settings: KFPROOT (the root of the name tree, default /), KFPMEM (the\n"
    "memory budget, e.g. 64M), EDITOR (for ed, default vi), KFPDIR (for dir,\n"
    "default ls).\n"
    "\n"
    "Commands: show, trace, depth, ed, del, dir, help, timer, exit; type\n"
    "help at the prompt for more. The manual is man kfp; the tutorial and\n"
    "the reference are tutorial.md and reference.md in share/doc/kfp\n"
    "(docs/ in the sources).\n";

void PrintUsage() { fputs(USAGE, stdout); }

static const char SCREEN_COMMANDS[] =
    "Commands, one a line:\n"
    "  show OBJECT : FUNCTION   applies the function    show <1,2,3> : /sys/reverse\n"
    "  trace on|off F ...       traces definitions      trace on f\n"
    "  depth N                  depth of traced forms   depth 3\n"
    "  ed F  ed %IMPORT         edits a file (EDITOR)   ed f\n"
    "  del F  del %IMPORT       deletes a file          del f\n"
    "  dir [WORDS]              lists the module        dir -l\n"
    "  help [NAME]              names, forms, modules   help /sys/distl\n"
    "  timer [on|off]           times each show         timer on\n"
    "  exit                     ends kfp, as the end of input does\n"
    "Objects: numbers 1 -2 3.5, booleans t f, strings abc \"a b\" 'c', sequences\n"
    "  <1,<a,b>,t>, bottom ?, a function as data (f | g)\n"
    "Forms (f, g, h functions, p a predicate; help KEYWORD tells more):\n";

static const char SCREEN_NAMES[] =
    "  !object                  show <1,2> : !(/sys/reverse)\n"
    "Modules: /sys (sequences, forms, apply, def, strings), /math/arith (numbers),\n"
    "  /math/logic (tests and comparisons); help MODULE lists one.\n"
    "Names: a name is found in the start module, the directory kfp started in\n"
    "  below KFPROOT: the file NAME holds DEF NAME AS FUNCTION; and the file\n"
    "  %IMPORT (FROM /sys IMPORT reverse, tl;) makes names of other modules\n"
    "  usable bare. A path such as /math/arith/+ or ../f names any function.\n"
    "More: man kfp, and tutorial.md and reference.md in share/doc/kfp.\n";

static constexpr int SCREEN_WIDTH = 80;
// The marks that cannot start a name: help explains them before a name
// is read.
static const char TOKEN_MARKS[] = ":(),;]}";
static constexpr int EXAMPLE_COLUMN = 27;
static constexpr int MAX_IMPORT_HOPS = 16;

// Line k (from 0) of a help text, without its newline; "" past the end.
static std::string HelpLine(const char *text, int k) {
  for (; k > 0 && text != nullptr; k--) {
    text = strchr(text, '\n');
    if (text != nullptr) text++;
  }
  if (text == nullptr) return "";
  const char *end = strchr(text, '\n');
  return end != nullptr ? std::string(text, end) : std::string(text);
}

static void PrintScreen() {
  fputs(SCREEN_COMMANDS, stdout);
  for (const FormEntry &row : FormTable) {
    std::string syntax = HelpLine(row.help, 0);
    printf("  %-*s%s\n", EXAMPLE_COLUMN - 2, syntax.c_str(), HelpLine(row.help, 1).c_str());
  }
  fputs(SCREEN_NAMES, stdout);
}

std::string StrText(StrPtr s) {
  std::string text;
  char buf[SOURCE_BUF];
  StrCursor cur;
  OpenStr(&cur, &s);
  while (ReadStrChunk(&cur, buf, sizeof buf))
    text += buf;
  return text;
}

// Prints the lines of a text from line `first` on, each after the lead.
static void PrintLines(const char *text, int first, const char *lead) {
  for (int k = first;; k++) {
    std::string line = HelpLine(text, k);
    if (line.empty()) return;
    printf("%s%s\n", lead, line.c_str());
  }
}

static void PrintFormHelp(int row) {
  const char *help = FormTable[row].help;
  printf("%s\n  form ", HelpLine(help, 0).c_str());
  PrintFullPath(FormTable[row].node);
  printf("\n  %s\n", HelpLine(help, 2).c_str());
  PrintLines(help, 3, "  error: ");
  printf("  example: %s\n", HelpLine(help, 1).c_str());
}

static void PrintPrimHelp(NodePtr n, const PrimEntry *row) {
  printf("%s  %s\n  primitive ", row->name, HelpLine(row->help, 0).c_str());
  PrintFullPath(n);
  putchar('\n');
  PrintLines(row->help, 1, "  error: ");
}

// A module shows what kfp registered in it, or holds below it.
static bool HoldsCode(NodePtr module) {
  for (NodePtr c = module->children; c != nullptr; c = c->next) {
    if (c->type == DEFINITION && c->def.tag == CODE) return true;
    if (c->type == MODULE && HoldsCode(c)) return true;
  }
  return false;
}

static void PrintColumns(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  size_t width = 0;
  for (const std::string &name : names)
    width = std::max(width, name.size() + 2);
  size_t columns = std::max<size_t>(1, SCREEN_WIDTH / width);
  for (size_t k = 0; k < names.size(); k++) {
    if (k % columns == columns - 1 || k + 1 == names.size())
      printf("%s\n", names[k].c_str());
    else
      printf("%-*s", int(width), names[k].c_str());
  }
}

// A directory is opened only once it is seen to be one: where the file
// system ignores O_DIRECTORY, as emscripten's does, opendir would wait on a
// named pipe for a writer.
static DIR *OpenDirectory(const char *path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode) ? opendir(path) : nullptr;
}

// The names of a module: the registered ones in its node (if known), the
// definition files and subdirectories in its directory (if it has a path).
// False when there is neither.
static bool PrintModule(NodePtr n, const char *drive_path) {
  std::vector<std::string> names;
  if (n != nullptr) {
    for (NodePtr c = n->children; c != nullptr; c = c->next) {
      if (c->type == DEFINITION && c->def.tag == CODE) names.push_back(StrText(c->name));
      if (c->type == MODULE && HoldsCode(c)) names.push_back(StrText(c->name) + "/");
    }
  }
  char sys[FILE_PATH_MAX];
  DIR *dir = nullptr;
  if (drive_path != nullptr && SystemPath(drive_path, sys, sizeof sys)) dir = OpenDirectory(sys);
  if (dir == nullptr && n == nullptr) return false;
  if (dir != nullptr) {
    while (const dirent *e = readdir(dir)) {
      if (e->d_name[0] == '.') continue;
      struct stat st;
      bool is_dir = fstatat(dirfd(dir), e->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
      names.push_back(std::string(e->d_name) + (is_dir ? "/" : ""));
    }
    closedir(dir);
  }
  fputs("module ", stdout);
  if (n != nullptr && n->parent != nullptr)
    PrintFullPath(n);
  else
    fputs(drive_path != nullptr && *drive_path != '\0' ? drive_path : "/", stdout);
  putchar('\n');
  if (names.empty())
    printf("  (empty)\n");
  else
    PrintColumns(names);
  return true;
}

// A definition file: its drive path and its text. False when there is no
// such file.
static bool PrintDefinitionFile(const char *drive_path) {
  char sys[FILE_PATH_MAX];
  if (!SystemPath(drive_path, sys, sizeof sys)) return false;
  FILE *f = OpenRegularFile(sys, "r");
  if (f == nullptr) return false;
  printf("%s\n", drive_path);
  int c;
  int last = '\n';
  while ((c = getc(f)) != EOF)
    putchar(last = c);
  if (last != '\n') putchar('\n');
  fclose(f);
  return true;
}

// The node a path names, found without adding to the tree; import entries
// are followed. Null when the tree does not hold it (yet).
static NodePtr FindNode(ListPtr path) {
  for (int hops = 0; hops < MAX_IMPORT_HOPS; hops++) {
    NodePtr n = FindPath(path);
    if (n == nullptr || n->type != IMPORTED) return n;
    path = n->import_path.list;
  }
  return nullptr;
}

// "help EACH", "help [", "help |", "help 2": a form by what starts it.
static int FormRowOf(InputSource *src) {
  char *start = src->pos;
  if (MatchKeyword(src, "|") && AtEnd(src)) return ROW_COMPOSE;
  src->pos = start;
  for (int row = 0; row < FORM_ROWS; row++) {
    if (*FormTable[row].keyword != '\0' && MatchKeyword(src, FormTable[row].keyword) && AtEnd(src))
      return row;
    src->pos = start;
  }
  while (IsDigit(*src->pos))
    src->pos++;
  if (src->pos > start && !MatchKeyword(src, "r")) SkipBlanks(src);
  if (src->pos > start && AtEnd(src)) return ROW_SELECT;
  src->pos = start;
  return -1;
}

static void PrintNameHelp(InputSource *src) {
  const char *start = src->pos;
  Object name{};
  if (!InNode(src, &name, nullptr)) return;
  if (!AtEnd(src)) {
    InputError(src, "extra character on line");
    ResetTag(&name, BOTTOM);
    return;
  }
  NodePtr n = name.tag == NODE ? name.node : nullptr;
  if (n != nullptr && n->type == IMPORTED) n = FindNode(n->import_path.list);
  if (name.tag == LIST) n = FindNode(name.list);
  char path[FILE_PATH_MAX];
  bool has_path = n != nullptr
                      ? NodeFilePath(n, path, path + sizeof path) != nullptr
                      : name.tag == LIST && PathFilePath(name.list, path, path + sizeof path);
  ResetTag(&name, BOTTOM);
  int row = n != nullptr ? FindFormRow(n) : -1;
  const PrimEntry *prim = FindPrimEntry(n);
  if (row >= 0) {
    PrintFormHelp(row);
  } else if (prim != nullptr) {
    PrintPrimHelp(n, prim);
  } else if (n != nullptr && n->type == MODULE) {
    PrintModule(n, has_path ? path : nullptr);
  } else if (!has_path || (!PrintDefinitionFile(path) && !PrintModule(nullptr, path))) {
    int len = TypedLength(start, src->pos);
    // A word that names nothing here may be a command, keyword or setting.
    if (PrintWordHelp(start, size_t(len))) return;
    if (has_path)
      ReportPrintf("Error: %.*s not defined: no file %s\n", len, start, path);
    else
      ReportPrintf("Error: %.*s not defined\n", len, start);
  }
}

void HelpCmd(InputSource *src) {
  if (AtEnd(src)) {
    PrintScreen();
    return;
  }
  int row = FormRowOf(src);
  // A mark that cannot start a name (":", ":=", "(") is never read as one.
  bool mark = strchr(TOKEN_MARKS, *src->pos) != nullptr;
  if (row >= 0)
    PrintFormHelp(row);
  else if (!mark || !PrintWordHelp(src->pos, size_t(TypedLength(src->pos, strchr(src->pos, '\0')))))
    PrintNameHelp(src);
}
