// kfp --new DIR: a workspace to start in from anywhere. DIR becomes a name
// tree's root whose lib links to the shipped library, and DIR/user its
// start module, whose %IMPORT is the shipped demo module's, so that every
// primitive and the library are known by their bare names.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "names/names.h"
#include "shell/shell.h"

// Where the shipped tree is: installed below the binary's prefix, or the
// source tree the binary was built from (both set by CMake).
#ifndef KFP_DATA_DIR
#define KFP_DATA_DIR "share"
#endif
#ifndef KFP_SOURCE_TREE
#define KFP_SOURCE_TREE ""
#endif

static constexpr int STATUS_FAILED = 1, STATUS_USAGE = 2;
static const char START_MODULE[] = "user";

static bool IsDirectory(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

static std::string RealPath(const std::string &path) {
  char buf[PATH_MAX];
  return realpath(path.c_str(), buf) != nullptr ? buf : "";
}

// The shipped tree: the first candidate that holds the library and the
// demo module's import file; "" when none does.
static std::string ShippedTree() {
  std::string exe = RealPath("/proc/self/exe");
  std::string candidates[] = {
      exe.substr(0, exe.rfind('/')) + "/../" KFP_DATA_DIR "/kfp/fp",
      KFP_SOURCE_TREE,
  };
  for (const std::string &tree : candidates) {
    struct stat st;
    std::string import = tree + "/demo/" + IMPORT_FILE;
    if (!tree.empty() && IsDirectory(tree + "/lib") && stat(import.c_str(), &st) == 0)
      return RealPath(tree);
  }
  return "";
}

// A directory may become the workspace when it is missing or empty.
static bool MakeRoot(const std::string &dir) {
  if (mkdir(dir.c_str(), 0777) == 0) return true;
  if (errno != EEXIST || !IsDirectory(dir)) return false;
  std::unique_ptr<DIR, int (*)(DIR *)> d(opendir(dir.c_str()), closedir);
  if (d == nullptr) return false;
  while (const dirent *e = readdir(d.get())) {
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) {
      errno = EEXIST;
      return false;
    }
  }
  return true;
}

// Copies a file to a new one; false, with errno set, when either fails.
static bool CopyFile(const std::string &from, const std::string &to) {
  std::unique_ptr<FILE, int (*)(FILE *)> in(fopen(from.c_str(), "r"), fclose);
  if (in == nullptr) return false;
  FILE *out = fopen(to.c_str(), "wx");
  if (out == nullptr) return false;
  bool ok = true;
  for (int c; ok && (c = getc(in.get())) != EOF;)
    ok = putc(c, out) != EOF;
  ok = ok && !ferror(in.get());
  return fclose(out) == 0 && ok;
}

// A word as the shell reads it back: quoted unless it is plain.
static std::string ShellWord(const std::string &word) {
  if (word.find_first_not_of(
          "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-+") ==
      std::string::npos)
    return word;
  std::string quoted = "'";
  for (char c : word)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

int NewWorkspace(int argc, char **argv) {
  if (argc < 1) {
    ErrPrintf("kfp: --new needs a directory\n");
    return STATUS_USAGE;
  }
  if (argc > 1) {
    ErrPrintf("kfp: extra argument %s\n", argv[1]);
    return STATUS_USAGE;
  }
  std::string tree = ShippedTree();
  if (tree.empty()) {
    ErrPrintf("kfp: the shipped library is not installed (share/kfp/fp)\n");
    return STATUS_FAILED;
  }
  std::string dir = argv[0];
  if (!MakeRoot(dir)) {
    ErrPrintf("kfp: %s: %s\n", dir.c_str(), strerror(errno));
    return STATUS_FAILED;
  }
  std::string root = RealPath(dir);
  std::string start = root + "/" + START_MODULE;
  if (symlink((tree + "/lib").c_str(), (root + "/lib").c_str()) != 0 ||
      mkdir(start.c_str(), 0777) != 0 ||
      !CopyFile(tree + "/demo/" + IMPORT_FILE, start + "/" + IMPORT_FILE)) {
    ErrPrintf("kfp: %s: %s\n", dir.c_str(), strerror(errno));
    return STATUS_FAILED;
  }
  printf("cd %s && KFPROOT=%s %s\n", ShellWord(start).c_str(), ShellWord(root).c_str(),
         ShellWord(RealPath("/proc/self/exe")).c_str());
  return 0;
}
