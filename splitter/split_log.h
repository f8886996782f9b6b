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

  // Creates the log, or with `append` adds to the end of an existing one
  // (the installer's log of its runs). false when it cannot be opened.
  [[nodiscard]] bool open(std::string_view path, bool append = false);
  // Opens the same file again for appending; false when it cannot be.
  [[nodiscard]] bool reopenForAppend();
  void close();

  // Writes a formatted line (at most 1023 bytes); the bytes written.
  int printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Writes the text of a failure as it is (nothing for ok).
  void failure(const support::Status& status);

  // The text of the last failure given to failure(), also when no log is
  // open: what the split's output repeats when it gives up.
  const std::string& lastFailure() const { return lastFailure_; }
  const std::string& path() const { return path_; }

  FILE* stream() const { return stream_; }
  bool isOpen() const { return stream_ != nullptr; }

 private:
  FILE* stream_ = nullptr;
  std::string path_;
  std::string lastFailure_;
};

}  // namespace veltra::splitter
