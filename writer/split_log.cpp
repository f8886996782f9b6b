/*
 * Keeps one process-wide log stream, with its path, and writes formatted or recoded text to it.
 * The stream pointer is the gate: while it is null, both writers return 0 and drop their text.
 * Each write is flushed before the call returns.
 */
#include "writer/split_log.h"

#include <cstdarg>
#include <string>

#include "platform/file.h"
#include "support/log/code_page.h"

namespace veltra::writer {
namespace {

struct LogState {
  FILE* stream = nullptr;
  std::string path;
  bool opened = false;  // openLog() has run in this process
};

LogState& state() {
  static LogState s;
  return s;
}

}  // namespace

int openLog(std::string_view path, bool redirectStderr) {
  LogState& s = state();
  // A repeated call ignores its arguments and reports whether a stream is open; going on would
  // truncate the log.
  if (s.opened) return s.stream ? 1 : 0;
  s.opened = true;
  s.path.assign(path);
  platform::Handle h = platform::openFile(
      path, platform::kWriteOnly | platform::kCreate | platform::kTruncate, 0600);
  if (h == platform::kNoHandle) return 0;
  if (redirectStderr) platform::duplicateToStderr(h);
  s.stream = ::fdopen(h, "w");
  if (!s.stream) {
    // A failed fdopen leaves the handle with us; after success, fclose closes it.
    platform::closeFile(h);
    return 0;
  }
  return 1;
}

int reopenLogForAppend() {
  LogState& s = state();
  if (!s.stream) return 0;
  std::fflush(s.stream);
  std::fclose(s.stream);
  s.stream = nullptr;
  // No truncation here, so earlier lines survive.
  platform::Handle h = platform::openFile(s.path, platform::kWriteOnly | platform::kAppend, 0600);
  if (h == platform::kNoHandle) return 0;
  s.stream = ::fdopen(h, "a");
  if (!s.stream) {
    platform::closeFile(h);
    return 0;
  }
  return 1;
}

int logf(const char* format, ...) {
  LogState& s = state();
  if (!s.stream) return 0;
  char buf[1024];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  if (n < 0) return 0;
  // vsnprintf returns the untruncated length: for 1500, only 1023 bytes are in buf.
  if (size_t(n) >= sizeof buf) n = int(sizeof buf - 1);
  std::fwrite(buf, 1, size_t(n), s.stream);
  std::fflush(s.stream);
  return n;
}

int logText(const char* text) {
  LogState& s = state();
  if (!s.stream || !text) return 0;
  std::string t = support::recode(support::kKoi8r, support::kCp866, text);
  std::fwrite(t.data(), 1, t.size(), s.stream);
  std::fflush(s.stream);
  return int(t.size());
}

FILE* logStream() { return state().stream; }
bool logOpen() { return state().stream != nullptr; }

void closeLog() {
  LogState& s = state();
  if (s.stream) std::fclose(s.stream);
  s.stream = nullptr;
  // Lets the next openLog create the file afresh.
  s.opened = false;
}

}  // namespace veltra::writer
