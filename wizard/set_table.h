// The sets of a distribution as the wizard offers them: for each set its
// opened source base, its blocks (information segments) with titles, weights
// and the user's choice, and its allowed combinations of blocks.
//
// A set is read from three named streams of its base's "Aux" index:
//   "Here"  u16 segment ids, in the order the blocks are shown;
//   "Base"  records (storage/base/aux_records.h) of which the segment id
//           (0 = the whole set), the cp866 title and the weight are used;
//   "Comp"  combination records: the lower and upper bounds of the weight
//           sum (compared signed), the cp866 title and the target base name.
// Only whole records are used, never more than a fixed number of them, so a
// damaged stream cannot make the reader run past its data or take unbounded
// memory. Titles are converted to cp1251 when read. Beside its base a set
// may have its description record (description_record.h), which gives the
// form of the line that installs it.
//
// The table owns the sets and each set owns its base; removing a set closes
// its base. Slot numbers stay fixed while the table lives (item data of the
// tree is built from them). One thread (the UI thread) uses the table.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "storage/base/database.h"
#include "wizard/description_record.h"

namespace veltra::support {
class ProgressSink;
}

namespace veltra::wizard {

// One block of a set. A block that "Here" lists but "Base" has no record
// for is kept (its number in the set stays) but offered nowhere: it has no
// tree item, is never chosen and is not part of any count or list.
struct BlockEntry {
  int segment = 0;       // the SegmentId, 1..32767
  int weight = 0;        // u16 from its "Base" record
  std::string title;     // cp1251
  bool hasRecord = false;
  bool chosen = false;

  // The signed form the dialog speaks of: +id chosen, -id deselected, -1
  // when the record is missing.
  int signedId() const { return !hasRecord ? -1 : chosen ? segment : -segment; }
};

struct Combination {
  int32_t lower = 0;
  int32_t upper = 0;
  std::string title;   // cp1251
  std::string target;  // the target base name as stored (at most 8 characters)
  // The name is usable as a file name inside the data folder: not empty,
  // not "." or "..", no separator, drive colon, wildcard or control byte.
  bool targetUsable = false;
};

// The size of a set's three files (.ndt, .key, .str) in KiB.
struct SetSize {
  int64_t diskKb = 0;      // as they lie on disk (packed files at their packed size)
  int64_t unpackedKb = 0;  // every file at its unpacked size
  bool packed = false;     // one of the files is packed
};

// Counts over the offered blocks of a set.
struct BlockTally {
  int chosen = 0;
  int deselected = 0;
  int weightSum = 0;  // of the chosen blocks
};

class SetEntry {
 public:
  // The most blocks a set keeps, and the most records read of each stream.
  static constexpr int kMaxBlocks = 511;
  static constexpr int kMaxBaseRecords = 1024;
  static constexpr int kMaxCombinations = 1024;

  // Reads the set of an opened, checked base (path without extension).
  // None when "Here" is missing or offers no block with a "Base" record.
  static std::unique_ptr<SetEntry> read(std::unique_ptr<storage::Database> base, std::string path);

  const std::string& path() const { return path_; }  // without extension
  const std::string& title() const { return title_; }
  storage::Database* base() { return base_.get(); }
  std::vector<BlockEntry>& blocks() { return blocks_; }
  const std::vector<BlockEntry>& blocks() const { return blocks_; }
  const std::vector<Combination>& combinations() const { return combinations_; }
  const LineForm& lineForm() const { return lineForm_; }
  void setLineForm(const LineForm& form) { lineForm_ = form; }

  int offeredBlocks() const;  // blocks with a record
  BlockTally tally() const;
  bool allChosen() const { return tally().deselected == 0; }
  // The combination whose bounds hold `weightSum`, scanning from the last
  // record to the first; none when no record holds it.
  const Combination* findCombination(int weightSum) const;
  // The chosen segment ids, each preceded by a space (" 1 2 33").
  std::string segmentList() const;
  std::vector<int> chosenSegments() const;

  SetSize size();
  // Whether the .ndt, .key and .str files are present, and for a base whose
  // texts span volumes, the volume it reads now.
  bool filesPresent();

  // Closes the base (its files are released).
  void close();

 private:
  SetEntry() = default;

  std::string path_;
  std::string title_;
  std::unique_ptr<storage::Database> base_;
  std::vector<BlockEntry> blocks_;
  std::vector<Combination> combinations_;
  LineForm lineForm_;
};

class SetTable {
 public:
  static constexpr int kMaxSets = 1000;

  // The set's slot number, or -1 when all slots are taken.
  int add(std::unique_ptr<SetEntry> set);
  SetEntry* at(int number);
  const SetEntry* at(int number) const;
  // Closes the set's base and frees its slot.
  void remove(int number);
  // Closes every base; slot numbers start from 0 again.
  void clear();
  // The occupied slot numbers, ascending.
  std::vector<int> numbers() const;
  int count() const;

 private:
  std::vector<std::unique_ptr<SetEntry>> sets_;
};

// Opens a set file read-only with 1000-page caches and the given sink, and
// reads its set and its description record; none when it is not a usable
// base, not a set, or its description record is damaged.
std::unique_ptr<SetEntry> openSet(const std::string& ndtPath, support::ProgressSink* sink);

// The size of the three files of an open base.
SetSize baseSize(storage::Database& base);

// Text 129 with the MiB figure, or (when the set is packed) text 152 with the
// figure on disk and the unpacked one; `installedMb` is subtracted from both.
std::string spaceNeededText(const SetSize& size, int installedMb = 0);

// Whether a name read from a distribution or the register can name a base
// inside the data folder (see Combination::targetUsable).
bool usableBaseName(const std::string& name);

}  // namespace veltra::wizard
