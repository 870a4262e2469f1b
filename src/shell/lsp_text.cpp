// The language server's reading of files: the parser run on a document's
// text into scratch objects that are released at once, names resolved
// through import files without adding to the name tree, and help texts.
#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <sys/stat.h>

#include "eval/eval.h"
#include "lang/lang.h"
#include "names/names.h"
#include "shell/capture.h"
#include "shell/lsp.h"
#include "shell/shell.h"

static constexpr int MAX_IMPORT_HOPS = 16;
// A text with more problems than these names only the first.
static constexpr size_t MAX_PROBLEMS = 1000;

std::string PathText(const Path &path) {
  std::string text;
  for (const std::string &name : path)
    text += "/" + name;
  return text.empty() ? "/" : text;
}

bool DrivePathOf(const Path &path, std::string *out) {
  out->clear();
  for (const std::string &name : path) {
    std::string file = name.substr(0, FILE_NAME_CHARS);
    if (file.empty() || file == "." || file == ".." || file.find('/') != std::string::npos)
      return false;
    *out += "/" + file;
  }
  return true;
}

bool ReadWholeFile(const std::string &file, std::string *text) {
  FILE *f = OpenRegularFile(file.c_str(), "r");
  if (f == nullptr) return false;
  text->clear();
  char buf[65536];
  for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;)
    text->append(buf, n);
  fclose(f);
  return true;
}

bool ModuleOfFile(const std::string &file, Path *module, std::string *name) {
  std::filesystem::path p(file);
  char real[PATH_MAX];
  if (realpath(p.parent_path().c_str(), real) == nullptr) return false;
  std::string dir = real;
  std::string drive = DriveDir;
  if (drive != "/") {
    if (dir.compare(0, drive.size(), drive) != 0 ||
        (dir.size() > drive.size() && dir[drive.size()] != '/'))
      return false;
    dir = dir.substr(drive.size());
  }
  module->clear();
  for (size_t at = 0; at < dir.size();) {
    size_t slash = dir.find('/', at);
    if (slash == std::string::npos) slash = dir.size();
    if (slash > at) module->push_back(dir.substr(at, slash - at));
    at = slash + 1;
  }
  *name = p.filename();
  return true;
}

// ---- scratch modules ------------------------------------------------------
// A chain of module nodes for the names of a path that is linked to no
// parent's child list: the parser reads relative names against it and an
// import file fills its entries, and the whole chain is given back after.
namespace {

struct ScratchModule {
  std::vector<NodePtr> nodes;
  NodePtr Top() const { return nodes.empty() ? nullptr : nodes.back(); }

  explicit ScratchModule(const Path &module) {
    if (!Add(nullptr, "ROOT")) return;
    for (const std::string &name : module)
      if (!Add(nodes.back(), name.c_str())) return;
  }
  ~ScratchModule() {
    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
      NodePtr n = *it;
      ClearModule(n);
      DropStr(n->name);
      n->next = FreeNodes;
      n->refs = 1;
      FreeNodes = n;
      NodeCellsInUse--;
    }
  }
  ScratchModule(const ScratchModule &) = delete;
  ScratchModule &operator=(const ScratchModule &) = delete;

  bool Add(NodePtr parent, const char *name) {
    NodePtr n = nullptr;
    AllocNodeCell(&n);
    if (n == nullptr) return false;
    n->next = nullptr;
    n->parent = parent;
    n->name = MakeStr(name);
    n->refs = 1;
    n->type = MODULE;
    n->traced = 0;
    n->body = 0;
    n->children = nullptr;
    nodes.push_back(n);
    return true;
  }
};

// A text read by the parser through a FILE, with the offsets of what the
// reader reports: the end of the piece it holds, less what is left of it.
struct TextReader {
  const std::string &text;
  FILE *file;
  explicit TextReader(const std::string &t) : text(t) {
    // fmemopen refuses an empty buffer; read-only, it writes nothing.
    static char blank[] = " ";
    file = text.empty() ? fmemopen(blank, 1, "r")
                        : fmemopen(const_cast<char *>(text.data()), text.size(), "r");
  }
  ~TextReader() {
    if (file != nullptr) fclose(file);
  }
  TextReader(const TextReader &) = delete;
  TextReader &operator=(const TextReader &) = delete;

  size_t Offset(const InputSource *src) const {
    long end = ftell(file);
    if (end < 0) return 0;
    size_t len = strlen(src->buf);
    // A carriage return before the newline was dropped from the piece.
    if (len > 0 && src->buf[len - 1] == '\n' && size_t(end) >= 2 && text[size_t(end) - 2] == '\r')
      len++;
    size_t start = size_t(end) >= len ? size_t(end) - len : 0;
    return std::min(start + size_t(src->pos - src->buf), text.size());
  }
};

Path PathOf(const Object *obj) {
  Path path;
  if (obj->tag != LIST) return path;
  for (ListPtr c = obj->list; c != nullptr; c = c->next)
    if (c->val.tag == STRING) path.push_back(StrText(c->val.str));
  return path;
}

// What the watcher collects while the parser reads one text.
struct Collector {
  const TextReader *reader;
  Analysis *out; // null: everything read is ignored
  size_t pending = 0;

  static void Error(void *ctx, const InputSource *src, const char *message) {
    Collector *c = (Collector *)ctx;
    if (c->out == nullptr) return;
    size_t at = c->reader->Offset(src);
    c->out->problems.push_back({at, at, message, false});
  }
  static void NameStart(void *ctx, const InputSource *src) {
    Collector *c = (Collector *)ctx;
    c->pending = c->reader->Offset(src);
  }
  static void NameRead(void *ctx, const Object *name, bool imported) {
    Collector *c = (Collector *)ctx;
    // A pattern's variable is a string, no path.
    if (c->out == nullptr || name->tag != LIST) return;
    NameKind kind = imported ? NAME_IMPORT : c->out->import_file ? NAME_FROM : NAME_USE;
    size_t end = NameEnd(c->reader->text, c->pending);
    const Path *path = &*c->out->paths.insert(PathOf(name)).first;
    c->out->names.push_back({c->pending, end, path, kind});
  }
};

// The watcher in place while the parser runs. A store that ran out is
// cleared after, and said as a problem: it is no fault of the text.
struct Watching {
  Collector collector;
  ParseWatch watch;
  ParseWatch *saved;
  Watching(const TextReader *reader, Analysis *out) : collector{reader, out} {
    watch = {&collector, Collector::Error, Collector::NameStart, Collector::NameRead};
    saved = Watch;
    Watch = &watch;
  }
  ~Watching() {
    Watch = saved;
    if (SysFault != 0 && collector.out != nullptr)
      collector.out->problems.push_back(
          {0, 0, "not enough memory to read the file (KFPMEM)", false});
    SysFault = 0;
  }
  Watching(const Watching &) = delete;
  Watching &operator=(const Watching &) = delete;
};

// Reads an import file's text into the scratch module's entries.
void ReadImportText(const std::string &text, NodePtr module, Analysis *out) {
  TextReader reader(text);
  if (reader.file == nullptr || module == nullptr) return;
  Watching watching(&reader, out);
  InputSource src{};
  InitSource(&src, module, reader.file, 0);
  ReadImports(&src, module);
}

bool TextOf(const OpenTexts *open, const std::string &file, std::string *text) {
  if (open != nullptr) {
    auto it = open->find(file);
    if (it != open->end()) {
      *text = *it->second;
      return true;
    }
  }
  return ReadWholeFile(file, text);
}

std::string SystemFile(const std::string &drive_path) {
  char sys[FILE_PATH_MAX];
  return SystemPath(drive_path.c_str(), sys, sizeof sys) ? std::string(sys) : std::string();
}

// Fills the scratch module's entries from its import file. The root's
// import file is no module's: kfp reads it only to edit it.
void LoadScratchImports(const Path &module, NodePtr node, const OpenTexts *open) {
  std::string dir, text;
  if (module.empty() || !DrivePathOf(module, &dir)) return;
  if (TextOf(open, SystemFile(dir + "/" + IMPORT_FILE), &text)) ReadImportText(text, node, nullptr);
}

// The word after DEF and where it stands, read as the loader reads it.
void ReadDefWord(const std::string &text, Analysis *out) {
  TextReader reader(text);
  if (reader.file == nullptr) return;
  Watching watching(&reader, nullptr);
  InputSource src{};
  InitSource(&src, nullptr, reader.file, 0);
  if (!MatchKeyword(&src, "DEF")) return;
  SkipBlanks(&src);
  size_t start = reader.Offset(&src);
  Object token{};
  if (ReadToken(&src, &token, NAME_DELIMS, false) != nullptr) {
    out->def_name = StrText(token.str);
    out->def_start = start;
    out->def_end = start + out->def_name.size();
  }
  ResetTag(&token, BOTTOM);
}

} // namespace

size_t NameEnd(const std::string &text, size_t start) {
  static const char ENDS[] = " ,[](){}|;:\t\r\n";
  size_t end = start;
  while (end < text.size() && text[end] != '\0' && strchr(ENDS, text[end]) == nullptr)
    end++;
  return end;
}

// ---- where names lead -----------------------------------------------------

const std::map<std::string, Path> &Resolver::ImportsOf(const Path &module) {
  std::string key = PathText(module);
  auto it = imports.find(key);
  if (it != imports.end()) return it->second;
  std::map<std::string, Path> &entries = imports[key];
  ScratchModule scratch(module);
  LoadScratchImports(module, scratch.Top(), open);
  if (NodePtr top = scratch.Top())
    for (NodePtr c = top->children; c != nullptr; c = c->next)
      if (c->type == IMPORTED) entries[StrText(c->name)] = PathOf(&c->import_path);
  return entries;
}

// The built-in node of a path, found without adding to the tree.
static NodePtr BuiltInNode(const Path &path) {
  NodePtr n = Root;
  for (const std::string &name : path) {
    NodePtr found = nullptr;
    for (NodePtr c = n->type == MODULE ? n->children : nullptr; c != nullptr; c = c->next)
      if (StrText(c->name) == name) found = c;
    if (found == nullptr) return nullptr;
    n = found;
  }
  return n;
}

Target Resolver::Reach(const Path &path, int hops) {
  std::string key = PathText(path);
  auto known = reached.find(key);
  if (known != reached.end()) return known->second;
  Target target = Follow(path, hops);
  reached[key] = target;
  return target;
}

Target Resolver::Follow(const Path &path, int hops) {
  Target target;
  target.path = path;
  if (path.empty()) {
    target.kind = MODULE_DIR;
    return target;
  }
  if (NodePtr n = BuiltInNode(path)) {
    if (n->type == MODULE) target.kind = BUILT_IN_MODULE;
    if (n->type == DEFINITION && n->def.tag == CODE) target.kind = BUILT_IN;
    if (target.kind != NOWHERE) return target;
  }
  // A module's import entry stands before a file of the same name, as the
  // tree finds the entry first. The root's import file makes no entries.
  for (size_t k = 1; k < path.size(); k++) {
    Path module(path.begin(), path.begin() + ptrdiff_t(k));
    const std::map<std::string, Path> &entries = ImportsOf(module);
    auto it = entries.find(path[k]);
    if (it == entries.end()) continue;
    if (hops >= MAX_IMPORT_HOPS) return target;
    Path rest = it->second;
    rest.insert(rest.end(), path.begin() + ptrdiff_t(k) + 1, path.end());
    Target followed = Reach(rest, hops + 1);
    followed.entry = Path(path.begin(), path.begin() + ptrdiff_t(k) + 1);
    return followed;
  }
  std::string drive_path;
  struct stat st;
  if (DrivePathOf(path, &drive_path) && stat(SystemFile(drive_path).c_str(), &st) == 0) {
    if (S_ISREG(st.st_mode) && path.back() != IMPORT_FILE) target.kind = DEFINITION_FILE;
    if (S_ISDIR(st.st_mode)) target.kind = MODULE_DIR;
  }
  return target;
}

// ---- a document -----------------------------------------------------------

static std::string Typed(const std::string &text, const NameUse &use) {
  return text.substr(use.start, use.end - use.start);
}

void CheckNames(Analysis *a, const std::string &text, Resolver *resolver) {
  bool from_found = true; // the names of a clause whose module is missing say nothing more
  for (const NameUse &use : a->names) {
    if (a->outside_root || a->problems.size() >= MAX_PROBLEMS) return;
    Target t = resolver->Reach((*use.path));
    std::string drive_path;
    DrivePathOf((*use.path), &drive_path);
    if (use.kind == NAME_FROM) {
      from_found = t.kind == MODULE_DIR || t.kind == BUILT_IN_MODULE;
      if (!from_found)
        a->problems.push_back({use.start, use.end, "no module " + PathText((*use.path)), false});
    } else if (!t.entry.empty() && from_found) {
      // Applied, such a path is "not a definition".
      std::string what = use.kind == NAME_IMPORT ? PathText((*use.path)) : Typed(text, use);
      a->problems.push_back(
          {use.start, use.end,
           what + " not a definition: " + PathText(t.entry) + " is an import entry",
           use.kind == NAME_USE});
    } else if (use.kind == NAME_IMPORT) {
      if (t.kind == NOWHERE && from_found)
        a->problems.push_back(
            {use.start, use.end, "no definition or module " + PathText((*use.path)), false});
    } else if (t.kind != BUILT_IN && t.kind != DEFINITION_FILE) {
      std::string where = drive_path.empty() ? "" : ": no file " + drive_path;
      a->problems.push_back({use.start, use.end, Typed(text, use) + " not defined" + where, true});
    }
  }
}

Analysis Analyse(const std::string &file, const std::string &text, const OpenTexts *open) {
  Analysis a;
  std::string name;
  a.outside_root = !ModuleOfFile(file, &a.module, &name);
  a.import_file = name == IMPORT_FILE;
  ScratchModule scratch(a.outside_root ? Path{} : a.module);
  if (scratch.Top() == nullptr) {
    SysFault = 0;
    a.problems.push_back({0, 0, "not enough memory to read the file (KFPMEM)", false});
    return a;
  }
  if (a.import_file) {
    ReadImportText(text, scratch.Top(), &a);
  } else {
    if (!a.outside_root) LoadScratchImports(a.module, scratch.Top(), open);
    ReadDefWord(text, &a);
    // A file name holds a name's first characters only.
    if (name.size() == size_t(FILE_NAME_CHARS) && a.def_name.compare(0, name.size(), name) == 0)
      name = a.def_name;
    TextReader reader(text);
    if (reader.file != nullptr) {
      Watching watching(&reader, &a);
      InputSource src{};
      InitSource(&src, scratch.Top(), reader.file, 0);
      StrPtr def = MakeStr(name.c_str());
      Object body{};
      if (def != nullptr) InDef(&src, def, &body);
      ResetTag(&body, BOTTOM);
      DropStr(def);
    }
  }
  return a;
}

// ---- help and completion --------------------------------------------------

// The text that help would print.
std::string HelpText(const std::string &words) {
  if (words.size() + 1 >= size_t(SOURCE_BUF)) return "";
  return CaptureStdout([&] {
    InputSource src{};
    InitSource(&src, Root, nullptr, -1);
    strcpy(src.buf, words.c_str());
    src.pos = src.buf;
    SkipBlanks(&src);
    ParseWatch *watch = Watch;
    Watch = nullptr;
    HelpCmd(&src);
    Watch = watch;
    SysFault = 0;
  });
}

std::vector<std::string> CompleteInModule(const Path &module, const std::string &word,
                                          Resolver *resolver) {
  ScratchModule scratch(module);
  if (scratch.Top() == nullptr) {
    SysFault = 0;
    return {};
  }
  // The console's completion after "show OBJECT :" offers what a function
  // expression may hold; its start module is the file's, for this call.
  NodePtr home = CurrentModule;
  CurrentModule = scratch.Top();
  size_t start = 0;
  std::vector<std::string> words = CompleteWord("show 0 : " + word, &start);
  CurrentModule = home;
  if (word.find('/') == std::string::npos) {
    for (const auto &entry : resolver->ImportsOf(module))
      if (entry.first.compare(0, word.size(), word) == 0) words.push_back(entry.first);
    bool digits = !word.empty() && std::all_of(word.begin(), word.end(), IsDigit);
    if (digits) words.push_back(word + "r");
  }
  std::sort(words.begin(), words.end());
  words.erase(std::unique(words.begin(), words.end()), words.end());
  return words;
}

// ---- the files under the root ---------------------------------------------

static void WalkDirectory(const std::string &dir, std::vector<std::string> *out, int depth) {
  if (depth > 32) return;
  DIR *d = opendir(dir.c_str());
  if (d == nullptr) return;
  while (const dirent *e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::string path = dir + (dir == "/" ? "" : "/") + e->d_name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode))
      WalkDirectory(path, out, depth + 1);
    else if (S_ISREG(st.st_mode))
      out->push_back(path);
  }
  closedir(d);
}

std::vector<std::string> DriveFiles() {
  std::vector<std::string> files;
  WalkDirectory(DriveDir, &files, 0);
  std::sort(files.begin(), files.end());
  return files;
}
