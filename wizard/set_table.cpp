// Reading a set's "Aux" streams and the arithmetic of the set tree.
//
// Every stream is read up to a fixed limit and cut to whole records before
// anything in it is used; a record's text field is taken up to its NUL or
// its width, whichever comes first.
#include "wizard/set_table.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "platform/file.h"
#include "platform/path.h"
#include "storage/base/aux_records.h"
#include "storage/files/page_io.h"
#include "support/bytes.h"
#include "support/log/code_page.h"
#include "wizard/wizard_paths.h"
#include "wizard/wizard_texts.h"

namespace veltra::wizard {
namespace {

constexpr int kBaseRecordSize = storage::base_record::kSize;
constexpr int kCompRecordSize = storage::comp_record::kSize;
constexpr int kTargetWidth = storage::comp_record::kTargetWidth;

// Pages cached for each file of a set (the reads at start-up touch few).
constexpr int kSetCachePages = 1000;

// A named stream of "Aux", at most maxBytes of it; none when the base has no
// such stream or its descriptor is damaged.
std::optional<std::vector<uint8_t>> readAuxStream(storage::Database& base, const char* name,
                                                  int32_t maxBytes) {
  storage::Index* aux = base.index(storage::kAuxIndex);
  // Five bytes hold a four-byte name and at least one zero after it.
  if (!aux || aux->keyLength() < 5) return std::nullopt;
  // The key of a named stream: the name (at most 4 bytes), zero-filled.
  std::vector<uint8_t> key(size_t(aux->keyLength()), 0);
  std::memcpy(key.data(), name, std::min<size_t>(std::strlen(name), 4));
  std::unique_ptr<storage::SlotStream> stream = aux->openStream(key.data(), false);
  if (!stream) return std::nullopt;
  std::optional<std::vector<uint8_t>> data;
  // An open stream of length 0, or one whose read fails, gives an empty vector rather than
  // nullopt, so callers can tell it from a stream that is not there. A short read shortens the
  // vector to the bytes received.
  if (stream->isOpen()) {
    int32_t want = std::clamp<int32_t>(stream->length(), 0, maxBytes);
    std::vector<uint8_t> bytes(static_cast<size_t>(want));
    int32_t got = want > 0 ? stream->read(bytes.data(), want) : 0;
    bytes.resize(size_t(std::max<int32_t>(got, 0)));
    data = std::move(bytes);
  }
  (void)aux->closeStream(std::move(stream));
  return data;
}

// A title as the dialog shows it (records hold CP866).
std::string titleText(const std::string& stored) {
  return support::recode(support::kCp866, support::kCp1251, stored);
}

bool fileThere(const std::string& path) { return platform::fileExists(path); }

}  // namespace

bool usableBaseName(const std::string& name) {
  if (name.empty() || name.size() > size_t(kTargetWidth) || name == "." || name == "..") return false;
  // The cast matters where char is signed: bytes from 0x80 up would be negative there and refused
  // as control bytes. NUL must fail the first test, because strchr would also find it, as the end
  // of its list.
  for (char c : name) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || std::strchr("\\/:*?\"<>|", c)) return false;
  }
  return true;
}

// The set takes over the base only at the end; on each earlier return of nullptr the base is
// destroyed with the parameter.
std::unique_ptr<SetEntry> SetEntry::read(std::unique_ptr<storage::Database> base, std::string path) {
  if (!base) return nullptr;
  // Each id takes two bytes, so at most 1022 bytes are read for 511 blocks.
  std::optional<std::vector<uint8_t>> here = readAuxStream(*base, "Here", 2 * kMaxBlocks);
  if (!here) return nullptr;
  std::vector<uint8_t> records =
      readAuxStream(*base, "Base", kMaxBaseRecords * kBaseRecordSize).value_or(std::vector<uint8_t>());
  // The division drops an incomplete record at the end.
  size_t recordCount = records.size() / kBaseRecordSize;
  // A linear search in which the first record with the id wins; only that record is decoded.
  auto findRecord = [&](int id) -> std::optional<storage::BaseRecord> {
    for (size_t i = 0; i < recordCount; ++i) {
      auto r = storage::recordAt<kBaseRecordSize>(records, i * kBaseRecordSize);
      if (storage::baseRecordSegment(r) == id) return storage::decodeBaseRecord(r);
    }
    return std::nullopt;
  };

  // The constructor is private, so std::make_unique cannot be used here.
  std::unique_ptr<SetEntry> set(new SetEntry());
  set->path_ = std::move(path);
  if (auto r = findRecord(0)) set->title_ = titleText(r->title);
  // The id's sign carries the choice, so only positive 16-bit ids are blocks.
  for (size_t i = 0; i + 1 < here->size(); i += 2) {
    int id = les16(here->data() + i);
    if (id <= 0) continue;
    BlockEntry block;
    block.segment = id;
    // An offered block starts out chosen, so a freshly read set has all its offered blocks
    // selected. Without a record the title stays empty and the weight 0.
    if (auto r = findRecord(id)) {
      block.hasRecord = true;
      block.chosen = true;
      block.title = titleText(r->title);
      block.weight = r->weight;
    }
    set->blocks_.push_back(std::move(block));
  }
  // A missing "Base" stream became an empty vector above, so it ends here too, before "Comp" is
  // read.
  if (set->offeredBlocks() == 0) return nullptr;

  std::vector<uint8_t> comp =
      readAuxStream(*base, "Comp", kMaxCombinations * kCompRecordSize).value_or(std::vector<uint8_t>());
  for (size_t off = 0; off + kCompRecordSize <= comp.size(); off += kCompRecordSize) {
    const storage::CompRecord r = storage::decodeCompRecord(storage::recordAt<kCompRecordSize>(comp, off));
    Combination c;
    // A stored bound of 0xFFFFFFFF thus counts as -1, and as a lower bound it admits a sum of 0.
    c.lower = int32_t(r.lower);  // the bounds are compared signed
    c.upper = int32_t(r.upper);
    c.title = titleText(r.title);
    c.target = r.target;
    c.targetUsable = usableBaseName(c.target);
    set->combinations_.push_back(std::move(c));
  }
  set->base_ = std::move(base);
  return set;
}

int SetEntry::offeredBlocks() const {
  return int(std::count_if(blocks_.begin(), blocks_.end(), [](const BlockEntry& b) { return b.hasRecord; }));
}

// With offered blocks of weights 1, 2 and 4 and the second one deselected, the tally is 2 chosen,
// 1 deselected and a weight sum of 5.
BlockTally SetEntry::tally() const {
  BlockTally t;
  for (const BlockEntry& b : blocks_) {
    if (!b.hasRecord) continue;
    if (b.chosen) {
      ++t.chosen;
      t.weightSum += b.weight;
    } else {
      ++t.deselected;
    }
  }
  return t;
}

// Both bounds are inclusive, and where ranges overlap the later record wins: with 0..10 followed
// by 5..7, a sum of 6 finds the second. The pointer leads into combinations_ and must not outlive
// the set.
const Combination* SetEntry::findCombination(int weightSum) const {
  for (auto it = combinations_.rbegin(); it != combinations_.rend(); ++it)
    if (it->lower <= weightSum && weightSum <= it->upper) return &*it;
  return nullptr;
}

std::vector<int> SetEntry::chosenSegments() const {
  std::vector<int> ids;
  for (const BlockEntry& b : blocks_)
    if (b.hasRecord && b.chosen) ids.push_back(b.segment);
  return ids;
}

std::string SetEntry::segmentList() const {
  std::string list;
  for (int id : chosenSegments()) list += " " + std::to_string(id);
  return list;
}

// After close() there is no base, and the size is all zeros.
SetSize SetEntry::size() { return base_ ? baseSize(*base_) : SetSize(); }

bool SetEntry::filesPresent() {
  for (const char* ext : {".ndt", ".key", ".str"})
    if (!fileThere(path_ + ext)) return false;
  // Volume 0, also used once the base is closed, means that the three files alone decide.
  int volume = base_ ? base_->currentVolume() : 0;
  if (volume > 0) {
    std::string name = storage::volumeName(path_ + ".ndt", volume);
    if (name.empty() || !fileThere(name)) return false;
  }
  return true;
}

// A second call does nothing. The path, title, blocks and combinations stay readable afterwards,
// but base() returns null.
void SetEntry::close() {
  if (base_) (void)base_->close();
  base_.reset();
}

SetSize baseSize(storage::Database& base) {
  SetSize s;
  for (storage::PagedFile* f : {base.textFile(), base.keyFile(), base.streamFile()}) {
    // A file that is absent or not open adds nothing to either sum.
    if (!f || !f->isOpen()) continue;
    s.diskKb += f->sizeInKb(false);
    s.unpackedKb += f->sizeInKb(true);
    if (f->isPacked()) s.packed = true;
  }
  return s;
}

// KiB are cut to whole MiB before the subtraction: 5000 KiB on disk with installedMb 1 gives 4 - 1
// = 3, and 12000 KiB unpacked gives 11 - 1 = 10.
std::string spaceNeededText(const SetSize& size, int installedMb) {
  int disk = int(size.diskKb / 1024) - installedMb;
  if (!size.packed) return formatText(kTextSpaceNeeded, disk);
  return formatText(kTextSpaceNeededPacked, disk, int(size.unpackedKb / 1024) - installedMb);
}

// Numbers are never reused before clear(): after adding sets 0, 1 and 2 and removing 1, the next
// one gets 3. Emptied slots therefore still count towards kMaxSets. A set that is turned away is
// destroyed here.
int SetTable::add(std::unique_ptr<SetEntry> set) {
  if (!set || sets_.size() >= size_t(kMaxSets)) return -1;
  sets_.push_back(std::move(set));
  return int(sets_.size()) - 1;
}

// Null stands both for a number out of range and for a slot that was emptied, so callers must test
// the result.
SetEntry* SetTable::at(int number) {
  if (number < 0 || size_t(number) >= sets_.size()) return nullptr;
  return sets_[size_t(number)].get();
}

const SetEntry* SetTable::at(int number) const {
  if (number < 0 || size_t(number) >= sets_.size()) return nullptr;
  return sets_[size_t(number)].get();
}

void SetTable::remove(int number) {
  SetEntry* set = at(number);
  if (!set) return;
  set->close();
  // The slot is emptied, not erased; erasing it would shift the numbers of the sets behind it.
  sets_[size_t(number)].reset();
}

void SetTable::clear() {
  for (auto& set : sets_)
    if (set) set->close();
  sets_.clear();
}

std::vector<int> SetTable::numbers() const {
  std::vector<int> n;
  for (size_t i = 0; i < sets_.size(); ++i)
    if (sets_[i]) n.push_back(int(i));
  return n;
}

// Counts occupied slots, which can be fewer than sets_.size() after a removal.
int SetTable::count() const { return int(numbers().size()); }

std::unique_ptr<SetEntry> openSet(const std::string& ndtPath, support::ProgressSink* sink) {
  std::string path = withoutExtension(ndtPath);
  std::unique_ptr<storage::Database> base =
      storage::Database::open(path, platform::kReadOnly, kSetCachePages, kSetCachePages, kSetCachePages, sink);
  if (!base || base->check() != 1) return nullptr;
  LineForm form;
  // Only a damaged record rejects the set; with other results the set is read and gets form as it
  // stands after the call.
  if (readDescriptionRecord(path, form) == RecordRead::kDamaged) return nullptr;
  // path is moved away here, so the description record has to be read before this line.
  std::unique_ptr<SetEntry> set = SetEntry::read(std::move(base), std::move(path));
  if (set) set->setLineForm(form);
  return set;
}

}  // namespace veltra::wizard
