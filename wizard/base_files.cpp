/*
 * Finds a base's own files and its backups with one shared search that differs only in the
 * separator, and gets restored names and path parts from the storage and platform helpers. It only
 * works on names; no file is renamed or deleted here.
 */
#include "wizard/base_files.h"

#include <algorithm>

#include "platform/path.h"
#include "storage/files/base_file_names.h"
#include "wizard/wizard_paths.h"

namespace veltra::wizard {
namespace {

// Files of `folder` named NAME + separator + a base extension.
std::vector<BaseFile> filesWith(const std::string& folder, const std::string& name, char separator) {
  std::vector<BaseFile> out;
  // The extension begins one character past the name, after the separator: LAW!ndt gives
  // substr(4), "ndt".
  for (const std::string& n : storage::baseFileNames(folder, name, separator))
    out.push_back(BaseFile{joinPath(folder, n), n.substr(name.size() + 1)});
  // Sorting by path makes the result independent of the order in which the names were listed.
  std::sort(out.begin(), out.end(), [](const BaseFile& a, const BaseFile& b) { return a.path < b.path; });
  return out;
}

}  // namespace

bool isBaseExtension(std::string_view extension) { return storage::isBaseExtension(extension); }

std::vector<BaseFile> baseFiles(const std::string& folder, const std::string& name) {
  return filesWith(folder, name, '.');
}

std::vector<BaseFile> backupFiles(const std::string& folder, const std::string& name) {
  return filesWith(folder, name, '!');
}

std::string restoredPath(const BaseFile& backup) { return storage::restoredName(backup.path); }

std::string folderOf(const std::string& path) { return std::string(platform::dirName(path)); }

std::string nameOf(const std::string& path) { return std::string(platform::baseName(path)); }

}  // namespace veltra::wizard
