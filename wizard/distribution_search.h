// Finding the sets of a distribution, and matching them to the set the
// register says is installed.
//
// The search folder is the distribution folder followed by "\data\". When
// nothing is found the user may choose a folder P; the distribution folder
// then becomes P's drive followed by "\veltra4x" (or P followed by
// "\veltra4x" when P names no drive), and while nothing is found the search
// retries in this order: (a) the drive of P alone, whose "\data\" is
// searched; (b) P followed by "\data\"; (c) P itself. After (c), or as soon as
// a set is found, P is forgotten.
//
// Every "*.ndt" file of the search folder (any letter case, sorted by name)
// is opened read-only with 1000-page caches and the wizard's sink; files that
// are not usable bases or carry no set are skipped. Only the "Aux" streams of
// a set are read here.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "wizard/base_register.h"
#include "wizard/set_table.h"

namespace veltra::support {
class ProgressSink;
}

namespace veltra::wizard {

// Whether the record holds the single entry "0" (more than 20 segments:
// all blocks of the set).
bool recordsAllBlocks(const InstalledSetRecord& record);

// The fewest blocks a set needs to match a record of "0".
constexpr int kMinBlocksForAll = 20;

// Applies the record to a set: blocks the record does not name are
// deselected, the named ones chosen. The set remains (true) when every
// recorded id names one of its blocks, or, for the record "0", when it has
// at least 20 blocks (all of them chosen). A set that does not remain may
// be left with any choice.
bool matchInstalledSet(SetEntry& set, const InstalledSetRecord& record);

// Whether the record names every block of the set (then nothing is left to
// choose and the update can go on at once).
bool recordCoversSet(const SetEntry& set, const InstalledSetRecord& record);

// The drive part of a path: "X:" for a drive letter, "\\server\share" for a
// share, "" for a path without either (the root of this system).
std::string driveOf(const std::string& path);

class SearchPlan {
 public:
  explicit SearchPlan(std::string distribution = {}) : distribution_(std::move(distribution)) {}

  // The folder the next search lists.
  std::string searchFolder() const;
  const std::string& distribution() const { return distribution_; }
  // Whether a chosen folder is still being tried.
  bool retryPending() const { return chosen_.has_value() && step_ < 3; }
  // Moves to the next retry; false when none is left (the folder is then
  // forgotten and the user must be asked again).
  bool nextRetry();
  // The user chose folder P.
  void choose(const std::string& folder);
  // Sets were found: forget the chosen folder.
  void found();

 private:
  std::string distribution_;
  std::optional<std::string> chosen_;
  int step_ = 0;  // 0 the folder's "\veltra4x", 1 (a), 2 (b), 3 (c)
  bool searchItself_ = false;
};

struct FolderSearch {
  int setsRead = 0;             // sets opened and read
  std::vector<int> numbers;     // their slot numbers in the table
};

// Opens every set of `folder` into `table`; `added` is told each new slot
// number as soon as the set is in.
FolderSearch searchFolder(const std::string& folder, SetTable& table, support::ProgressSink* sink,
                          const std::function<void(int number)>& added);

}  // namespace veltra::wizard
