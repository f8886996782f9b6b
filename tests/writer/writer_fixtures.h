// Helpers shared by the target writer's tests: byte patterns, raw file
// access, and a child process with a file size limit (a full disk).
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "support/bytes.h"
#include "support/file_bytes.h"
#include "support/status.h"
#include "writer/index_writer.h"

namespace veltra::test {

// n bytes that differ from object to object (and from page to page).
inline std::vector<uint8_t> pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  std::mt19937 rng(seed * 2654435761u + 17);
  for (auto& b : v) b = uint8_t(rng());
  return v;
}

// The writer's indexes and cursors for tests that only need them made:
// none when the writer refused (its status goes to `why` when asked for).
inline std::unique_ptr<writer::IndexWriter> newIndex(writer::TargetBase& base, std::string_view name,
                                                     support::Status* why = nullptr) {
  auto made = writer::createIndex(base, name);
  if (why) *why = made.status();
  return made.take();
}
inline std::unique_ptr<writer::IndexWriter> existingIndex(writer::BaseFiles& base, std::string_view name,
                                                          support::Status* why = nullptr) {
  auto made = writer::openIndex(base, name);
  if (why) *why = made.status();
  return made.take();
}
inline std::unique_ptr<writer::KeyCursor> cursorOver(writer::IndexWriter& index) {
  return writer::openCursor(index).take();
}

// Runs `body` in a child process whose files may not grow past `limit`
// bytes (writes beyond fail with EFBIG; SIGXFSZ is ignored). The child's
// exit status: what body returned, or -1 when it did not end normally.
inline int runWithFileLimit(rlim_t limit, const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit r{limit, limit};
    ::setrlimit(RLIMIT_FSIZE, &r);
    ::_exit(body());
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace veltra::test
