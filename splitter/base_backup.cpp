#include "splitter/base_backup.h"

#include <set>
#include <utility>
#include <vector>

#include "platform/file.h"
#include "platform/path.h"
#include "splitter/base_identity.h"
#include "splitter/split_main.h"
#include "storage/base/database.h"
#include "storage/files/page_io.h"
#include "storage/files/paged_file.h"

namespace veltra::splitter {
namespace {

constexpr int kLastVolume = 63;

std::string lowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

// The extensions of a base's files, lower case: ndt, key, str, blb and the
// volumes of the first three, as the paged file names them.
const std::set<std::string>& baseExtensions() {
  static const std::set<std::string> extensions = [] {
    std::set<std::string> e{"ndt", "key", "str", "blb"};
    for (const char* file : {"x.ndt", "x.key", "x.str"})
      for (int v = 1; v <= kLastVolume; ++v) {
        const std::string name = storage::volumeName(file, v);
        if (name.size() == 5) e.insert(lowerAscii(name.substr(2)));
      }
    return e;
  }();
  return extensions;
}

// The entries of `folder` named `name`, then `separator`, then a base
// extension (names without regard to case), as paths.
std::vector<std::string> filesOf(const std::string& folder, std::string_view name, char separator) {
  std::vector<std::string> out;
  std::vector<platform::DirectoryEntry> entries;
  (void)platform::listDirectory(folder, entries);
  for (const platform::DirectoryEntry& e : entries) {
    if (!e.isFile || e.name.size() != name.size() + 4 || e.name[name.size()] != separator) continue;
    if (!platform::equalsNoCase(std::string_view(e.name).substr(0, name.size()), name)) continue;
    if (baseExtensions().count(lowerAscii(std::string_view(e.name).substr(name.size() + 1))) == 0) continue;
    out.push_back(folder + e.name);
  }
  return out;
}

support::Status failure(const std::string& what, const std::string& path) {
  return support::Status(kCannotCreate, what + path + ": " + platform::errorText(platform::lastError()) + "\n");
}

}  // namespace

std::string backupName(std::string_view path) {
  std::string out(path);
  const std::string_view name = platform::baseName(path);
  const size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) out[path.size() - name.size() + dot] = '!';
  return out;
}

support::Status keepAsBackup(storage::Database& base) {
  std::string stem;
  for (storage::PagedFile* f : {base.textFile(), base.keyFile(), base.streamFile()}) {
    if (!f || !f->isOpen()) continue;
    if (stem.empty()) stem = baseStem(f->path());
    // Opened for reading, it has nothing to write; what a failed close
    // leaves is kept all the same.
    (void)f->close();
  }
  if (stem.empty()) return {};
  const std::string host = platform::hostPath(stem);
  const std::string folder(platform::dirName(host));
  const std::string_view name = platform::baseName(host);

  for (const std::string& old : filesOf(folder, name, '!'))
    if (!platform::removeFile(old)) return failure("Can't delete the old backup ", old);

  std::vector<std::pair<std::string, std::string>> renamed;
  for (const std::string& file : filesOf(folder, name, '.')) {
    const std::string backup = backupName(file);
    if (platform::renameFile(file, backup)) {
      renamed.emplace_back(file, backup);
      continue;
    }
    support::Status failed = failure("Can't rename " + file + " to ", backup);
    // The base stays whole under its own name.
    for (const auto& [from, to] : renamed) (void)platform::renameFile(to, from);
    return failed;
  }
  return {};
}

}  // namespace veltra::splitter
