// kfp --install-kernel: writes the notebook kernel's kernelspec, made from
// the template beside the kernel's Python package, for this kfp.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "shell/shell.h"

#if KFP_JSON
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

// The Python that has Debian's ipykernel.
#ifndef KFP_PYTHON
#define KFP_PYTHON "/usr/bin/python3"
#endif

// Installs a Jupyter kernelspec: it finds the running executable, locates the package directory
// from it, fills in the JSON template found there and writes the result as kernel.json in a
// kernels directory. That directory lies under the given prefix, or else is chosen from the user's
// environment. Each failure is reported on stderr and ends the run with a nonzero status. A build
// without the JSON library has only a stub that refuses.
static bool IsDir(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The directory that holds kfp_kernel: share/kfp/jupyter beside an
// installed kfp, or the source tree's for a kfp in a build tree.
static std::string PackageDir(const std::string &exe) {
  // For /usr/bin/kfp this is /usr/bin/../share/kfp/jupyter, which realpath below turns into
  // /usr/share/kfp/jupyter.
  std::string installed = exe.substr(0, exe.rfind('/')) + "/../share/kfp/jupyter";
  char real[PATH_MAX];
  if (IsDir(installed + "/kfp_kernel") && realpath(installed.c_str(), real) != nullptr) return real;
#ifdef KFP_SOURCE_JUPYTER
  if (IsDir(KFP_SOURCE_JUPYTER "/kfp_kernel")) return KFP_SOURCE_JUPYTER;
#endif
  // Empty means not found; InstallKernel tests for it.
  return "";
}

// Where Jupyter looks for one user's kernels.
static std::string UserKernels() {
  const char *data = getenv("JUPYTER_DATA_DIR");
  // A variable set to the empty string counts as unset, here and for XDG_DATA_HOME.
  if (data != nullptr && *data != '\0') return std::string(data) + "/kernels";
  const char *xdg = getenv("XDG_DATA_HOME");
  if (xdg != nullptr && *xdg != '\0') return std::string(xdg) + "/jupyter/kernels";
  const char *home = getenv("HOME");
  return std::string(home != nullptr ? home : ".") + "/.local/share/jupyter/kernels";
}

// Makes each leading part in turn: "/a/b" gives "/a", then "/a/b". Starting at 1 avoids an empty
// part before the leading slash.
static bool MakeDirs(const std::string &path) {
  for (size_t k = 1; k <= path.size(); k++) {
    if (k < path.size() && path[k] != '/') continue;
    std::string part = path.substr(0, k);
    if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return true;
}

int InstallKernel(const char *prefix) {
  char exe[PATH_MAX];
  // readlink writes no '\0', so one byte is kept free for it.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) {
    fprintf(stderr, "kfp: --install-kernel: cannot find kfp itself: %s\n", strerror(errno));
    return 1;
  }
  exe[n] = '\0';
  std::string package = PackageDir(exe);
  std::ifstream in(package + "/kernel.json.in");
  // The empty check is needed as well: with no package, the path opened is /kernel.json.in in the
  // root directory.
  if (package.empty() || !in) {
    fputs("kfp: --install-kernel: the kernel package kfp_kernel is not installed\n", stderr);
    return 1;
  }
  std::stringstream text;
  text << in.rdbuf();
  // The false turns exceptions off: bad JSON gives a discarded value, tested next.
  nlohmann::json kernel_json = nlohmann::json::parse(text.str(), nullptr, false);
  if (kernel_json.is_discarded() || !kernel_json.is_object()) {
    fprintf(stderr, "kfp: --install-kernel: %s/kernel.json.in is no JSON object\n",
            package.c_str());
    return 1;
  }
  // Only the interpreter is replaced; the template's other arguments stay.
  kernel_json["argv"][0] = KFP_PYTHON;
  kernel_json["env"]["PYTHONPATH"] = package;
  kernel_json["env"]["KFP"] = exe;
  // A tree chosen at install time stays the notebooks' tree.
  const char *root = getenv("KFPROOT");
  if (root != nullptr && *root != '\0') kernel_json["env"]["KFPROOT"] = root;
  std::string dir =
      (prefix != nullptr ? std::string(prefix) + "/share/jupyter/kernels" : UserKernels()) + "/kfp";
  std::ofstream out;
  if (MakeDirs(dir)) out.open(dir + "/kernel.json");
  // If MakeDirs failed, the unopened stream still tests good here, but writing to it fails, which
  // the next test catches.
  if (out) out << kernel_json.dump(1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
  if (!out) {
    fprintf(stderr, "kfp: --install-kernel: %s: %s\n", dir.c_str(), strerror(errno));
    return 1;
  }
  printf("kernel kfp installed in %s\n", dir.c_str());
  return 0;
}

#else

int InstallKernel(const char *) {
  fputs("kfp: this kfp was built without --install-kernel (it needs nlohmann-json3-dev)\n", stderr);
  return 2;
}

#endif
