// Path helpers; the folder listing comes from platform::listDirectory.
#include "wizard/wizard_paths.h"

#include <algorithm>
#include "platform/file.h"
#include "platform/path.h"

namespace veltra::wizard {
namespace {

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

std::string systemForm(const std::string& path) {
  std::string out;
  out.reserve(path.size());
  for (size_t i = 0; i < path.size(); ++i) {
    char c = isPathSeparator(path[i]) ? '\\' : path[i];
    if (c == '\\' && i >= 2 && out.back() == '\\') continue;
    out += c;
  }
  return out;
}

std::string joinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if (isPathSeparator(folder.back())) return folder + name;
  return folder + "\\" + name;
}

std::vector<std::string> listFiles(const std::string& folder, const std::string& extension) {
  std::vector<platform::DirectoryEntry> entries;
  (void)platform::listDirectory(folder, entries);
  std::vector<std::string> names;
  for (platform::DirectoryEntry& e : entries)
    if (e.isFile && endsWithNoCase(e.name, extension)) names.push_back(std::move(e.name));
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) { return platform::lessNoCase(a, b); });
  std::vector<std::string> paths;
  paths.reserve(names.size());
  for (const std::string& n : names) paths.push_back(joinPath(folder, n));
  return paths;
}

}  // namespace veltra::wizard
