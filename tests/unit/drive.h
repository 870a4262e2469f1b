// Test helper: a drive of fixture files in a temporary directory, removed
// when the process ends.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace kfptest {

struct FixtureFile {
  const char *path; // below the drive
  const char *text;
};

inline std::string &DrivePath() {
  static std::string drive;
  return drive;
}

inline void RemoveDrive() {
  std::error_code ignored;
  std::filesystem::remove_all(DrivePath(), ignored);
}

// Makes the directory (its name starts with `prefix`) and writes the files;
// returns its path, or "" when something could not be made. One drive a
// process.
template <size_t N> std::string MakeDrive(const char *prefix, const FixtureFile (&files)[N]) {
  const char *tmp = getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr) return "";
  DrivePath() = name.data();
  atexit(RemoveDrive);
  for (const FixtureFile &file : files) {
    std::filesystem::path path = std::filesystem::path(DrivePath()) / file.path;
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    FILE *f = fopen(path.c_str(), "w");
    if (f == nullptr) return "";
    bool ok = fputs(file.text, f) >= 0;
    if (fclose(f) != 0 || !ok) return "";
  }
  return DrivePath();
}

} // namespace kfptest
