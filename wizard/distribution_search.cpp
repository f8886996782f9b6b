// The search of a distribution folder, its retries, and the matching of
// sets against the installed-set record.
#include "wizard/distribution_search.h"

#include <algorithm>
#include <cstdlib>

#include "support/console/progress_sink.h"
#include "wizard/wizard_paths.h"

namespace veltra::wizard {
namespace {

// `folder` followed by a backslash and `rest`, without doubling a separator;
// an empty folder stands for the root ("\data\").
std::string below(const std::string& folder, const std::string& rest) {
  // A drive such as "D:" with "data\" gives "D:\data\", and so does "D:\", because the separator
  // it already ends in is used.
  if (!folder.empty() && isPathSeparator(folder.back())) return folder + rest;
  return folder + "\\" + rest;
}

// A recorded entry as a segment id; 0 when it is not a plain decimal number.
int entryId(const std::string& entry) {
  // At most five digits are accepted, so the value stays at or below 99999 and the int cannot
  // overflow.
  if (entry.empty() || entry.size() > 5) return 0;
  int id = 0;
  for (char c : entry) {
    if (c < '0' || c > '9') return 0;
    id = id * 10 + (c - '0');
  }
  return id;
}

}  // namespace

bool recordsAllBlocks(const InstalledSetRecord& record) {
  return record.segments.size() == 1 && record.segments[0] == kAllSegmentsEntry;
}

std::string driveOf(const std::string& path) {
  if (hasDriveLetter(path)) return path.substr(0, 2);
  // For "\\srv\pub\x" the search from index 2 finds the separator at 5, the next one is at 9, and
  // the first nine characters "\\srv\pub" are returned.
  if (path.size() >= 2 && isPathSeparator(path[0]) && isPathSeparator(path[1])) {
    // "\\server\share": up to the separator after the share name.
    size_t server = path.find_first_of("\\/", 2);
    if (server == std::string::npos) return path;
    size_t share = path.find_first_of("\\/", server + 1);
    return share == std::string::npos ? path : path.substr(0, share);
  }
  return std::string();
}

bool matchInstalledSet(SetEntry& set, const InstalledSetRecord& record) {
  std::vector<BlockEntry>& blocks = set.blocks();
  if (recordsAllBlocks(record)) {
    for (BlockEntry& b : blocks) b.chosen = b.hasRecord;
    return set.offeredBlocks() >= kMinBlocksForAll;
  }
  std::vector<int> ids;
  // An entry that is no plain number becomes 0 here. It then fails the id > 0 test below, so the
  // set does not match, while the other entries still choose their blocks.
  for (const std::string& e : record.segments) ids.push_back(entryId(e));
  bool allFound = true;
  for (int id : ids) {
    bool found = id > 0 && std::any_of(blocks.begin(), blocks.end(), [id](const BlockEntry& b) {
                   return b.hasRecord && b.segment == id;
                 });
    if (!found) allFound = false;
  }
  // Runs even when an id was not found, and overwrites whatever was chosen before. A block without
  // a record is never chosen.
  for (BlockEntry& b : blocks)
    b.chosen = b.hasRecord && std::find(ids.begin(), ids.end(), b.segment) != ids.end();
  return allFound;
}

bool recordCoversSet(const SetEntry& set, const InstalledSetRecord& record) {
  if (recordsAllBlocks(record)) return true;
  // The opposite direction to matchInstalledSet: here each block looks for its entry, so entries
  // naming no block of this set do no harm.
  for (const BlockEntry& b : set.blocks()) {
    if (!b.hasRecord) continue;
    bool named = std::any_of(record.segments.begin(), record.segments.end(),
                             [&](const std::string& e) { return entryId(e) == b.segment; });
    if (!named) return false;
  }
  return true;
}

std::string SearchPlan::searchFolder() const {
  if (searchItself_) return distribution_;
  return below(distribution_, "data\\");
}

void SearchPlan::choose(const std::string& folder) {
  chosen_ = folder;
  step_ = 0;
  searchItself_ = false;
  // For P = "D:\inst" this gives "D:\veltra4x", so the next search lists "D:\veltra4x\data\". The
  // rest of P is only used by the later retries.
  distribution_ = below(hasDriveLetter(folder) ? folder.substr(0, 2) : folder, "veltra4x");
}

bool SearchPlan::nextRetry() {
  if (!chosen_) return false;
  ++step_;
  // The reference points into chosen_, so it must not be used after found() has reset it in the
  // default case. For "D:\inst" the three retries search "D:\data\", "D:\inst\data\" and
  // "D:\inst".
  const std::string& p = *chosen_;
  switch (step_) {
    case 1:
      distribution_ = driveOf(p);
      return true;
    case 2:
      distribution_ = p;
      return true;
    case 3:
      distribution_ = p;
      searchItself_ = true;
      return true;
    default:
      found();
      return false;
  }
}

// distribution_ and searchItself_ keep their values, so searchFolder() still names the folder
// where the sets were found.
void SearchPlan::found() {
  chosen_.reset();
  step_ = 0;
}

FolderSearch searchFolder(const std::string& folder, SetTable& table, support::ProgressSink* sink,
                          const std::function<void(int number)>& added) {
  FolderSearch result;
  for (const std::string& path : listFiles(folder, ".ndt")) {
    std::unique_ptr<SetEntry> set = openSet(path, sink);
    if (!set) continue;
    // Counted before the table accepts the set, so when the table is full setsRead is one more
    // than the size of numbers.
    ++result.setsRead;
    int number = table.add(std::move(set));
    if (number < 0) break;  // the table is full
    result.numbers.push_back(number);
    if (added) added(number);
  }
  return result;
}

}  // namespace veltra::wizard
