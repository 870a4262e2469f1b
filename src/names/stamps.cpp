// The stamps of the definition and import files as they were read (their
// modification time, size and inode), so that a file changed or removed
// since is read again: an import file at the next command, a definition at
// its first application in a command.
#include <sys/stat.h>
#include <unordered_map>
#include <vector>

#include "names/names.h"

namespace {
struct Stamp {
  bool exists = false;
  struct timespec mtime = {};
  off_t size = 0;
  ino_t inode = 0;
};
} // namespace

static Stamp StampOf(const struct stat *st) {
  Stamp s;
  if (st == nullptr) return s;
  s.exists = true;
  s.mtime = st->st_mtim;
  s.size = st->st_size;
  s.inode = st->st_ino;
  return s;
}

static bool SameStamp(const Stamp &a, const Stamp &b) {
  if (!a.exists || !b.exists) return a.exists == b.exists;
  return a.mtime.tv_sec == b.mtime.tv_sec && a.mtime.tv_nsec == b.mtime.tv_nsec &&
         a.size == b.size && a.inode == b.inode;
}

// The stamp of the file at a drive path now: one stat.
static Stamp StampNow(const char *drive_path) {
  char sys[FILE_PATH_MAX];
  struct stat st;
  bool found = SystemPath(drive_path, sys, sizeof sys) && stat(sys, &st) == 0;
  return StampOf(found ? &st : nullptr);
}

// Nodes are never freed, so they serve as keys for the whole run.
static std::unordered_map<NodePtr, Stamp> DefinitionStamps;
static std::vector<NodePtr> Definitions; // in the order first read
static std::unordered_map<NodePtr, Stamp> ImportStamps;
static std::vector<NodePtr> Modules;

void StampDefinition(NodePtr n, FILE *f) {
  struct stat st;
  Stamp s = StampOf(fstat(fileno(f), &st) == 0 ? &st : nullptr);
  auto [at, added] = DefinitionStamps.insert_or_assign(n, s);
  (void)at;
  if (added) Definitions.push_back(n);
}

void StampImports(NodePtr module, FILE *f) {
  struct stat st;
  Stamp s = StampOf(f != nullptr && fstat(fileno(f), &st) == 0 ? &st : nullptr);
  auto [at, added] = ImportStamps.insert_or_assign(module, s);
  (void)at;
  if (added) Modules.push_back(module);
}

void CheckDefinitionFile(NodePtr n) {
  n->traced &= uint8_t(~FILE_UNCHECKED);
  char path[FILE_PATH_MAX];
  auto found = DefinitionStamps.find(n);
  if (found == DefinitionStamps.end() || NodeFilePath(n, path, path + sizeof path) == nullptr)
    return;
  if (!SameStamp(found->second, StampNow(path))) ClearDefinition(n);
}

void CheckFilesAtCommand() {
  // A module's import file that changed is read as ed %IMPORT reads it.
  // Reading one may add modules: the list is walked by index.
  for (size_t k = 0; k < Modules.size(); k++) {
    NodePtr m = Modules[k];
    char path[FILE_PATH_MAX];
    if (!ImportFilePath(m, path) || SameStamp(ImportStamps[m], StampNow(path))) continue;
    ClearModule(m);
    LoadImports(m);
    if (SysFault) return;
  }
  for (NodePtr n : Definitions)
    if (n->type == DEFINITION && n->def.tag != BOTTOM && n->def.tag != CODE)
      n->traced |= FILE_UNCHECKED;
}
