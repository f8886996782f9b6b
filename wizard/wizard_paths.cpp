// Path helpers; the folder listing walks the host form of the path with the
// standard library.
#include "wizard/wizard_paths.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/path.h"

namespace veltra::wizard {
namespace {

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool lessNoCase(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return lowerAscii(x) < lowerAscii(y); });
}

bool endsWithNoCase(const std::string& name, const std::string& suffix) {
  return name.size() > suffix.size() &&
         platform::equalsNoCase(std::string_view(name).substr(name.size() - suffix.size()), suffix);
}

}  // namespace

std::string withoutExtension(const std::string& path) {
  std::string_view name = platform::baseName(path);
  size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? path : path.substr(0, path.size() - (name.size() - dot));
}

bool isPathSeparator(char c) { return c == '\\' || c == '/'; }

bool hasDriveLetter(const std::string& path) {
  return path.size() >= 2 && path[1] == ':' &&
         ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

std::string joinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if (isPathSeparator(folder.back())) return folder + name;
  return folder + "\\" + name;
}

std::vector<std::string> listFiles(const std::string& folder, const std::string& extension) {
  std::vector<std::string> names;
  std::error_code ec;
  std::string host = platform::hostPath(folder.empty() ? std::string(".") : folder);
  std::filesystem::directory_iterator it(host, ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    std::error_code typeError;
    if (!it->is_regular_file(typeError) || !endsWithNoCase(name, extension)) continue;
    names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end(), lessNoCase);
  std::vector<std::string> paths;
  paths.reserve(names.size());
  for (const std::string& n : names) paths.push_back(joinPath(folder, n));
  return paths;
}

}  // namespace veltra::wizard
