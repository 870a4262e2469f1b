// The language server's view of files: what the parser finds in a text,
// where names lead, and the texts help gives. No JSON here.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

using Path = std::vector<std::string>; // names from below the root

enum NameKind { NAME_USE, NAME_FROM, NAME_IMPORT };

struct NameUse {
  size_t start, end; // byte offsets in the text
  const Path *path;  // what the reader made of it, from below the root
  NameKind kind;
};

struct Problem {
  size_t start, end;
  std::string message;
  bool warning;
};

// Where a path leads once import entries are followed. The evaluator
// follows none in a path: one on the way (`entry`) makes the path no
// definition when it is applied.
enum TargetKind { NOWHERE, BUILT_IN, BUILT_IN_MODULE, DEFINITION_FILE, MODULE_DIR };
struct Target {
  TargetKind kind = NOWHERE;
  Path path;
  Path entry; // the first import entry on the way, if any
};

// The texts of the open documents by file path: they stand for the files.
using OpenTexts = std::map<std::string, const std::string *>;

// Moved, never copied: the names point into its set of paths.
struct Analysis {
  Analysis() = default;
  Analysis(Analysis &&) = default;
  Analysis &operator=(Analysis &&) = default;
  Analysis(const Analysis &) = delete;
  Analysis &operator=(const Analysis &) = delete;
  bool import_file = false;
  bool outside_root = false; // a file not below the root: syntax only
  Path module;
  std::string def_name; // the word after DEF, and where it stands
  size_t def_start = 0, def_end = 0;
  std::vector<NameUse> names;
  std::set<Path> paths; // each path once: a big file names few paths often
  std::vector<Problem> problems;
};

// One pass over the files: import files are read once, and everything
// read is released when it ends.
struct Resolver {
  explicit Resolver(const OpenTexts *texts) : open(texts) {}
  const OpenTexts *open;
  std::map<std::string, std::map<std::string, Path>> imports; // by module path
  std::map<std::string, Target> reached;                      // by path
  Target Reach(const Path &path, int hops = 0);
  Target Follow(const Path &path, int hops); // Reach without the memo
  const std::map<std::string, Path> &ImportsOf(const Path &module);
};

// ---- lsp.cpp --------------------------------------------------------------
// kfp --lsp: the server on standard input and output; the exit status.
int RunLanguageServer();

// ---- lsp_text.cpp ---------------------------------------------------------
// The drive path of names ("/lib/seq/qsort"), each cut to the length of a
// file name; false for names that have no file.
bool DrivePathOf(const Path &path, std::string *out);
std::string PathText(const Path &path); // "/lib/seq/qsort", as typed
// The module and the file name of a file below the root; false outside it.
bool ModuleOfFile(const std::string &file, Path *module, std::string *name);
// Reads a document (the open texts standing for their files): its syntax
// errors and its names.
Analysis Analyse(const std::string &file, const std::string &text, const OpenTexts *open);
// Adds the problems of names that lead nowhere: a warning in a definition,
// an error in an import clause.
void CheckNames(Analysis *a, const std::string &text, Resolver *resolver);
// What help says about a path, or about a form by its keyword.
std::string HelpText(const std::string &words);
// The end of the name or path that starts at `start`.
size_t NameEnd(const std::string &text, size_t start);
// The words completion offers for the word before the cursor in a file of
// the module.
std::vector<std::string> CompleteInModule(const Path &module, const std::string &word,
                                          Resolver *resolver);
// The regular files below the root, as file paths, sorted.
std::vector<std::string> DriveFiles();
bool ReadWholeFile(const std::string &file, std::string *text);
