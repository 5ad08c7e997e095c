// A temporary folder for in-process tests: made fresh (mode 0700) under the system's temporary
// folder, removed with everything in it when the object goes.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

struct TempDir {
  std::filesystem::path path;
  explicit TempDir(const char *prefix = "rc-test") {
    std::string tmpl = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (mkdtemp(tmpl.data()))
      path = tmpl;
    else
      ADD_FAILURE() << "mkdtemp " << tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  // A path inside the folder.
  std::string file(const std::string &name) const { return (path / name).string(); }
  std::string str() const { return path.string(); }
};
