// The journal is one profile file written whole; reading checks every value
// it needs before the journal is used.
#include "wizard/install_journal.h"

#include <charconv>

#include "wizard/base_files.h"
#include "wizard/profile_file.h"

namespace veltra::wizard {
namespace {

constexpr char kSection[] = "Install";
constexpr char kOldPrefix[] = "Old.";

// The whole text must be the number: "12x" stops before the "x" and fails. The range is that of T,
// so "70000" is refused for a uint16_t such as the journal's kind. After a failure `out` may
// already have been changed.
template <typename T>
bool parseNumber(const std::string& text, T& out) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, out);
  return ec == std::errc() && p == end;
}

std::string segmentText(const std::vector<int>& segments) {
  std::string out;
  for (int s : segments) {
    if (!out.empty()) out += ' ';
    out += std::to_string(s);
  }
  return out;
}

// Reads back what segmentText wrote: "1 2 34" gives 1, 2 and 34. Extra blanks are skipped, and an
// empty text is a valid empty list. On failure `out` keeps the ids read before the bad one.
bool parseSegments(const std::string& text, std::vector<int>& out) {
  out.clear();
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    size_t j = text.find(' ', i);
    // The last id has no blank after it and runs to the end of the text.
    if (j == std::string::npos) j = text.size();
    int id = 0;
    if (!parseNumber(text.substr(i, j - i), id) || id < 1 || id > 32767) return false;
    out.push_back(id);
    i = j;
  }
  return true;
}

}  // namespace

bool writeJournal(const std::string& path, const InstallJournal& j) {
  ProfileText p;
  // The chain stops at the first value the profile text refuses. `ok` then stays false through the
  // loop below and nothing is written, so a journal already at `path` is left as it was.
  bool ok = p.setValue(kSection, "State", j.state == InstallJournal::State::kCommitted ? "committed" : "running") &&
            p.setValue(kSection, "Target", j.target) && p.setValue(kSection, "Source", j.setsFolder) &&
            p.setValue(kSection, "Set", j.sourceSet) &&
            p.setValue(kSection, "Kind", std::to_string(j.kind)) &&
            p.setValue(kSection, "Primary", std::to_string(j.primaryValue)) &&
            p.setValue(kSection, "Segments", segmentText(j.segments)) &&
            p.setValue(kSection, "DataLocked", j.dataLocked ? "1" : "0") &&
            p.setValue(kSection, "Data", j.savedData) && p.setValue(kSection, "Lock", j.lockFile) &&
            p.setValue(kSection, "Backups", j.deleteBackups ? "delete" : "keep");
  for (const auto& [extension, id] : j.oldFiles)
    ok = ok && p.setValue(kSection, kOldPrefix + extension, std::to_string(id.device) + ":" + std::to_string(id.inode));
  // The complete text is built in memory first and replaces the file in one step, so a reader does
  // not meet a half-written journal.
  return ok && platform::replaceFile(path, p.bytes().data(), p.bytes().size()) == 0;
}

int readJournal(const std::string& path, InstallJournal& j) {
  // Values are filled in as they are checked, so after kJournalDamaged `j` may be partly filled.
  // Use it only when the result is kJournalRead.
  j = InstallJournal{};
  if (!platform::fileExists(path)) return kJournalMissing;
  std::string bytes;
  if (platform::readWholeFile(path, bytes) != 0) return kJournalDamaged;
  ProfileText p(std::move(bytes));
  // Tells a missing key from an empty value: a missing one makes the journal damaged, while an
  // empty one, such as Lock without a lock file, is accepted here.
  auto get = [&](const char* key, std::string& out) {
    std::optional<std::string> v = p.value(kSection, key);
    if (!v) return false;
    out = std::move(*v);
    return true;
  };
  std::string state, kind, primary, segments, locked, backups;
  if (!get("State", state) || !get("Target", j.target) || !get("Source", j.setsFolder) || !get("Kind", kind) ||
      !get("Primary", primary) || !get("Segments", segments) || !get("DataLocked", locked) ||
      !get("Data", j.savedData) || !get("Lock", j.lockFile) || !get("Backups", backups))
    return kJournalDamaged;
  // A journal without the set's name (an older installer's) still counts.
  j.sourceSet = p.value(kSection, "Set").value_or("");
  if (state == "running")
    j.state = InstallJournal::State::kRunning;
  else if (state == "committed")
    j.state = InstallJournal::State::kCommitted;
  else
    return kJournalDamaged;
  if (!parseNumber(kind, j.kind) || !parseNumber(primary, j.primaryValue) || !parseSegments(segments, j.segments))
    return kJournalDamaged;
  // Only the exact texts that writeJournal produces count. Anything else is damage and is not
  // taken as "no", since a later start decides from these flags what to undo or delete.
  if (locked != "0" && locked != "1") return kJournalDamaged;
  j.dataLocked = locked == "1";
  if (backups != "keep" && backups != "delete") return kJournalDamaged;
  j.deleteBackups = backups == "delete";
  // The target's name must stay a file name in its folder.
  std::string name = nameOf(j.target);
  if (name.empty() || name == "." || name == "..") return kJournalDamaged;
  for (const std::string& key : p.keys(kSection)) {
    // The prefix has four characters, so only three-character extensions pass. "Primary" is also
    // seven characters long and is dropped by the prefix comparison. Keys that do not fit are
    // ignored, but a fitting key with a bad value makes the whole journal damaged.
    if (key.size() != 7 || key.compare(0, 4, kOldPrefix) != 0) continue;
    std::string extension = key.substr(4);
    std::string value = p.value(kSection, key).value_or("");
    // "2049:1234" is split into device 2049 and inode 1234.
    size_t colon = value.find(':');
    platform::FileIdentity id;
    if (!isBaseExtension(extension) || colon == std::string::npos ||
        !parseNumber(value.substr(0, colon), id.device) || !parseNumber(value.substr(colon + 1), id.inode))
      return kJournalDamaged;
    j.oldFiles[extension] = id;
  }
  return kJournalRead;
}

// Needs j.target to be set, and must run before the base's files are replaced, or the new files
// would be noted as the old ones. A file whose identity cannot be read is left out.
void noteOldFiles(InstallJournal& j) {
  j.oldFiles.clear();
  for (const BaseFile& f : baseFiles(folderOf(j.target), nameOf(j.target))) {
    platform::FileIdentity id;
    if (platform::fileIdentity(f.path, id)) j.oldFiles[f.extension] = id;
  }
}

InstallerLock::~InstallerLock() { release(); }

InstallerLock::Result InstallerLock::take(const std::string& path) {
  // One object holds at most one lock. Taking again, even on the same path, first gives up the
  // lock held, and a failure then leaves none.
  release();
  // Each further attempt means the file was deleted or replaced between the open and the lock. The
  // bound keeps this from going on forever when other installers start and stop at the same time.
  for (int attempt = 0; attempt < 10; ++attempt) {
    platform::Handle h = platform::openFile(path, platform::kReadWrite | platform::kCreate | platform::kBinary, 0664);
    if (h == platform::kNoHandle) return kUnavailable;
    // The same 512 bytes from offset 0 must be used by every installer and by the unlock in
    // release(); locks on different regions would not exclude each other.
    if (platform::tryLockRegion(h, 0, 512) != 0) {
      (void)platform::closeFile(h);
      return kBusy;
    }
    // The name must still lead to the locked file: a holder that was just
    // letting go may have deleted it (release), and then a fresh one is made.
    platform::FileIdentity locked, named;
    // An identity that cannot be read counts as a mismatch. The handle is then closed and the next
    // attempt opens the name anew.
    if (platform::handleIdentity(h, locked) && platform::fileIdentity(path, named) && locked == named) {
      handle_ = h;
      path_ = path;
      return kTaken;
    }
    (void)platform::closeFile(h);
  }
  return kUnavailable;
}

void InstallerLock::release() {
  // Makes a second release harmless, which matters because both take() and the destructor call it
  // whether or not a lock is held.
  if (handle_ == platform::kNoHandle) return;
  // Deleted while still locked, so that no file stays behind and nobody
  // can hold a lock on a file that has no name any more (see take).
  if (!platform::removeFile(path_)) (void)platform::removeFile(path_);  // once more after an error that passes
  (void)platform::unlockRegion(handle_, 0, 512);
  (void)platform::closeFile(handle_);
  // From here held() is false and take() may be called again.
  handle_ = platform::kNoHandle;
  path_.clear();
}

}  // namespace veltra::wizard
