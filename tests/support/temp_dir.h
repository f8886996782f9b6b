// A fresh folder under $TMPDIR for one test, removed with everything in it.
#pragma once

#include <filesystem>
#include <string>

#include "platform/temp_folder.h"

namespace veltra::test {

class TempDir {
 public:
  TempDir() {
    path_ = platform::makeTemporaryFolder(std::filesystem::temp_directory_path().string(), "veltra-");
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace veltra::test
