/*
 * Answers questions about the process and its machine through direct POSIX calls, keeping no state
 * between them. Failures come back as values rather than exceptions or log lines: -1, nullopt or
 * an empty string. The two path queries share one pattern, growing a buffer until the answer fits.
 */
#include "platform/system.h"

#include <sys/statvfs.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>

#include "platform/path.h"

namespace veltra::platform {

LocalTime localTimeNow() {
  struct timeval tv;
  ::gettimeofday(&tv, nullptr);
  if (const char* fixed = std::getenv("SOURCE_DATE_EPOCH"); fixed && *fixed) {
    char* end = nullptr;
    const long long secs = std::strtoll(fixed, &end, 10);
    // The whole value must be a non-negative number; with "12x" the real clock stays in use.
    if (end && *end == 0 && secs >= 0) {
      tv.tv_sec = time_t(secs);
      tv.tv_usec = 0;
    }
  }
  struct tm tm;
  time_t secs = tv.tv_sec;
  ::localtime_r(&secs, &tm);
  LocalTime t;
  t.year = tm.tm_year + 1900;
  t.month = tm.tm_mon + 1;
  t.day = tm.tm_mday;
  t.hour = tm.tm_hour;
  t.minute = tm.tm_min;
  t.second = tm.tm_sec;
  // Microseconds 987654 give 98, so the range is 0 to 99.
  t.hundredths = int(tv.tv_usec / 10000);
  t.weekday = tm.tm_wday;
  return t;
}

std::string dateText(const LocalTime& t) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char buf[64];
  // Out-of-range values fall back to Sunday and January, which keeps the table lookups within
  // bounds.
  int wd = (t.weekday >= 0 && t.weekday < 7) ? t.weekday : 0;
  int mo = (t.month >= 1 && t.month <= 12) ? t.month - 1 : 0;
  std::snprintf(buf, sizeof buf, "%s %s %02d %02d:%02d:%02d %4d", kDays[wd], kMonths[mo], t.day,
                t.hour, t.minute, t.second, t.year);
  return buf;
}

std::optional<std::string> getEnv(const char* name) {
  const char* v = std::getenv(name);
  // A variable set to nothing gives an empty string, distinct from an unset one.
  if (!v) return std::nullopt;
  return std::string(v);
}

int64_t freeDiskSpace(std::string_view path) {
  std::string host = hostPath(path.empty() ? std::string_view(".") : path);
  struct statvfs st;
  if (::statvfs(host.c_str(), &st) != 0) return -1;
  // f_bavail counts the blocks open to unprivileged users, in units of f_frsize. Widening first
  // keeps the product in 64 bits: 2000000 blocks of 4096 bytes give 8192000000.
  return int64_t(st.f_bavail) * int64_t(st.f_frsize);
}

bool stdoutIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }
bool stdinIsTerminal() { return ::isatty(STDIN_FILENO) == 1; }

long processId() { return long(::getpid()); }

void sleepMilliseconds(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace veltra::platform

namespace veltra::platform {

std::string executablePath() {
  std::string path(256, '\0');
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    if (n < 0) return {};
    // readlink cuts a long target without an error and adds no NUL, so a completely filled buffer
    // may be incomplete and is doubled, up to 65536 bytes.
    if (size_t(n) < path.size()) {
      path.resize(size_t(n));
      return path;
    }
    if (path.size() >= 65536) return {};
    path.resize(path.size() * 2);
  }
}

std::string currentFolder() {
  std::string path(256, '\0');
  for (;;) {
    if (::getcwd(path.data(), path.size())) {
      path.resize(std::char_traits<char>::length(path.c_str()));
      return path;
    }
    // ERANGE means the buffer was too small; other errors would not be cured by a larger one.
    if (errno != ERANGE || path.size() >= 65536) return {};
    path.resize(path.size() * 2);
  }
}

}  // namespace veltra::platform
