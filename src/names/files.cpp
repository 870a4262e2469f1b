// Definition and import files on the drive, the directory cache, and the
// settings for the external programs.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lang/lang.h"
#include "names/names.h"

char DriveDir[FILE_PATH_MAX] = "/";
char EditorPath[SETTING_MAX] = "vi";
char DirProgram[SETTING_MAX] = "ls";
char DirCache[FILE_PATH_MAX] = "";

bool InitDrive() {
  const char *root = getenv("KFPROOT");
  if (root == nullptr || *root == '\0') root = "/";
  char real[PATH_MAX];
  struct stat st;
  if (realpath(root, real) == nullptr || stat(real, &st) != 0) {
    ErrPrintf("kfp: KFPROOT: %s: %s\n", root, strerror(errno));
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    ErrPrintf("kfp: KFPROOT: %s: %s\n", root, strerror(ENOTDIR));
    return false;
  }
  snprintf(DriveDir, sizeof DriveDir, "%s", real);
  return true;
}

bool StartDirectory(char *buf, size_t size, const char *dir) {
  buf[0] = '\0';
  char *cwd = dir == nullptr ? getcwd(nullptr, 0) : nullptr;
  char real[PATH_MAX];
  bool found = (dir != nullptr || cwd != nullptr) && realpath(dir ? dir : cwd, real) != nullptr;
  free(cwd);
  if (!found) {
    ErrPrintf("kfp: the current directory cannot be read; the current module is the root\n");
    return false;
  }
  size_t drive_len = strcmp(DriveDir, "/") == 0 ? 0 : strlen(DriveDir);
  if (strncmp(real, DriveDir, drive_len) != 0 ||
      (real[drive_len] != '/' && real[drive_len] != '\0')) {
    ErrPrintf("kfp: %s is outside KFPROOT %s; the current module is the root\n", real, DriveDir);
    return false;
  }
  const char *below = real + drive_len;
  snprintf(buf, size, "%s", strcmp(below, "/") == 0 ? "" : below);
  return true;
}

size_t DrivePathRoom() {
  return FILE_PATH_MAX - (strcmp(DriveDir, "/") == 0 ? 0 : strlen(DriveDir));
}

bool SystemPath(const char *drive_path, char *buf, size_t size) {
  const char *dir = *drive_path == '\0' ? "/" : drive_path;
  int n = strcmp(DriveDir, "/") == 0 ? snprintf(buf, size, "%s", dir)
                                     : snprintf(buf, size, "%s%s", DriveDir, dir);
  return n >= 0 && size_t(n) < size;
}

// "." and ".." would lead out of the module's directory, and "/" would add
// a directory of its own: such names have no file.
static bool IsFileName(const char *name) {
  return strcmp(name, ".") != 0 && strcmp(name, "..") != 0 && strchr(name, '/') == nullptr;
}

// Appends "/" and the file name of a name at r; null when it does not fit
// or the name has no file.
static char *AppendFileName(StrPtr s, char *r, char *end) {
  if (r == nullptr || end - r < 2) return nullptr;
  *r++ = '/';
  int32_t room = int32_t(end - r) - 1;
  if (StrLen(s) > room) return nullptr;
  char name[FILE_NAME_CHARS + 1];
  StrCursor cur;
  OpenStr(&cur, &s);
  ReadStrChunk(&cur, name, sizeof name);
  if (!IsFileName(name)) return nullptr;
  size_t len = strlen(name);
  memcpy(r, name, len + 1);
  return r + len;
}

char *NodeFilePath(NodePtr n, char *buf, char *end) {
  if (size_t(end - buf) > DrivePathRoom()) end = buf + DrivePathRoom();
  if (n->parent == nullptr) {
    *buf = '\0';
    return buf;
  }
  CheckStack();
  return AppendFileName(n->name, NodeFilePath(n->parent, buf, end), end);
}

char *PathFilePath(ListPtr path, char *buf, char *end) {
  if (size_t(end - buf) > DrivePathRoom()) end = buf + DrivePathRoom();
  *buf = '\0';
  char *r = buf;
  for (ListPtr c = path; c != nullptr && r != nullptr; c = c->next)
    r = c->val.tag == STRING ? AppendFileName(c->val.str, r, end) : nullptr;
  return r;
}

char *ObjectFilePath(const Object *obj, char *buf, char *end) {
  if (obj->tag != NODE) return nullptr;
  return NodeFilePath(obj->node, buf, end);
}

static bool ChangeDir(const char *dir) {
  char sys[FILE_PATH_MAX];
  return SystemPath(dir, sys, sizeof sys) && chdir(sys) == 0;
}

const char *EnterFileDir(const char *path) {
  const char *slash = strrchr(path, '/');
  if (slash == nullptr) return nullptr;
  char dir[FILE_PATH_MAX];
  size_t len = slash == path ? 1 : size_t(slash - path);
  memcpy(dir, path, len);
  dir[len] = '\0';
  if (strcmp(dir, DirCache) != 0) {
    if (!ChangeDir(dir)) return nullptr;
    memcpy(DirCache, dir, len + 1);
  }
  return slash + 1;
}

FILE *OpenRegularFile(const char *name, const char *mode) {
  // A named pipe (or a device) is passed over before it is opened: where
  // the file system ignores O_NONBLOCK, as emscripten's does, the open
  // would wait for a writer. Natively the flag and the check after the open
  // still hold for a file replaced in between; the flag means nothing to
  // the regular file that is read then.
  struct stat st;
  if (stat(name, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  int fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  FILE *f = nullptr;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) f = fdopen(fd, mode);
  if (f == nullptr) close(fd);
  return f;
}

FILE *OpenPath(const char *path, const char *mode) {
  const char *name = EnterFileDir(path);
  return name != nullptr ? OpenRegularFile(name, mode) : nullptr;
}

// A break while the answer is typed is no end of input.
static int ReadChar() {
  for (;;) {
    int c = getchar();
    if (c != EOF || !ferror(stdin) || errno != EINTR) return c;
    clearerr(stdin);
  }
}

// The answer to the edit question, read from standard input itself; the
// rest of its line is discarded, and the end of input counts as "n".
static int ReadAnswer() {
  fflush(stdout);
  int c;
  if (ConsoleAnswer(&c)) return c == EOF ? 'n' : c;
  c = ReadChar();
  if (c == EOF) return 'n';
  if (c != '\n') {
    int d;
    do
      d = ReadChar();
    while (d != '\n' && d != EOF);
  }
  return c;
}

bool AnswerYes() {
  int answer = ReadAnswer();
  while (answer != 'y' && answer != 'n') {
    printf("Respond with y or n\n");
    answer = ReadAnswer();
  }
  return answer == 'y';
}

void LoadDefinition(NodePtr origin, Object *obj) {
  NodePtr n = obj->node;
  char path[FILE_PATH_MAX];
  // The module's import file lies among its definition files but is none.
  if (NodeFilePath(n, path, path + sizeof path) == nullptr ||
      strcmp(strrchr(path, '/') + 1, IMPORT_FILE) == 0) {
    DefError(origin, obj, "invalid name for function");
    return;
  }
  for (;;) {
    FILE *f = OpenPath(path, "r");
    if (f == nullptr) return;
    InputSource src{};
    InitSource(&src, n->parent, f, 0);
    Object def{};
    bool ok = InDef(&src, n->name, &def);
    if (ok) StampDefinition(n, f);
    fclose(f);
    if (ok) {
      n->def = def;
      return;
    }
    // An exhausted store (reported already) is no fault of the file: the
    // command is abandoned without the question.
    if (SysFault) return;
    // A batch run has no one to answer: the report stands, nothing is read.
    if (BatchRun) return;
    printf("Do you wish to edit %s ? ", path);
    if (!AnswerYes()) return;
    ExecEdit(path);
  }
}

int FindDefinitionFile(NodePtr n, char *path) {
  if (NodeFilePath(n, path, path + FILE_PATH_MAX) == nullptr ||
      strcmp(strrchr(path, '/') + 1, IMPORT_FILE) == 0)
    return -1;
  char sys[FILE_PATH_MAX];
  struct stat st;
  return SystemPath(path, sys, sizeof sys) && stat(sys, &st) == 0 && S_ISREG(st.st_mode) ? 1 : 0;
}

// A person at the terminal, or the reader of a batch run's errors, learns
// where the definition was looked for. A file that is there but did not
// read has had its own report.
void ReportFileLookedFor(NodePtr n) {
  if (!BatchRun && !AtTerminal()) return;
  char path[FILE_PATH_MAX];
  if (FindDefinitionFile(n, path) == 0) ReportPrintf("no file %s\n", path);
}

bool ImportFilePath(NodePtr module, char *buf) {
  char *end = NodeFilePath(module, buf, buf + FILE_PATH_MAX);
  if (end == nullptr || size_t(end - buf) + 1 + sizeof IMPORT_FILE > DrivePathRoom()) return false;
  snprintf(end, FILE_PATH_MAX - size_t(end - buf), "/%s", IMPORT_FILE);
  return true;
}

void LoadImports(NodePtr module) {
  char path[FILE_PATH_MAX];
  if (!ImportFilePath(module, path)) return;
  FILE *f = OpenPath(path, "r");
  StampImports(module, f);
  if (f == nullptr) return;
  InputSource src{};
  InitSource(&src, module, f, 0);
  ReadImports(&src, module);
  fclose(f);
}

void GetEnvSetting(const char *var, char *dest, int limit) {
  const char *value = getenv(var);
  if (value == nullptr || *value == '\0') return;
  if (strlen(value) < size_t(limit))
    memcpy(dest, value, strlen(value) + 1);
  else
    ErrPrintf("Error: %s in enviroment is longer than %d\n", var, 62);
}

// The module path of the start directory: each "/"-separated name is cut at
// the first character that cannot stand in a name, and the path ends there.
static ListPtr StartPath(const char *dir) {
  ListPtr path = nullptr;
  ListPtr *tail = &path;
  const char *p = dir;
  while (*p == '/') {
    p++;
    const char *name = p;
    while (*p != '\0' && *p != '/' &&
           (IsLetter(*p) || IsDigit(*p) || strchr(NAME_DELIMS, *p) == nullptr))
      p++;
    if (p == name) break;
    char buf[FILE_PATH_MAX];
    memcpy(buf, name, size_t(p - name));
    buf[p - name] = '\0';
    AllocCells(tail, 1);
    if (SysFault) break;
    (*tail)->val.refs = 0;
    (*tail)->val.tag = STRING;
    (*tail)->val.str = MakeStr(buf);
    tail = &(*tail)->next;
  }
  return path;
}

void InitFile(const char *start_dir) {
  GetEnvSetting("EDITOR", EditorPath, SETTING_MAX);
  GetEnvSetting("KFPDIR", DirProgram, SETTING_MAX);
  CurrentModule = Root;
  if (*start_dir == '\0') return;
  ListPtr path = StartPath(start_dir);
  NodePtr module = ResolvePath(path, MODULE);
  DropList(path);
  if (module != nullptr && module->type == MODULE) CurrentModule = module;
  // Out of cells the start module could not be made: start-up fails, and
  // the root would be named here for no reason.
  if (SysFault) return;
  // Names are cut to 8 characters in file paths (and a module path ends at
  // a character no name can hold), so the start module's files may live
  // elsewhere than the start directory: say where they are looked up.
  char dir[FILE_PATH_MAX];
  if (NodeFilePath(CurrentModule, dir, dir + sizeof dir) != nullptr && strcmp(dir, start_dir) != 0)
    ErrPrintf("kfp: the start module's files are read from %s, not %s\n", dir[0] ? dir : "/",
              start_dir);
}
