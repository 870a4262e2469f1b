// kfp --lsp: the Language Server Protocol on standard input and output,
// JSON-RPC messages read and answered one at a time.
#include "shell/lsp.h"

#include <cstdio>

#if KFP_JSON
#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include "lang/lang.h"
#include "names/names.h"
#include "shell/shell.h"

using json = nlohmann::json;

namespace {

// JSON-RPC's error codes, and the protocol's own.
enum : int {
  PARSE_ERROR = -32700,
  INVALID_REQUEST = -32600,
  METHOD_NOT_FOUND = -32601,
  INVALID_PARAMS = -32602,
  NOT_INITIALIZED = -32002,
  // Used for well-formed requests that cannot be carried out, such as renaming a built-in;
  // INVALID_PARAMS is kept for an argument that is itself wrong, such as a bad new name.
  REQUEST_FAILED = -32803,
};

// 2 to the 28th, 268435456 bytes. ReadMessage treats a larger Content-Length like a missing one,
// so a header cannot make it reserve more than this.
constexpr size_t MAX_MESSAGE = size_t(1) << 28;
constexpr int SEVERITY_ERROR = 1, SEVERITY_WARNING = 2;
// Completion items and document symbols are numbered separately in the protocol: a function is 3
// here but 12 as a symbol, while 12 here is a value. The two sets must not be mixed.
constexpr int KIND_FUNCTION = 3, KIND_MODULE = 9, KIND_KEYWORD = 14, KIND_VALUE = 12;
constexpr int SYMBOL_FUNCTION = 12;

// Read for three purposes: help at the cursor, the keyword kind in completion, and the refusal of
// new names. END matters only to the last two, since FormWordAt passes over it.
const char *const FORM_WORDS[] = {"EACH", "FILTER", "INSERT", "IF", "THEN",
                                  "ELSE", "ELSIF",  "WHILE",  "DO", "END"};

// ---- reading JSON without exceptions --------------------------------------

const json *Member(const json &j, const char *key) {
  // A value that is no object and a key that is absent both give null, so lookups can be chained
  // without checks. The pointer leads into `j` and lasts only as long as that value is left
  // unchanged.
  if (!j.is_object()) return nullptr;
  auto it = j.find(key);
  return it == j.end() ? nullptr : &*it;
}

// A null object, a missing key and a value of another type all give "", so a caller cannot tell
// them from an empty string. Code that must know, as in Changed, asks Member first.
std::string String(const json *j, const char *key) {
  const json *m = j != nullptr ? Member(*j, key) : nullptr;
  return m != nullptr && m->is_string() ? m->get<std::string>() : "";
}

// A number written with a fraction, such as 3.0, is no integer to the library and gives
// `otherwise` too.
int64_t Integer(const json *j, const char *key, int64_t otherwise) {
  const json *m = j != nullptr ? Member(*j, key) : nullptr;
  return m != nullptr && m->is_number_integer() ? m->get<int64_t>() : otherwise;
}

// ---- URIs and positions ---------------------------------------------------

std::string UriToFile(const std::string &uri) {
  // Other schemes give "", which Opened takes as a document to leave alone.
  if (uri.compare(0, 7, "file://") != 0) return "";
  std::string file;
  for (size_t k = 7; k < uri.size(); k++) {
    if (uri[k] == '%' && k + 2 < uri.size() && isxdigit((unsigned char)uri[k + 1]) &&
        isxdigit((unsigned char)uri[k + 2])) {
      file += char(std::stoi(uri.substr(k + 1, 2), nullptr, 16));
      k += 2;
    } else {
      file += uri[k];
    }
  }
  return file;
}

// Escapes byte by byte, so a two-byte UTF-8 letter becomes two escapes: é gives %C3%A9. The loop
// variable is unsigned so that c >> 4 stays within 0 to 15 as an index into HEX.
std::string FileToUri(const std::string &file) {
  static const char HEX[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (unsigned char c : file) {
    if (isalnum(c) || strchr("/-._~", c) != nullptr) {
      uri += char(c);
    } else {
      uri += '%';
      uri += HEX[c >> 4];
      uri += HEX[c & 15];
    }
  }
  return uri;
}

// Lines by their starting offsets; columns count UTF-16 code units, as
// the protocol's positions do.
struct Lines {
  // A reference, not a copy: the text must outlive this object and stay unchanged, or the offsets
  // in `starts` no longer fit it.
  const std::string &text;
  // Begins with 0, so even an empty text has one line and the lookup in Position finds a start at
  // or before each offset. "a\nb" gives 0 and 2.
  std::vector<size_t> starts{0};
  explicit Lines(const std::string &t) : text(t) {
    for (size_t k = 0; k < text.size(); k++)
      if (text[k] == '\n') starts.push_back(k + 1);
  }
  // Counts a character at its first UTF-8 byte: continuation bytes are 0, a lead byte of four-byte
  // characters is 2 (a surrogate pair), others are 1. So é is two bytes and one unit, an emoji
  // four bytes and two units.
  static int Units(unsigned char c) { return (c & 0xC0) == 0x80 ? 0 : c >= 0xF0 ? 2 : 1; }
  json Position(size_t offset) const {
    offset = std::min(offset, text.size());
    size_t line =
        size_t(std::upper_bound(starts.begin(), starts.end(), offset) - starts.begin()) - 1;
    int64_t column = 0;
    for (size_t k = starts[line]; k < offset; k++)
      column += Units((unsigned char)text[k]);
    return {{"line", line}, {"character", column}};
  }
  json Range(size_t start, size_t end) const {
    return {{"start", Position(start)}, {"end", Position(end)}};
  }
  size_t Offset(const json *position) const {
    int64_t line = Integer(position, "line", 0), column = Integer(position, "character", 0);
    if (line < 0) return 0;
    if (size_t(line) >= starts.size()) return text.size();
    size_t k = starts[size_t(line)];
    for (int64_t units = 0; k < text.size() && text[k] != '\n';) {
      units += Units((unsigned char)text[k]);
      // Tested before k moves, so a column inside a surrogate pair falls back to the start of its
      // character. In "aé", column 1 passes the a, then é would make 2 units, and the result is
      // offset 1.
      if (units > column) break;
      k++;
      // Steps over the continuation bytes, so k rests on the start of a character and no range
      // cuts one in half.
      while (k < text.size() && Units((unsigned char)text[k]) == 0)
        k++;
    }
    return k;
  }
};

// ---- the server -----------------------------------------------------------

struct Document {
  // The path from CanonicalFile, which is also this document's key in Server::open.
  std::string file;
  std::string text;
  int64_t version = 0;
};

struct RpcError {
  int code = 0;
  std::string message;
};

struct Server {
  int out = -1; // the protocol's stream; standard output goes to stderr
  bool initialized = false;
  bool shutting_down = false;
  // `open` points at the text strings inside these entries. A std::map does not move its entries
  // when others come or go, so the pointers hold until the entry itself is erased; Closed
  // therefore takes it out of `open` first.
  std::map<std::string, Document> docs; // by URI
  OpenTexts open;                       // the same texts by file path

  bool Send(const json &message) {
    // Texts and messages can hold bytes that are not valid UTF-8. With this handler they are
    // replaced in the output, where the default would throw.
    std::string body = message.dump(-1, ' ', false, json::error_handler_t::replace);
    std::string all = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    // write may take only part of the data, so the loop goes on from what is done. The length sent
    // ahead counts the bytes of the body, not its characters.
    for (size_t done = 0; done < all.size();) {
      ssize_t n = write(out, all.data() + done, all.size() - done);
      if (n <= 0) return false;
      done += size_t(n);
    }
    return true;
  }

  // Works from the current text each time: Analyse finds the syntax problems, CheckNames adds
  // those of names, and the whole list is sent. An empty list is sent too, because each list
  // replaces the client's previous one and so clears old marks.
  void Publish(const std::string &uri) {
    auto it = docs.find(uri);
    if (it == docs.end()) return;
    const Document &doc = it->second;
    Analysis a = Analyse(doc.file, doc.text, &open);
    // Made anew for each run, because a Resolver remembers where paths led and would not notice a
    // later change of a text.
    Resolver resolver(&open);
    CheckNames(&a, doc.text, &resolver);
    Lines lines(doc.text);
    json list = json::array();
    for (const Problem &p : a.problems) {
      // An error points at one character, as the caret does.
      size_t end = p.end > p.start                                          ? p.end
                   : p.start < doc.text.size() && doc.text[p.start] != '\n' ? p.start + 1
                                                                            : p.start;
      list.push_back({{"range", lines.Range(p.start, end)},
                      {"severity", p.warning ? SEVERITY_WARNING : SEVERITY_ERROR},
                      {"source", "kfp"},
                      {"message", p.message}});
    }
    Send({{"jsonrpc", "2.0"},
          {"method", "textDocument/publishDiagnostics"},
          {"params", {{"uri", uri}, {"version", doc.version}, {"diagnostics", list}}}});
  }

  // The pointer leads into `docs` and is good until that document is closed. A request without a
  // URI looks up "", under which Opened stores nothing, and so gets null.
  Document *Find(const json &params) {
    auto it = docs.find(String(Member(params, "textDocument"), "uri"));
    return it == docs.end() ? nullptr : &it->second;
  }
};

using Request = bool (*)(Server *, const json &params, json *result, RpcError *error);
using Notification = void (*)(Server *, const json &params);

// Returns false so that a handler can fill in the error and leave in one statement; Handle passes
// that false on to Answer.
bool Fail(RpcError *error, int code, const std::string &message) {
  error->code = code;
  error->message = message;
  return false;
}

// ---- lifetime -------------------------------------------------------------

// The name tree's root: KFPROOT when the server's environment sets it,
// else the client's workspace folder, else "/".
std::string RootOf(const json &params) {
  const char *env = getenv("KFPROOT");
  // A variable set to nothing counts as unset. Then rootUri comes first, the first workspace
  // folder second and rootPath last; a null or non-file rootUri reads as "" and falls through to
  // the next.
  if (env != nullptr && *env != '\0') return env;
  std::string root = UriToFile(String(&params, "rootUri"));
  const json *folders = Member(params, "workspaceFolders");
  if (root.empty() && folders != nullptr && folders->is_array() && !folders->empty())
    root = UriToFile(String(&(*folders)[0], "uri"));
  if (root.empty()) root = String(&params, "rootPath");
  return root.empty() ? "/" : root;
}

bool Initialize(Server *s, const json &params, json *result, RpcError *error) {
  if (s->initialized) return Fail(error, INVALID_REQUEST, "initialize was sent already");
  std::string root = RootOf(params);
  // Started in the root, the start module is the root and nothing is said;
  // a relative root is taken from where the server started.
  char real[PATH_MAX];
  // Where the path cannot be resolved, the environment and the working directory stay as they are
  // and Init decides. The resolved path is absolute, so it still holds after the chdir.
  if (realpath(root.c_str(), real) != nullptr) {
    setenv("KFPROOT", real, 1);
    if (chdir(real) != 0) return Fail(error, REQUEST_FAILED, strerror(errno));
  }
  if (!Init()) return Fail(error, REQUEST_FAILED, "the root of the name tree cannot be used");
  // Set only once everything has worked, so after a failure the other requests are still refused
  // and initialize may be sent again. In the capabilities, change 1 asks for the full text with
  // each change, which Changed depends on.
  s->initialized = true;
  *result = {{"capabilities",
              {{"textDocumentSync", {{"openClose", true}, {"change", 1}, {"save", true}}},
               {"hoverProvider", true},
               {"completionProvider", {{"triggerCharacters", json::array({"/"})}}},
               {"definitionProvider", true},
               {"referencesProvider", true},
               {"documentSymbolProvider", true},
               {"renameProvider", true},
               {"documentFormattingProvider", true}}},
             {"serverInfo", {{"name", "kfp"}, {"version", std::string(PRODUCT)}}}};
  return true;
}

bool Shutdown(Server *s, const json &, json *result, RpcError *) {
  // Only marks the state: the process goes on until the exit notification, whose status depends on
  // this flag. The null result is still sent, since a successful response must have one.
  s->shutting_down = true;
  *result = nullptr;
  return true;
}

// ---- documents ------------------------------------------------------------

// A file's path with its directory's symbolic links resolved, as the
// walk below the root finds it; the path itself where that fails.
std::string CanonicalFile(const std::string &file) {
  // Only the directory is resolved, so a file that is itself a link keeps its own name. The slash
  // is passed along with the directory, so for "/x" it is "/" and not an empty path.
  size_t slash = file.rfind('/');
  char real[PATH_MAX];
  if (slash == std::string::npos || realpath(file.substr(0, slash + 1).c_str(), real) == nullptr)
    return file;
  // The root already ends in its slash: "/x" stays "/x" instead of becoming "//x".
  return std::string(real) + (strcmp(real, "/") == 0 ? "" : "/") + file.substr(slash + 1);
}

void Opened(Server *s, const json &params) {
  const json *item = Member(params, "textDocument");
  std::string uri = String(item, "uri");
  std::string file = CanonicalFile(UriToFile(uri));
  // A document without a file path is not kept, so later requests about it find nothing and get an
  // empty or null answer.
  if (file.empty()) return;
  Document &doc = s->docs[uri];
  doc = {file, String(item, "text"), Integer(item, "version", 0)};
  // Points at the string inside the stored document, so later assignments to doc.text are seen
  // through `open` at once. It has to be set before Publish, which hands `open` to the analysis.
  s->open[file] = &doc.text;
  s->Publish(uri);
}

void Changed(Server *s, const json &params) {
  Document *doc = s->Find(params);
  const json *changes = Member(params, "contentChanges");
  if (doc == nullptr || changes == nullptr || !changes->is_array() || changes->empty()) return;
  // The whole text comes with each change: the last one holds it.
  const json &last = changes->back();
  // A change with a range holds only a piece of text; taking it for the whole would lose the rest.
  // Such a message leaves the text and the version as they were.
  if (Member(last, "text") == nullptr || Member(last, "range") != nullptr) return;
  doc->text = String(&last, "text");
  doc->version = Integer(Member(params, "textDocument"), "version", doc->version);
  s->Publish(String(Member(params, "textDocument"), "uri"));
}

void Saved(Server *s, const json &params) {
  Document *doc = s->Find(params);
  if (doc == nullptr) return;
  // The text is there only if the client chose to send it. The problems are published again either
  // way, as names may lead to other files that have changed meanwhile.
  if (Member(params, "text") != nullptr) doc->text = String(&params, "text");
  s->Publish(String(Member(params, "textDocument"), "uri"));
}

void Closed(Server *s, const json &params) {
  std::string uri = String(Member(params, "textDocument"), "uri");
  auto it = s->docs.find(uri);
  if (it == s->docs.end()) return;
  // Comes before the erase from `docs`, both because it reads the entry and because `open` would
  // otherwise keep a pointer to a destroyed string.
  s->open.erase(it->second.file);
  s->docs.erase(it);
  // The client keeps the last list it was given, so an empty one takes the marks of the closed
  // document away.
  s->Send({{"jsonrpc", "2.0"},
           {"method", "textDocument/publishDiagnostics"},
           {"params", {{"uri", uri}, {"diagnostics", json::array()}}}});
}

// ---- what stands at the cursor --------------------------------------------

// What a request's cursor stands on: the name under it, or the DEF name
// of the file, and where that leads.
struct Aim {
  explicit Aim(Server *s) : resolver(&s->open) {}
  Document *doc = nullptr;
  Analysis analysis;
  size_t offset = 0;
  Resolver resolver;
  const NameUse *use = nullptr; // in analysis.names
  bool named = false;           // a name or the DEF name: target holds where it leads
  Target target;
};

// False when the request names no open document.
bool TakeAim(Server *s, const json &params, Aim *aim) {
  aim->doc = s->Find(params);
  if (aim->doc == nullptr) return false;
  const std::string &text = aim->doc->text;
  // Must be in its final place before `use` is set below, since that points into its names.
  aim->analysis = Analyse(aim->doc->file, text, &s->open);
  const Analysis &a = aim->analysis;
  // Both ends of a name count as on it, so a cursor right behind the last letter still finds the
  // name. Where two names touch at the cursor, the later one in the list wins.
  size_t at = aim->offset = Lines(text).Offset(Member(params, "position"));
  for (const NameUse &use : a.names)
    if (use.start <= at && at <= use.end && use.end > use.start) aim->use = &use;
  if (aim->use != nullptr) {
    aim->named = true;
    aim->target = aim->resolver.Reach(*aim->use->path);
  } else if (!a.def_name.empty() && a.def_start <= at && at <= a.def_end && !a.outside_root) {
    // The DEF name is no entry in `names`, so its path is put together here: the file's module and
    // then the name. A file outside the root has no such path.
    Path own = a.module;
    own.push_back(a.def_name);
    aim->named = true;
    aim->target = aim->resolver.Reach(own);
  }
  return true;
}

// The drive path of the definition file a cursor names; false for
// anything else.
bool AimedFile(const Aim &aim, std::string *drive_path) {
  return aim.named && aim.target.kind == DEFINITION_FILE &&
         DrivePathOf(aim.target.path, drive_path);
}

// The help word of a form keyword or sign at the cursor.
std::string FormWordAt(const std::string &text, size_t offset) {
  // Grows over letters in both directions, so a cursor within a word or at either end finds the
  // whole of it. THEN, ELSE and ELSIF share the help of IF, and DO that of WHILE.
  size_t start = offset, end = offset;
  while (start > 0 && IsLetter(text[start - 1]))
    start--;
  while (end < text.size() && IsLetter(text[end]))
    end++;
  std::string word = text.substr(start, end - start);
  if (word == "THEN" || word == "ELSE" || word == "ELSIF") return "IF";
  if (word == "DO") return "WHILE";
  for (const char *w : FORM_WORDS)
    if (word == w && word != "END") return word;
  // Signs and numbers are looked for only at the character after the cursor, not before it.
  if (offset < text.size()) {
    char c = text[offset];
    if (c == '[' || c == ']') return "[";
    if (c == '{' || c == '}') return "{";
    if (c == '|' || c == '#' || c == '@') return std::string(1, c);
    // Walks back to the first digit and then on past the last: with the cursor before the 2 of
    // "120", the result is "120".
    if (IsDigit(c)) {
      while (offset > 0 && IsDigit(text[offset - 1]))
        offset--;
      size_t k = offset;
      while (k < text.size() && IsDigit(text[k]))
        k++;
      return text.substr(offset, k - offset);
    }
  }
  return "";
}

bool Hover(Server *s, const json &params, json *result, RpcError *) {
  *result = nullptr;
  Aim aim(s);
  // Nothing to show is no error: the result stays null and the request succeeds.
  if (!TakeAim(s, params, &aim)) return true;
  std::string words;
  // For a name that leads nowhere, help is asked about the path as it was read; otherwise about
  // the place it leads to, so an imported name gets the help of its definition.
  if (aim.named)
    words = PathText(aim.target.kind == NOWHERE && aim.use != nullptr ? *aim.use->path
                                                                      : aim.target.path);
  else
    words = FormWordAt(aim.doc->text, aim.offset);
  if (words.empty()) return true;
  std::string text = HelpText(words);
  if (text.empty()) return true;
  *result = {{"contents", {{"kind", "plaintext"}, {"value", text}}}};
  return true;
}

// In an import file, the module path of the clause whose names the cursor
// is among ("FROM /lib/seq IMPORT len, q"); "" elsewhere.
std::string ClauseModule(const std::string &text, size_t cursor) {
  // Only the text before the cursor counts: the last FROM, an IMPORT after it, and no semicolon
  // after that. In "FROM /lib/seq IMPORT len, q", IMPORT stands at 14, and trimming white space
  // from 4 to 14 leaves 5 to 13, "/lib/seq".
  std::string before = text.substr(0, cursor);
  size_t from = before.rfind("FROM");
  if (from == std::string::npos) return "";
  size_t import = before.find("IMPORT", from);
  if (import == std::string::npos || before.find(';', import) != std::string::npos) return "";
  size_t first = from + 4, last = import;
  while (first < last && IsWhite((unsigned char)before[first]))
    first++;
  while (last > first && IsWhite((unsigned char)before[last - 1]))
    last--;
  return before.substr(first, last - first);
}

bool Complete(Server *s, const json &params, json *result, RpcError *) {
  *result = json::array();
  Document *doc = s->Find(params);
  if (doc == nullptr) return true;
  Lines lines(doc->text);
  size_t cursor = lines.Offset(Member(params, "position"));
  size_t start = cursor;
  // The slash is not among these characters, so a path such as /lib/seq/le is taken as one word.
  while (start > 0 && strchr(" ,[](){}|;:\t\r\n", doc->text[start - 1]) == nullptr)
    start--;
  std::string word = doc->text.substr(start, cursor - start);
  Path module;
  std::string name;
  if (!ModuleOfFile(doc->file, &module, &name)) module.clear();
  // An import clause's names are those of its module, without its path.
  std::string clause = name == IMPORT_FILE ? ClauseModule(doc->text, cursor) : "";
  // Inside a clause the module is put in front for the lookup: "le" after "FROM /lib/seq IMPORT"
  // is asked as "/lib/seq/le". A module that ends in a slash, as the root does, gets no second
  // one.
  std::string asked = clause.empty() ? word : clause + (clause.back() == '/' ? "" : "/") + word;
  Resolver resolver(&s->open);
  for (std::string full : CompleteInModule(module, asked, &resolver)) {
    if (!clause.empty()) {
      // Takes the added module off again. With "/lib/seq/le" and "le" that is 11 - 2 = 9
      // characters, so "/lib/seq/len" becomes "len".
      full = full.substr(asked.size() - word.size());
      if (full.back() == '/') full.pop_back(); // a module is imported by its name
    }
    // The search starts before a closing slash, which marks a module: "lib/seq/" gets the label
    // "seq/" and not an empty one.
    size_t slash = full.rfind('/', full.size() - (full.back() == '/' ? 2 : 1));
    std::string label = slash == std::string::npos ? full : full.substr(slash + 1);
    bool keyword = std::find_if(std::begin(FORM_WORDS), std::end(FORM_WORDS),
                                [&](const char *w) { return full == w; }) != std::end(FORM_WORDS);
    int kind = full.back() == '/'                ? KIND_MODULE
               : keyword                         ? KIND_KEYWORD
               : IsDigit((unsigned char)full[0]) ? KIND_VALUE
                                                 : KIND_FUNCTION;
    // The label shows just the last name, but the edit replaces the word from its start with the
    // full path. filterText is the full path as well, so that the client compares it with all that
    // was typed.
    result->push_back({{"label", label},
                       {"kind", kind},
                       {"filterText", full},
                       {"textEdit", {{"range", lines.Range(start, cursor)}, {"newText", full}}}});
  }
  return true;
}

bool Definition(Server *s, const json &params, json *result, RpcError *) {
  *result = nullptr;
  Aim aim(s);
  std::string drive_path;
  // Built-ins, modules and names that lead nowhere have no file to open and give null. For a
  // definition the answer is the very start of its file, so the file need not be read.
  if (!TakeAim(s, params, &aim) || !AimedFile(aim, &drive_path)) return true;
  char sys[FILE_PATH_MAX];
  if (!SystemPath(drive_path.c_str(), sys, sizeof sys)) return true;
  *result = {{"uri", FileToUri(sys)}, {"range", Lines("").Range(0, 0)}};
  return true;
}

// What two targets share when they are the same definition: a file's
// drive path (names are cut in it), or the path of what has no file.
std::string TargetKey(const Target &t) {
  // Because file names are cut, different spellings can mean one definition: at the eight
  // characters Rename speaks of, quicksort and quicksor share a file and so a key. Other keys
  // begin with the number of the kind, which keeps them apart from the "file " ones.
  std::string drive_path;
  if (t.kind == DEFINITION_FILE && DrivePathOf(t.path, &drive_path)) return "file " + drive_path;
  return std::to_string(int(t.kind)) + " " + PathText(t.path);
}

// For "/lib/seq/len", `range` covers the whole path, which References reports, and `segment` only
// "len", which Rename replaces.
struct Reference {
  std::string file;
  json range;   // the name or path
  json segment; // its last name
};

// Every name under the root that leads to the target, and the DEF name of
// its file; open documents stand for their files.
std::vector<Reference> FindReferences(Server *s, const Target &target, bool declaration) {
  std::vector<Reference> refs;
  // One Resolver serves the whole search, so import files are read once and not again for each
  // file.
  Resolver resolver(&s->open);
  std::string key = TargetKey(target);
  std::vector<std::string> files = DriveFiles();
  for (const auto &entry : s->open)
    if (!std::binary_search(files.begin(), files.end(), entry.first)) files.push_back(entry.first);
  for (const std::string &file : files) {
    std::string text;
    auto open = s->open.find(file);
    if (open != s->open.end())
      text = *open->second;
    else if (!ReadWholeFile(file, &text))
      continue;
    Analysis a = Analyse(file, text, &s->open);
    if (a.outside_root) continue;
    Lines lines(text);
    for (const NameUse &use : a.names) {
      // Compares where names lead, not how they are spelled, so imported names and other paths to
      // the same definition are found too.
      if (TargetKey(resolver.Reach(*use.path)) != key) continue;
      // In a path only the last name is the definition's.
      size_t slash = text.rfind('/', use.end - 1);
      // A slash before the use belongs to other text and is ignored. For "/lib/seq/len" at offset
      // 10 the last slash is at 18, so the segment runs from 19 to 22; a plain name is its own
      // segment.
      size_t last = slash != std::string::npos && slash >= use.start ? slash + 1 : use.start;
      refs.push_back({file, lines.Range(use.start, use.end), lines.Range(last, use.end)});
    }
    if (declaration && !a.import_file && !a.def_name.empty()) {
      Path own = a.module;
      own.push_back(a.def_name);
      json range = lines.Range(a.def_start, a.def_end);
      if (TargetKey(resolver.Reach(own)) == key) refs.push_back({file, range, range});
    }
  }
  return refs;
}

bool References(Server *s, const json &params, json *result, RpcError *) {
  *result = json::array();
  Aim aim(s);
  // Names that lead nowhere have no definition to share, so the list stays empty.
  if (!TakeAim(s, params, &aim) || !aim.named || aim.target.kind == NOWHERE) return true;
  const json *context = Member(params, "context");
  const json *with = context != nullptr ? Member(*context, "includeDeclaration") : nullptr;
  bool declaration = with != nullptr && with->is_boolean() && with->get<bool>();
  for (const Reference &r : FindReferences(s, aim.target, declaration))
    result->push_back({{"uri", FileToUri(r.file)}, {"range", r.range}});
  return true;
}

bool IsNewName(const std::string &name) {
  if (name.empty() || name.size() > size_t(FILE_NAME_CHARS) || IsDigit(name[0])) return false;
  // Letters and digits pass without a look at NAME_DELIMS; any other character is refused if it
  // stands there.
  for (char c : name)
    if (!IsLetter(c) && !IsDigit(c) && strchr(NAME_DELIMS, c) != nullptr) return false;
  // Refuses a form word that is not followed by a letter: IF and DO2 fail, DONE passes. For an
  // exact match the index equals the size, where std::string gives a zero character.
  for (const char *w : FORM_WORDS)
    if (name.compare(0, strlen(w), w) == 0 && !IsLetter(name[strlen(w)])) return false;
  return name != "." && name != ".." && name != IMPORT_FILE && name[0] != '!' && name[0] != '#' &&
         name[0] != '@' && name[0] != '"' && name[0] != '\'';
}

bool Rename(Server *s, const json &params, json *result, RpcError *error) {
  *result = nullptr;
  Aim aim(s);
  if (!TakeAim(s, params, &aim)) return true;
  std::string new_name = String(&params, "newName");
  std::string drive_path;
  if (!AimedFile(aim, &drive_path))
    return Fail(error, REQUEST_FAILED, "only a definition with a file can be renamed");
  if (!IsNewName(new_name))
    return Fail(error, INVALID_PARAMS,
                "a new name has 1 to 8 characters and can stand alone in a path");
  char old_file[FILE_PATH_MAX];
  if (!SystemPath(drive_path.c_str(), old_file, sizeof old_file))
    return Fail(error, REQUEST_FAILED, "the definition's file is out of reach");
  // Keeps the directory with its slash: "/r/lib/len" renamed to "size" gives "/r/lib/size".
  std::string new_file = std::string(old_file, strrchr(old_file, '/') + 1) + new_name;
  struct stat st;
  // Any entry with that name stops the rename. The server itself changes no file here; it only
  // describes the edits and leaves them to the client.
  if (stat(new_file.c_str(), &st) == 0)
    return Fail(error, REQUEST_FAILED, "the file " + new_file + " is there already");
  std::map<std::string, json> edits;
  // The declaration is included because the DEF name has to change along with the file's name.
  std::vector<Reference> refs = FindReferences(s, aim.target, true);
  for (const Reference &r : refs) {
    if (!edits.count(r.file)) edits[r.file] = json::array();
    edits[r.file].push_back({{"range", r.segment}, {"newText", new_name}});
  }
  json changes = json::array();
  for (const auto &[file, list] : edits) {
    // Stays null for a file that is not open. For an open one the version tells the client which
    // text the ranges were counted in.
    json version = nullptr;
    for (const auto &[uri, d] : s->docs)
      if (d.file == file) version = d.version;
    changes.push_back(
        {{"textDocument", {{"uri", FileToUri(file)}, {"version", version}}}, {"edits", list}});
  }
  // Comes last because the client applies the changes in order, and the edits above still name the
  // file by its old URI.
  changes.push_back(
      {{"kind", "rename"}, {"oldUri", FileToUri(old_file)}, {"newUri", FileToUri(new_file)}});
  *result = {{"documentChanges", changes}};
  return true;
}

bool Symbols(Server *s, const json &params, json *result, RpcError *) {
  *result = json::array();
  Document *doc = s->Find(params);
  if (doc == nullptr) return true;
  Analysis a = Analyse(doc->file, doc->text, &s->open);
  Lines lines(doc->text);
  if (!a.import_file && !a.def_name.empty()) {
    result->push_back({{"name", a.def_name},
                       {"kind", SYMBOL_FUNCTION},
                       {"range", lines.Range(0, doc->text.size())},
                       {"selectionRange", lines.Range(a.def_start, a.def_end)}});
  }
  for (const NameUse &use : a.names) {
    // The last name is split off below, which needs a path with at least one name. "/lib/seq/len"
    // is listed as len with the detail "from /lib/seq".
    if (use.kind != NAME_IMPORT || (*use.path).empty()) continue;
    Path from((*use.path).begin(), (*use.path).end() - 1);
    result->push_back({{"name", (*use.path).back()},
                       {"detail", "from " + PathText(from)},
                       {"kind", SYMBOL_FUNCTION},
                       {"range", lines.Range(use.start, use.end)},
                       {"selectionRange", lines.Range(use.start, use.end)}});
  }
  return true;
}

bool Format(Server *s, const json &params, json *result, RpcError *) {
  *result = json::array();
  Document *doc = s->Find(params);
  if (doc == nullptr) return true;
  // The change is one edit over the whole text, or none when the text is already in that form.
  std::string formatted = FormatText(doc->text);
  if (formatted != doc->text)
    result->push_back(
        {{"range", Lines(doc->text).Range(0, doc->text.size())}, {"newText", formatted}});
  return true;
}

struct RequestRow {
  const char *method;
  Request run;
};
// Handle looks methods up here by exact name. A new handler needs a row, and its capability in
// Initialize if the client is to know of it.
const RequestRow REQUESTS[] = {
    {"initialize", Initialize},
    {"shutdown", Shutdown},
    {"textDocument/hover", Hover},
    {"textDocument/completion", Complete},
    {"textDocument/definition", Definition},
    {"textDocument/references", References},
    {"textDocument/documentSymbol", Symbols},
    {"textDocument/rename", Rename},
    {"textDocument/formatting", Format},
};

struct NotificationRow {
  const char *method;
  Notification run;
};
// Names not listed here are ignored without an answer, since a notification has no id to answer
// to.
const NotificationRow NOTIFICATIONS[] = {
    {"textDocument/didOpen", Opened},
    {"textDocument/didChange", Changed},
    {"textDocument/didSave", Saved},
    {"textDocument/didClose", Closed},
};

// A response carries either a result or an error, never both. The id goes back just as it came, be
// it a number or a string.
void Answer(Server *s, const json &id, bool ok, const json &result, const RpcError &error) {
  if (ok)
    s->Send({{"jsonrpc", "2.0"}, {"id", id}, {"result", result}});
  else
    s->Send({{"jsonrpc", "2.0"},
             {"id", id},
             {"error", {{"code", error.code}, {"message", error.message}}}});
}

void Handle(Server *s, const json &message) {
  const json *id = Member(message, "id");
  const json *method = Member(message, "method");
  const json *given = Member(message, "params");
  // Missing parameters become an empty object, so handlers can look for members without a check of
  // their own.
  json params = given != nullptr ? *given : json::object();
  RpcError error;
  if (method == nullptr || !method->is_string()) {
    // A response to nothing the server asked is dropped.
    if (id == nullptr || Member(message, "result") != nullptr ||
        Member(message, "error") != nullptr)
      return;
    Answer(s, *id, false, nullptr, {INVALID_REQUEST, "a request needs a method"});
    return;
  }
  std::string name = method->get<std::string>();
  // Without an id this is a notification and gets no response, even when it is dropped for coming
  // before initialize.
  if (id == nullptr) {
    if (!s->initialized) return;
    for (const NotificationRow &row : NOTIFICATIONS)
      if (name == row.method) row.run(s, params);
    return;
  }
  for (const RequestRow &row : REQUESTS) {
    if (name != row.method) continue;
    json result;
    bool ok;
    // Only initialize may run first. After shutdown every listed request is refused, initialize
    // included; an unknown method gets its own error below in either state.
    if (!s->initialized && row.run != Initialize)
      ok = Fail(&error, NOT_INITIALIZED, "initialize comes first");
    else if (s->shutting_down)
      ok = Fail(&error, INVALID_REQUEST, "the server is shutting down");
    else
      ok = row.run(s, params, &result, &error);
    Answer(s, *id, ok, result, error);
    return;
  }
  Answer(s, *id, false, nullptr, {METHOD_NOT_FOUND, "unknown method " + name});
}

// One message: its headers, then Content-Length bytes. Returns 1 for a
// message, 0 at the end of input, -1 for a header without a length.
int ReadMessage(std::string *body) {
  size_t length = 0;
  bool have_length = false;
  char line[1024];
  for (;;) {
    if (fgets(line, sizeof line, stdin) == nullptr) return 0;
    // An empty line ends the headers; a bare newline is accepted as well as the standard pair.
    if (strcmp(line, "\r\n") == 0 || strcmp(line, "\n") == 0) break;
    if (strncasecmp(line, "Content-Length:", 15) == 0) {
      char *end;
      unsigned long long n = strtoull(line + 15, &end, 10);
      // Without a digit, strtoull leaves `end` where it began and the header does not count. "
      // 52\r\n" gives 52, the space being skipped. If the header is repeated, the last one
      // decides.
      have_length = end != line + 15 && n <= MAX_MESSAGE;
      length = size_t(n);
    }
  }
  if (!have_length) return -1;
  body->resize(length);
  // Input that ends inside a body is reported like the end of input, as the rest can no longer
  // come. A length of 0 gives an empty body, which RunLanguageServer then answers with a parse
  // error.
  return fread(body->data(), 1, length, stdin) == length ? 1 : 0;
}

} // namespace

int RunLanguageServer() {
  Server s;
  fflush(stdout);
  // Keeps the original stream under a new number before 1 is turned to the error stream; Send
  // writes to this one.
  s.out = dup(1);
  // Anything the interpreter prints goes to the error stream, the
  // client's log, and never into the protocol.
  dup2(2, 1);
  // Writing to a client that has gone would otherwise kill the process by signal; this way write
  // fails and Send returns false.
  signal(SIGPIPE, SIG_IGN);
  std::string body;
  for (;;) {
    int got = ReadMessage(&body);
    if (got == 0) return 1;
    // With exceptions turned off, bad JSON gives a discarded value. A missing length gives null,
    // and both end in the same error answer with a null id, after which reading goes on.
    json message = got > 0 ? json::parse(body, nullptr, false) : json();
    if (got < 0 || message.is_discarded() || !message.is_object()) {
      if (!s.Send(
              {{"jsonrpc", "2.0"},
               {"id", nullptr},
               {"error", {{"code", PARSE_ERROR}, {"message", "the message is no JSON object"}}}}))
        return 1;
      continue;
    }
    // Looked at before Handle, so exit works in any state, even before initialize. The status is 0
    // only if shutdown came first.
    const json *method = Member(message, "method");
    if (method != nullptr && method->is_string() && method->get<std::string>() == "exit")
      return s.shutting_down ? 0 : 1;
    Handle(&s, message);
    // Everything a message read is released: its pages go back.
    ReturnFreePages();
  }
}

#else

// Keeps the entry point in builds without KFP_JSON. Its status 2 differs from the 0 and 1 the
// server returns.
int RunLanguageServer() {
  fputs("kfp: --lsp needs JSON support, which this kfp was built without (nlohmann-json3-dev)\n",
        stderr);
  return 2;
}

#endif
