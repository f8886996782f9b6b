// Base file names: the extensions of a base and its volumes are computed
// once from the engine's own volume naming.
#include "wizard/base_files.h"

#include <algorithm>
#include <set>

#include "platform/file.h"
#include "platform/path.h"
#include "storage/files/page_io.h"
#include "wizard/wizard_paths.h"

namespace veltra::wizard {
namespace {

constexpr int kMaxVolume = 63;

std::string lowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

const std::set<std::string>& baseExtensions() {
  static const std::set<std::string> extensions = [] {
    std::set<std::string> e{"ndt", "key", "str", "blb"};
    for (const char* own : {"x.ndt", "x.key", "x.str"})
      for (int v = 1; v <= kMaxVolume; ++v) {
        std::string name = storage::volumeName(own, v);
        if (name.size() >= 3) e.insert(lowerAscii(name.substr(name.size() - 3)));
      }
    return e;
  }();
  return extensions;
}

// Files of `folder` named NAME + separator + a base extension.
std::vector<BaseFile> filesWith(const std::string& folder, const std::string& name, char separator) {
  std::vector<BaseFile> out;
  if (name.empty()) return out;
  std::vector<platform::DirectoryEntry> entries;
  (void)platform::listDirectory(folder, entries);
  for (const platform::DirectoryEntry& e : entries) {
    if (!e.isFile || e.name.size() != name.size() + 4 || e.name[name.size()] != separator) continue;
    if (!platform::equalsNoCase(std::string_view(e.name).substr(0, name.size()), name)) continue;
    std::string extension = e.name.substr(name.size() + 1);
    if (!isBaseExtension(extension)) continue;
    out.push_back(BaseFile{joinPath(folder, e.name), extension});
  }
  std::sort(out.begin(), out.end(), [](const BaseFile& a, const BaseFile& b) { return a.path < b.path; });
  return out;
}

}  // namespace

bool isBaseExtension(std::string_view extension) {
  return extension.size() == 3 && baseExtensions().count(lowerAscii(extension)) != 0;
}

std::vector<BaseFile> baseFiles(const std::string& folder, const std::string& name) {
  return filesWith(folder, name, '.');
}

std::vector<BaseFile> backupFiles(const std::string& folder, const std::string& name) {
  return filesWith(folder, name, '!');
}

std::string restoredPath(const BaseFile& backup) {
  if (backup.path.size() < 4) return backup.path;
  return backup.path.substr(0, backup.path.size() - 4) + "." + lowerAscii(backup.extension);
}

std::string folderOf(const std::string& path) { return std::string(platform::dirName(path)); }

std::string nameOf(const std::string& path) { return std::string(platform::baseName(path)); }

}  // namespace veltra::wizard
