// Reading back what a test's code wrote to a stdio stream.
#pragma once

#include <cstdio>
#include <string>

namespace veltra::test {

// The whole content of a stdio stream, read from its start.
inline std::string slurp(FILE* f) {
  std::string s;
  std::rewind(f);
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  return s;
}

// A tmpfile() stream whose content can be read back.
class CaptureFile {
 public:
  CaptureFile() : file_(std::tmpfile()) {}
  ~CaptureFile() {
    if (file_) std::fclose(file_);
  }
  CaptureFile(const CaptureFile&) = delete;
  CaptureFile& operator=(const CaptureFile&) = delete;
  FILE* get() const { return file_; }
  std::string text() const {
    std::fflush(file_);
    long size = std::ftell(file_);
    std::string out(size_t(size > 0 ? size : 0), '\0');
    std::rewind(file_);
    size_t got = std::fread(out.data(), 1, out.size(), file_);
    out.resize(got);
    std::fseek(file_, 0, SEEK_END);
    return out;
  }

 private:
  FILE* file_;
};

}  // namespace veltra::test
