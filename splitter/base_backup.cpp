#include "splitter/base_backup.h"

#include <utility>
#include <vector>

#include "platform/file.h"
#include "platform/path.h"
#include "splitter/base_identity.h"
#include "splitter/split_main.h"
#include "storage/base/database.h"
#include "storage/files/base_file_names.h"
#include "storage/files/paged_file.h"

namespace veltra::splitter {
namespace {

// The entries of `folder` named `name`, then `separator`, then a base
// extension (names without regard to case), as paths.
std::vector<std::string> filesOf(const std::string& folder, std::string_view name, char separator) {
  std::vector<std::string> out;
  for (const std::string& n : storage::baseFileNames(folder, name, separator)) out.push_back(folder + n);
  return out;
}

support::Status failure(const std::string& what, const std::string& path) {
  return support::Status(kCannotCreate, what + path + ": " + platform::errorText(platform::lastError()) + "\n");
}

}  // namespace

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
