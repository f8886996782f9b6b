/*
 * Turns a system path into a host path by picking a root folder from its prefix, then walking the
 * components one by one and correcting the letter case of each against the folder reached so far.
 * hostPath() drives this and leaves file system and environment lookups to the small helpers above
 * it. Nothing is cached, so the result depends on the files and variables present at the time of
 * the call.
 */
#include "platform/path.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace veltra::platform {
namespace {

bool exists(const std::string& p) {
  struct stat st;
  // lstat does not follow links, so a link whose target is gone still counts as existing and keeps
  // its spelling.
  return ::lstat(p.c_str(), &st) == 0;
}

std::string envOr(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return (v && *v) ? std::string(v) : std::string(fallback);
}

// Finds `name` in folder `dir` without regard to case; empty when absent.
std::string findNoCase(const std::string& dir, const std::string& name) {
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return {};
  std::string found;
  while (dirent* e = ::readdir(d)) {
    if (equalsNoCase(e->d_name, name)) {
      found = e->d_name;
      break;
    }
  }
  ::closedir(d);
  return found;
}

std::string joinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

}  // namespace

bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  return true;
}

bool lessNoCase(std::string_view a, std::string_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return lowerAscii(x) < lowerAscii(y); });
}

std::string lowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lowerAscii(c);
  return out;
}

std::string upperAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = upperAscii(c);
  return out;
}

// The view points into the caller's buffer, which must outlive it. It is empty when the path ends
// in a separator.
std::string_view baseName(std::string_view path) {
  size_t p = path.find_last_of("/\\");
  return p == std::string_view::npos ? path : path.substr(p + 1);
}

std::string_view dirName(std::string_view path) {
  size_t p = path.find_last_of("/\\");
  return p == std::string_view::npos ? std::string_view() : path.substr(0, p + 1);
}

std::string hostPath(std::string_view systemPath) {
  std::string s(systemPath);
  for (char& c : s)
    if (c == '\\') c = '/';
  // The whole name must match; "C:\nul" goes through the ordinary drive handling.
  if (equalsNoCase(s, "nul")) return "/dev/null";

  std::string root;  // the folder the remaining components are relative to
  std::string rest = s;
  if (s.size() >= 2 && s[1] == ':' &&
      ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'))) {
    char letter = char(s[0] >= 'a' ? s[0] - 'a' + 'A' : s[0]);
    std::string var = std::string("VELTRA_DRIVE_") + letter;
    // With VELTRA_DRIVE_C=/data, "C:\BASES\LAW" gets the root "/data/" and the rest "/BASES/LAW".
    // The walk skips the empty component before the first slash, giving /data/BASES/LAW.
    root = envOr(var.c_str(), "/");
    rest = s.substr(2);
    if (root.back() != '/') root += '/';
  } else if (s.size() >= 2 && s[0] == '/' && s[1] == '/') {
    root = envOr("VELTRA_SHARES", "/");
    if (root.back() != '/') root += '/';
    rest = s.substr(2);
  } else if (!s.empty() && s[0] == '/') {
    root.assign(1, '/');  // (not = "/": a false -Wrestrict of GCC 12 at -O3)
    rest = s.substr(1);
  }

  // Walk the components, resolving each against what exists.
  std::string out = root;
  size_t pos = 0;
  bool missing = false;  // once a component is missing, the rest are kept as given
  while (pos <= rest.size()) {
    size_t next = rest.find('/', pos);
    if (next == std::string::npos) next = rest.size();
    std::string comp = rest.substr(pos, next - pos);
    bool last = next >= rest.size();
    if (!comp.empty()) {
      std::string candidate = joinPath(out, comp);
      // "." and ".." are kept as written. After the first missing component there is no folder to
      // search, so the checks stop.
      if (!missing && comp != "." && comp != ".." && !exists(candidate)) {
        std::string real = findNoCase(out, comp);
        if (!real.empty())
          candidate = joinPath(out, real);
        else
          missing = true;
      }
      out = candidate;
    }
    // A slash is added only where none ends the path yet, so "a//b" becomes "a/b" while a trailing
    // slash survives.
    if (!last && !out.empty() && out.back() != '/') out += '/';
    pos = next + 1;
  }
  return out;
}

}  // namespace veltra::platform
