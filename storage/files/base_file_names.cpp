// The extensions of a base and its volumes are computed once from the
// paged file's own volume naming.
#include "storage/files/base_file_names.h"

#include <algorithm>
#include <set>

#include "platform/file.h"
#include "platform/path.h"
#include "storage/files/page_io.h"

namespace veltra::storage {
namespace {

constexpr int kLastVolume = 63;


// Built on the first call and shared afterwards. The names "x.ndt" and so on are only carriers:
// volumeName() turns them into volume names, of which the last three characters are kept in lower
// case.
const std::set<std::string>& baseExtensions() {
  static const std::set<std::string> extensions = [] {
    std::set<std::string> e{"ndt", "key", "str", "blb"};
    for (const char* own : {"x.ndt", "x.key", "x.str"})
      for (int v = 1; v <= kLastVolume; ++v) {
        const std::string name = volumeName(own, v);
        if (name.size() >= 3) e.insert(platform::lowerAscii(name.substr(name.size() - 3)));
      }
    return e;
  }();
  return extensions;
}

}  // namespace

bool isBaseExtension(std::string_view extension) {
  return extension.size() == 3 && baseExtensions().count(platform::lowerAscii(extension)) != 0;
}

std::vector<std::string> baseFileNames(const std::string& folder, std::string_view name, char separator) {
  std::vector<std::string> out;
  if (name.empty()) return out;
  std::vector<platform::DirectoryEntry> entries;
  (void)platform::listDirectory(folder, entries);
  for (const platform::DirectoryEntry& e : entries) {
    // The exact length leaves room for one separator and three extension characters, and makes the
    // index at name.size() valid. For the name BASE, BASE.ndt (8 characters) passes while
    // BASE2.ndt (9) does not.
    if (!e.isFile || e.name.size() != name.size() + 4 || e.name[name.size()] != separator) continue;
    if (!platform::equalsNoCase(std::string_view(e.name).substr(0, name.size()), name)) continue;
    if (!isBaseExtension(std::string_view(e.name).substr(name.size() + 1))) continue;
    out.push_back(e.name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string backupName(std::string_view path) {
  std::string out(path);
  const std::string_view name = platform::baseName(path);
  const size_t dot = name.rfind('.');
  // The dot is looked for in the file name only, so one in a folder name is never changed. In
  // data.d/base.ndt the name has 8 of 15 characters and its dot is at 4, so position 15 - 8 + 4 =
  // 11 becomes "!".
  if (dot != std::string_view::npos) out[path.size() - name.size() + dot] = '!';
  return out;
}

std::string restoredName(std::string_view backupPath) {
  const std::string_view name = platform::baseName(backupPath);
  // A backup name has its "!" fourth from the end, which assumes a three-character extension; the
  // length check keeps that index in range.
  if (name.size() < 4 || name[name.size() - 4] != '!') return std::string(backupPath);
  return std::string(backupPath.substr(0, backupPath.size() - 4)) + "." +
         platform::lowerAscii(backupPath.substr(backupPath.size() - 3));
}

}  // namespace veltra::storage
