// Database: one open base, the three paged files that share its name
// (`.ndt` texts in 512-byte pages, `.key` indexes in 2048-byte pages, `.str`
// entry data in 4096-byte pages) and the thirty indexes over them.
//
// Ownership: the Database owns its files, the `.str` allocation table
// (which owns the `.str` file object) and the index objects. Closing
// destroys the indexes first (each writes its descriptor back), then saves
// and destroys the table, then closes the `.key` and `.ndt` files. The
// progress sink is borrowed. One thread at a time.
//
// A base opened without the create flag is usable once check() says so; a
// base opened with it gets its table and indexes on the first index() call
// (or right away when it was created).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"
#include "storage/base/aux_records.h"
#include "storage/btree/index.h"
#include "storage/btree/index_catalogue.h"
#include "storage/files/page_allocation_table.h"
#include "storage/files/page_io.h"
#include "storage/files/paged_file.h"

namespace veltra::support {
class ProgressSink;
}

namespace veltra::storage {

using DocId = int32_t;

// The indexes by their number in the catalogue.
enum IndexNumber : int {
  kAttrsIndex = 0, kAdoptedIndex, kTypeIndex, kDateIndex, kNumberIndex, kStatusIndex,
  kKeyWordIndex, kRCodeIndex, kRespondentIndex, kCorrespondentIndex, kRDateIndex,
  kContextIndex, kNameContextIndex, kVIncludedIndex, kVChangedIndex, kVAbolishedIndex,
  kClassIndex, kDocKindIndex, kSubNameIndex, kSortDateIndex, kAuxIndex, kSkippedDocsIndex,
  kSkippedRevsIndex, kVAnoncedIndex, kVLControlIndex, kCategoryIndex, kPublishedInIndex,
  kSegmentIndex, kTerritoryIndex, kBlobIndex,
  kIndexCount
};
static_assert(kIndexCount == kIndexCatalogueSize);

// Attribute tags the engine itself knows.
constexpr int kAttrHeader = 9;       // 128-byte document header
constexpr int kAttrRuns = 13;        // IDD_RUNS: int32 first page, int16 page count
constexpr int kAttrBlocks = 14;      // int16 first ordinal, int16 last ordinal, int32 first paragraph
constexpr int kAttrSubNames = 11;    // int32 number, int32 value
constexpr int kAttrSegments = 15;    // int16 segment numbers
constexpr int IDD_RUNS = kAttrRuns;
constexpr int kDocumentHeaderSize = 128;
constexpr int kRunRecordSize = 6;
constexpr int kSubNameRecordSize = 8;

// The first content document; below it are service documents.
constexpr DocId kFirstContentDoc = 100000;

// Results of check(): 0 usable, else the first failed step.
enum CheckCode : int {
  kCheckOk = 0,
  kCheckNoFileObject = 1,
  kCheckNoTexts = 2,
  kCheckNotOpen = 3,
  kCheckBadMagic = 4,
  kCheckNotValid = 5,
  kCheckNoAttrsRoot = 6,
  kCheckNoTable = 7,
  kCheckMissingIndex = 8,  // creating the base failed to set up an index
};

// Open flags beside the runtime's access flags.
constexpr int kCreateBase = platform::kCreate;  // 0x100: create missing files

class Database : public VolumeOwner {
 public:
  // Opens `name` (its extension, if any, is replaced) with the runtime's
  // open flags: kReadOnly, kReadWrite, and kCreateBase to create a missing
  // base. Cache counts in pages: -1 (or 0 for the .ndt) the defaults 100
  // (.ndt), 50 (.key), 20 (.str); 0 for .key or .str an uncached file.
  // Never fails as such: check() tells whether the base is usable.
  static std::unique_ptr<Database> open(std::string_view name, int flags, int keyCache = -1,
                                        int streamCache = -1, int textCache = -1,
                                        support::ProgressSink* sink = nullptr);
  // Builds a Database over the three files the target writer has open,
  // taking each over from its transfer request, read-write.
  static std::unique_ptr<Database> attach(PageIoRequest& key, PageIoRequest& str, PageIoRequest& ndt,
                                          support::ProgressSink* sink = nullptr);
  ~Database() override;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Closes as the destructor does; 0, or -1 when a write failed.
  int close();

  // The index named `name` without regard to case (or by number); none for
  // an unknown name or when the indexes cannot be built.
  Index* index(std::string_view name);
  Index* index(int number);

  // 1 usable, 0 not; the failed step is kept in lastCheck().
  int check();
  int checkKeyStr();
  int lastCheck() const { return lastCheck_; }
  // -1 when check() fails, 1 when a file is packed, else 0.
  int isPacked();

  int lockTexts();
  int unlockTexts();
  // The base lock on "WINDIC.LCK" in the folder of the .ndt file: 0 on
  // success, 1 on failure.
  int lockBase();
  int unlockBase();

  // Reads at most `size` bytes of attribute `tag` of `doc`; the bytes read.
  int32_t readAttribute(DocId doc, int tag, void* buffer, int32_t size);
  std::vector<uint8_t> loadAttribute(DocId doc, int tag);
  bool documentExists(DocId doc);
  // Frees the document's text pages, its attributes and its sub-names: 1,
  // or 0 when a page could not be freed or an entry not removed (what could
  // go is gone).
  [[nodiscard]] int deleteDocument(DocId doc);
  // The text stored for sub-name `number` of `doc`; empty when none.
  std::string subName(DocId doc, int32_t number);
  // The value attribute 11 holds for sub-name `number` (non-zero), else 0.
  int32_t subValue(DocId doc, int32_t number);

  // "Ready": the value, or none when the base has none.
  std::optional<int32_t> ready() const;
  // Applies operation `code` and stores the result; -1 without "Ready".
  int32_t applyReady(int code);
  // Stores a value directly (the base's creator).
  int setReady(int32_t value);

  // The "Base" record of segment `id` into `record` (512 bytes): 512, or 0.
  int baseInfo(int id, uint8_t* record);
  // A named stream of "Aux" (name of at most 4 characters), whole.
  std::optional<std::vector<uint8_t>> loadNamedStream(std::string_view name);
  // Replaces a named stream; the bytes written, or -1.
  int32_t storeNamedStream(std::string_view name, const void* data, int32_t size);

  PagedFile* keyFile() { return key_.get(); }
  PagedFile* textFile() { return ndt_.get(); }
  PagedFile* streamFile() { return table_ && table_->hasFile() ? &table_->file() : str_.get(); }
  PageAllocationTable* table() { return table_.get(); }
  const std::string& baseName() const { return name_; }  // path without extension
  support::ProgressSink* sink() const { return sink_; }
  int currentVolume() const { return volume_; }

  // VolumeOwner.
  void switchToVolume(int volume) override;
  void setCurrentVolume(int volume) override;

 private:
  Database() = default;
  bool buildIndexes();
  void createFiles();
  bool loadTable();
  int runChecks(bool withTexts);

  std::string name_;
  int flags_ = 0;
  support::ProgressSink* sink_ = nullptr;
  std::unique_ptr<PagedFile> ndt_;
  std::unique_ptr<PagedFile> key_;
  std::unique_ptr<PagedFile> str_;  // until the table takes it
  std::unique_ptr<PageAllocationTable> table_;
  std::array<std::unique_ptr<Index>, kIndexCount> indexes_;
  bool indexesBuilt_ = false;
  bool createdShort_ = false;  // createFiles() could not set up every index
  int lastCheck_ = 0;
  platform::Handle lockFile_ = platform::kNoHandle;
  int volume_ = 0;
  bool closed_ = false;
};

}  // namespace veltra::storage
