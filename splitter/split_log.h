// The splitter's log file, owned by one split.
//
// open() creates (or truncates) the file, write-only with owner read and
// write; "nul" (/dev/null) makes a log that swallows everything. Lines are
// formatted into a 1024-byte buffer, so one formatted line holds at most
// 1023 bytes (longer ones are cut). Nothing is written while no log is
// open, and a log that cannot be made leaves the split without one. The
// finishing texts go through a second handle on the same file, opened for
// appending (reopenForAppend). stream() lends the current handle to whoever
// must write into the same file (the service-document builder), who must
// let go of it before the log is closed.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "support/status.h"

namespace veltra::splitter {

class SplitLog {
 public:
  SplitLog() = default;
  ~SplitLog() { close(); }
  SplitLog(const SplitLog&) = delete;
  SplitLog& operator=(const SplitLog&) = delete;

  // Creates the log. false when the file cannot be created.
  [[nodiscard]] bool open(std::string_view path);
  // Opens the same file again for appending; false when it cannot be.
  [[nodiscard]] bool reopenForAppend();
  void close();

  // Writes a formatted line (at most 1023 bytes); the bytes written.
  int printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Writes the text of a failure as it is (nothing for ok).
  void failure(const support::Status& status);

  FILE* stream() const { return stream_; }
  bool isOpen() const { return stream_ != nullptr; }

 private:
  FILE* stream_ = nullptr;
  std::string path_;
};

}  // namespace veltra::splitter
