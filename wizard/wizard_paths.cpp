// Path helpers; the folder listing comes from platform::listDirectory.
#include "wizard/wizard_paths.h"

#include <algorithm>
#include "platform/file.h"
#include "platform/path.h"

namespace veltra::wizard {
namespace {

bool endsWithNoCase(const std::string& name, const std::string& suffix) {
  // The strict comparison leaves out a file whose whole name is the extension, such as ".ndt".
  return name.size() > suffix.size() &&
         platform::equalsNoCase(std::string_view(name).substr(name.size() - suffix.size()), suffix);
}

}  // namespace

std::string withoutExtension(const std::string& path) {
  std::string_view name = platform::baseName(path);
  // Only the last component is searched, so a dot in a folder's name is left alone: "a.b\\c" comes
  // back unchanged.
  size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? path : path.substr(0, path.size() - (name.size() - dot));
}

bool isPathSeparator(char c) { return c == '\\' || c == '/'; }

bool hasDriveLetter(const std::string& path) {
  return path.size() >= 2 && path[1] == ':' &&
         ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

// Splits the path after its fixed head and keeps a stack of components, from which ".." takes the
// last. For "C:\\a\\..\\..\\b" the head is "C:\\", the first ".." removes "a", the second has
// nothing left to remove and is dropped, and the result is "C:\\b".
std::string plainFolder(const std::string& path) {
  const std::string form = systemForm(path);
  // The fixed head: a drive letter, a share's two backslashes, a root.
  size_t head = 0;
  if (hasDriveLetter(form)) head = 2;
  if (form.compare(head, 2, "\\\\") == 0) head += 2;
  else if (head < form.size() && form[head] == '\\') head += 1;
  std::vector<std::string> parts;
  size_t at = head;
  // A trailing separator yields one last empty part, which is skipped; that is how it disappears
  // from the result.
  while (at <= form.size()) {
    size_t end = form.find('\\', at);
    if (end == std::string::npos) end = form.size();
    std::string part = form.substr(at, end - at);
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") parts.pop_back();
      else if (head == 0) parts.push_back(part);  // a relative path keeps what climbs out of it
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    at = end + 1;
  }
  std::string out = form.substr(0, head);
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? "\\" : "") + parts[i];
  // A relative path that cancels itself out, like "a\\..", becomes "." rather than an empty
  // string.
  return out.empty() ? std::string(".") : out;
}

std::string systemForm(const std::string& path) {
  std::string out;
  out.reserve(path.size());
  for (size_t i = 0; i < path.size(); ++i) {
    char c = isPathSeparator(path[i]) ? '\\' : path[i];
    // Starting at index 2 preserves the two leading backslashes of a share, while a third one is
    // still dropped.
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
  // Sorting the bare names before joining keeps the folder's text out of the comparison.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) { return platform::lessNoCase(a, b); });
  std::vector<std::string> paths;
  paths.reserve(names.size());
  for (const std::string& n : names) paths.push_back(joinPath(folder, n));
  return paths;
}

}  // namespace veltra::wizard
