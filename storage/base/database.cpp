// Opening, creating and checking a base, and the document-level operations
// over its "Attrs" and "SubName" indexes.
//
// Volumes: a base whose texts are spread over sub-files keeps one `.ndt`
// file object with an explicit volume table; the `.key` and `.str` files
// stay those of volume 0 here. The volume the texts last came from is
// remembered (currentVolume) for whoever needs to know.
#include "storage/base/database.h"

#include <cstring>

#include "platform/path.h"
#include "storage/base/classifier_index.h"
#include "storage/base/ready_state.h"
#include "storage/files/cached_paged_file.h"
#include "support/bytes.h"
#include "support/console/progress_sink.h"

namespace veltra::storage {
namespace {

// Tags deleted with a document, in this order.
constexpr int kDeletedTags[] = {9, 13, 14, 11, 1, 2, 3, 5, 6, 7, 8, 15, 16, 17,
                                18, 19, 20, 21, 22, 23, 24, 32, 33, 4, 34, 10, 25};

// The dot is looked for in the last path component only, so a dot in a folder name is not mistaken
// for an extension. The cut is counted from the end: for "a.b/base.key" the component has 8
// characters and its dot is at 4, so 12 - (8 - 4) = 8 characters stay, "a.b/base". Without a dot
// the name is returned whole.
std::string withoutExtension(std::string_view name) {
  std::string_view base = platform::baseName(name);
  size_t dot = base.rfind('.');
  if (dot == std::string_view::npos) return std::string(name);
  return std::string(name.substr(0, name.size() - (base.size() - dot)));
}

// A `cache` of 0 gives the uncached class, a negative one the default capacity, a positive one
// that many pages.
std::unique_ptr<PagedFile> openFile(const std::string& path, int flags, int cache, int defaultCache) {
  if (cache == 0) return std::make_unique<PagedFile>(path, flags);
  int capacity = cache < 0 ? defaultCache : cache;
  return std::make_unique<CachedPagedFile>(path, flags, capacity, 4);
}

// The 5-byte key of a named stream of "Aux".
bool auxKey(std::string_view name, uint8_t* key, size_t keySize) {
  // The fifth key byte must stay 0, which is why a name may have 4 characters at most: "Base"
  // fills bytes 0 to 3. Clearing the whole buffer first pads shorter names and lets a caller reuse
  // the same buffer for another name.
  if (name.empty() || name.size() > 4 || keySize < 5) return false;
  std::memset(key, 0, keySize);
  std::memcpy(key, name.data(), name.size());
  return true;
}

}  // namespace

std::unique_ptr<Database> Database::open(std::string_view name, int flags, int keyCache,
                                         int streamCache, int textCache,
                                         support::ProgressSink* sink) {
  std::unique_ptr<Database> db(new Database());
  db->name_ = withoutExtension(name);
  db->flags_ = flags;
  db->sink_ = sink;
  // The create flag is kept from the file objects; createFiles() does the creating, and only for
  // files that did not open.
  int plainFlags = flags & ~kCreateBase;
  // A text cache of 0 becomes -1 before the call, because 0 would select the uncached class; the
  // `.ndt` file is cached in every case.
  db->ndt_ = openFile(db->name_ + ".ndt", plainFlags, textCache == 0 ? -1 : textCache, 100);
  db->key_ = openFile(db->name_ + ".key", plainFlags, keyCache, 50);
  db->str_ = openFile(db->name_ + ".str", plainFlags, streamCache, 20);
  for (PagedFile* f : {db->ndt_.get(), db->key_.get(), db->str_.get()}) {
    f->setSink(sink);
    f->setOwner(db.get());
  }
  bool writable = (flags & platform::kAccessMask) != platform::kReadOnly;
  // Three outcomes leave this block. Without the create flag, three open files whose `.key` and
  // `.str` are valid are loaded at once. With it, a file that failed to open leads to
  // createFiles(), provided access is writable. With it and both `.key` and `.str` open, nothing
  // is built yet and the first index() call does it. A `.key` that opened but is not valid is left
  // untouched, so creation never runs over it.
  if (!db->key_->isOpen() || db->key_->isValid()) {
    bool allOpen = db->key_->isOpen() && db->str_->isOpen();
    if (allOpen && db->key_->isValid() && db->str_->isValid() && !(flags & kCreateBase)) {
      if (db->loadTable()) db->buildIndexes();
    } else if (!allOpen && (flags & kCreateBase) && writable) {
      db->createFiles();
    }
  }
  return db;
}

std::unique_ptr<Database> Database::attach(PageIoRequest& key, PageIoRequest& str, PageIoRequest& ndt,
                                           support::ProgressSink* sink) {
  std::unique_ptr<Database> db(new Database());
  db->name_ = withoutExtension(key.path);
  db->flags_ = platform::kReadWrite;
  db->sink_ = sink;
  db->key_ = std::make_unique<CachedPagedFile>(key);
  db->str_ = std::make_unique<CachedPagedFile>(str);
  db->ndt_ = std::make_unique<CachedPagedFile>(ndt);
  for (PagedFile* f : {db->ndt_.get(), db->key_.get(), db->str_.get()}) {
    f->setSink(sink);
    f->setOwner(db.get());
  }
  // There is no creating here: the three files must already hold a base. When the table does not
  // load, the object is still returned and check() has to be asked.
  if (db->loadTable()) db->buildIndexes();
  return db;
}

// Files that are already open are kept and only the others are created. Each early return leaves
// the object half set up for check() to report.
void Database::createFiles() {
  if (!ndt_->isOpen() && ndt_->create(kNdtFilePageSize) != 0) return;
  if (!key_->isOpen() && key_->create(kKeyFilePageSize) != 0) return;
  if (!str_->isOpen() && str_->create(kStrFilePageSize) != 0) return;
  // The table takes over the `.str` object, so `str_` is null from here on and streamFile()
  // reaches the file through the table.
  table_ = std::make_unique<PageAllocationTable>(std::move(str_));
  if (table_->createTable() != 1) return;
  if (!buildIndexes()) return;
  // A base whose indexes are not all set up is no base: check() says so.
  for (int i = 0; i < kIndexCount; ++i) {
    if (setupFromCatalogue(*indexes_[size_t(i)], kIndexCatalogue[size_t(i)]) != 0) {
      createdShort_ = true;
      return;
    }
  }
}

// The move can happen only once, so a second call just reports whether the first one loaded the
// table. `str_` is null afterwards even when loading failed.
bool Database::loadTable() {
  if (table_) return table_->isLoaded();
  if (!str_ || !str_->isOpen()) return false;
  table_ = std::make_unique<PageAllocationTable>(std::move(str_));
  return table_->isLoaded();
}

// Safe to call repeatedly: `indexesBuilt_` turns later calls into a plain success. The index
// objects are built over `*key_` and the raw table pointer, so both must outlive them; close()
// follows that order.
bool Database::buildIndexes() {
  if (indexesBuilt_) return true;
  if (!key_ || !key_->isOpen()) return false;
  if (!table_ && !loadTable()) return false;
  for (int i = 0; i < kIndexCount; ++i) {
    const IndexCatalogueRow& row = kIndexCatalogue[size_t(i)];
    // The two tree-keyed kinds need the path operations of ClassifierIndex; the array holds both
    // classes through their common base.
    if (row.kind == KeyKind::kClassifier || row.kind == KeyKind::kKeyword)
      indexes_[size_t(i)] = std::make_unique<ClassifierIndex>(*key_, row.name, table_.get(), row.kind);
    else
      indexes_[size_t(i)] = std::make_unique<Index>(*key_, row.name, table_.get(), row.kind);
  }
  indexesBuilt_ = true;
  return true;
}

// A destructor cannot report a failed write. A caller that needs the result must call close()
// itself first.
Database::~Database() { (void)close(); }

int Database::close() {
  if (closed_) return 0;
  // Set before any work, so the destructor's call after an explicit close() does nothing. A
  // repeated call returns 0 even if the first one returned -1.
  closed_ = true;
  int result = 0;
  unlockBase();
  for (auto& idx : indexes_) {
    // Descriptors go back only into an open, valid and writable `.key` file. A failure is
    // remembered but does not stop the loop, so the remaining indexes and files are still closed.
    if (idx && key_ && key_->isOpen() && key_->isValid() &&
        (key_->flags() & platform::kAccessMask) != platform::kReadOnly && idx->writeDescriptor() != 0)
      result = -1;
    idx.reset();
  }
  // The table comes after the indexes, which were built over it, and is saved before its file is
  // closed, since the save needs that file.
  if (table_) {
    if (table_->isDirty() && table_->saveTable() != 1) result = -1;
    if (table_->hasFile() && table_->file().close() != 0) result = -1;
    table_.reset();
  }
  // Still set only when the table never took the file over.
  if (str_ && str_->close() != 0) result = -1;
  if (key_ && key_->close() != 0) result = -1;
  if (ndt_ && ndt_->close() != 0) result = -1;
  return result;
}

Index* Database::index(int number) {
  // This range test also answers an unknown name, whose catalogue lookup yields no usable number.
  if (number < 0 || number >= kIndexCount) return nullptr;
  if (!buildIndexes()) return nullptr;
  return indexes_[size_t(number)].get();
}

Index* Database::index(std::string_view name) { return index(findCatalogueIndex(name)); }

// The steps run from the cheapest fact to the most dependent one, and the code returned is that of
// the first that fails. Later steps rely on earlier ones, so their order matters.
int Database::runChecks(bool withTexts) {
  PagedFile* str = streamFile();
  if (!key_ || !str || !ndt_) return kCheckNoFileObject;
  // Tested before the general open test so that a base lacking only its texts gets its own code
  // instead of kCheckNotOpen.
  if (withTexts && key_->isOpen() && str->isOpen() && !ndt_->isOpen()) return kCheckNoTexts;
  std::vector<PagedFile*> files{key_.get(), str};
  if (withTexts) files.push_back(ndt_.get());
  for (PagedFile* f : files)
    if (!f->isOpen()) return kCheckNotOpen;
  for (PagedFile* f : files)
    if (f->magic() != kMagicValid) return kCheckBadMagic;
  for (PagedFile* f : files)
    if (!f->isValid()) return kCheckNotValid;
  // This may load the table and build the indexes, so a check can change the object. The table
  // tests below must therefore come after it.
  Index* attrs = index(kAttrsIndex);
  if (!key_->isValid() || !attrs || attrs->root() <= 0) return kCheckNoAttrsRoot;
  if (!table_ || !table_->isLoaded() || !table_->hasFile() || !table_->file().isValid())
    return kCheckNoTable;
  if (createdShort_) return kCheckMissingIndex;
  return kCheckOk;
}

int Database::check() {
  lastCheck_ = runChecks(true);
  return lastCheck_ == kCheckOk ? 1 : 0;
}

int Database::checkKeyStr() {
  lastCheck_ = runChecks(false);
  return lastCheck_ == kCheckOk ? 1 : 0;
}

int Database::isPacked() {
  // A passed check guarantees that all three file pointers are set, so they are used below without
  // tests. It also overwrites lastCheck().
  if (!check()) return -1;
  return (key_->isPacked() || streamFile()->isPacked() || ndt_->isPacked()) ? 1 : 0;
}

int Database::lockTexts() {
  if (!ndt_ || !ndt_->isValid()) return 1;
  return ndt_->lock();
}

int Database::unlockTexts() {
  if (!ndt_ || !ndt_->isValid()) return 1;
  return ndt_->unlock();
}

int Database::lockBase() {
  if (lockFile_ == platform::kNoHandle) {
    std::string path = std::string(platform::dirName(name_ + ".ndt")) + "WINDIC.LCK";
    // Never created. A handle that may write takes an exclusive lock; a
    // read-only one can only take a shared lock here.
    lockFile_ = platform::openFile(path, platform::kReadWrite | platform::kBinary);
    if (lockFile_ == platform::kNoHandle)
      lockFile_ = platform::openFile(path, platform::kReadOnly | platform::kBinary);
    if (lockFile_ == platform::kNoHandle) return 1;
  }
  // A failed lock also gives up the handle, so a held handle means a held lock and unlockBase()
  // needs to test nothing else.
  if (platform::lockRegion(lockFile_, 0, 512) != 0) {
    platform::closeFile(lockFile_);
    lockFile_ = platform::kNoHandle;
    return 1;
  }
  return 0;
}

int Database::unlockBase() {
  if (lockFile_ == platform::kNoHandle) return 1;
  platform::unlockRegion(lockFile_, 0, 512);
  platform::closeFile(lockFile_);
  lockFile_ = platform::kNoHandle;
  return 0;
}

// A missing index, a missing value and a read failure all come back as 0.
int32_t Database::readAttribute(DocId doc, int tag, void* buffer, int32_t size) {
  Index* attrs = index(kAttrsIndex);
  if (!attrs || size <= 0) return 0;
  int32_t n = attrs->readValue(doc, tag, buffer, size);
  return n > 0 ? n : 0;
}

std::vector<uint8_t> Database::loadAttribute(DocId doc, int tag) {
  Index* attrs = index(kAttrsIndex);
  if (!attrs) return {};
  return attrs->loadValue(doc, tag);
}

bool Database::documentExists(DocId doc) {
  // The buffer is one byte longer than a header so that an oversized value shows itself: a
  // 200-byte value reads as 129 bytes, not 128, and the document does not count as existing.
  uint8_t header[kDocumentHeaderSize + 1];
  return readAttribute(doc, kAttrHeader, header, sizeof header) == kDocumentHeaderSize;
}

int Database::deleteDocument(DocId doc) {
  Index* attrs = index(kAttrsIndex);
  if (!attrs) return 1;  // nothing of a document can be stored
  // Everything that can go goes; a single failure makes the result 0.
  bool ok = true;
  // An absent entry counts as removed, since a document need not have every tag in the list.
  auto removed = [&ok](int code) {
    if (code != kIndexFound && code != kIndexNotFound && code != kIndexNotFoundOnErase) ok = false;
  };
  // The page runs, and the sub-name numbers below, are themselves attributes of this document.
  // Both must be loaded before the tags are removed, or the pages and sub-names could no longer be
  // found.
  std::vector<uint8_t> runs = attrs->loadValue(doc, kAttrRuns);
  // Only whole records are taken: 20 bytes give three runs and the last 2 bytes are ignored.
  for (size_t off = 0; off + kRunRecordSize <= runs.size(); off += kRunRecordSize) {
    int32_t first = les32(&runs[off]);
    int32_t count = les16(&runs[off + 4]);
    if (!ndt_ || first <= 0 || count <= 0) continue;
    // A run with first page 40 and count 3 frees pages 40, 41 and 42; the file's page count cuts
    // off a run that reaches past its end.
    for (int32_t p = first; p < first + count && p <= ndt_->pageCount(); ++p)
      if (ndt_->freePage(p) != 1) ok = false;
  }
  std::vector<uint8_t> subNames = attrs->loadValue(doc, kAttrSubNames);
  for (int tag : kDeletedTags) removed(attrs->removeValue(doc, tag));
  if (Index* sub = index(kSubNameIndex)) {
    // Sub-names are keyed by document and number. A number listed twice does no harm, as the
    // second removal reports not found.
    for (size_t off = 0; off + kSubNameRecordSize <= subNames.size(); off += kSubNameRecordSize)
      removed(sub->removeValue(doc, les32(&subNames[off])));
  }
  return ok ? 1 : 0;
}

std::string Database::subName(DocId doc, int32_t number) {
  Index* sub = index(kSubNameIndex);
  if (!sub) return {};
  std::vector<uint8_t> v = sub->loadValue(doc, number);
  std::string s(v.begin(), v.end());
  // The stored value may carry a terminator and bytes after it; the text ends at the first NUL.
  size_t nul = s.find('\0');
  if (nul != std::string::npos) s.resize(nul);
  return s;
}

int32_t Database::subValue(DocId doc, int32_t number) {
  // Zero is not a valid sub-name number. A result of 0 can also mean that no record matches or
  // that the stored value is 0; the first matching record wins.
  if (number == 0) return 0;
  std::vector<uint8_t> subNames = loadAttribute(doc, kAttrSubNames);
  for (size_t off = 0; off + kSubNameRecordSize <= subNames.size(); off += kSubNameRecordSize)
    if (les32(&subNames[off]) == number) return les32(&subNames[off + 4]);
  return 0;
}

std::optional<int32_t> Database::ready() const {
  if (!key_ || !key_->isOpen()) return std::nullopt;
  uint8_t v[4];
  // A value of any other length is treated as no "Ready" at all.
  if (key_->valueLength(kReadyValueName) != 4 || !key_->getValue(kReadyValueName, v, 4))
    return std::nullopt;
  return les32(v);
}

int32_t Database::applyReady(int code) {
  std::optional<int32_t> state = ready();
  if (!state) return -1;
  // The required bits are not tested here; readyRequiredMissing() reports them. A code without a
  // row leaves the state equal, so nothing is written and the old state is returned.
  int32_t next = applyReadyOperation(code, *state);
  if (next != *state && setReady(next) != 1) return -1;
  return next;
}

int Database::setReady(int32_t value) {
  if (!key_ || !key_->isOpen()) return 0;
  uint8_t v[4];
  putLe32(v, uint32_t(value));
  return key_->setValue(kReadyValueName, v, 4);
}

std::optional<std::vector<uint8_t>> Database::loadNamedStream(std::string_view name) {
  Index* aux = index(kAuxIndex);
  if (!aux || aux->keyLength() < 5) return std::nullopt;
  // The key buffer has the index's full key length, not just the 5 bytes the name needs, and its
  // tail is zero.
  std::vector<uint8_t> key(size_t(aux->keyLength()));
  if (!auxKey(name, key.data(), key.size())) return std::nullopt;
  std::unique_ptr<SlotStream> s = aux->openStream(key.data(), false);
  // None for a descriptor the stream refused (damage, not an empty stream);
  // an open stream never claims more than the `.str` file holds, so its
  // length is what may be allocated.
  if (!s) return std::nullopt;
  int32_t len = s->length();
  std::vector<uint8_t> data(size_t(len > 0 ? len : 0));
  int32_t got = len > 0 ? s->read(data.data(), len) : 0;
  // Shrunk to what was really read, so a short read leaves no zero filler. An empty stream gives
  // an empty vector, which differs from none.
  data.resize(size_t(got > 0 ? got : 0));
  (void)aux->closeStream(std::move(s));
  return data;
}

int32_t Database::storeNamedStream(std::string_view name, const void* data, int32_t size) {
  Index* aux = index(kAuxIndex);
  if (!aux || aux->keyLength() < 5 || size < 0) return -1;
  std::vector<uint8_t> key(size_t(aux->keyLength()));
  if (!auxKey(name, key.data(), key.size())) return -1;
  std::unique_ptr<SlotStream> s = aux->openStream(key.data(), true);
  if (!s) return -1;
  s->seek(0);
  int32_t n = s->write(data, size);
  // Cuts off what is left of longer earlier contents: 40 bytes written over 100 leave 40.
  s->truncate();
  // Closing can fail too, so a complete write counts only once the stream has closed.
  if (aux->closeStream(std::move(s)) != 0) return -1;
  return n;
}

// Works in two stages: the record is searched in the "Base" stream, then a segment other than 0
// must also be listed in "Here".
int Database::baseInfo(int id, uint8_t* record) {
  Index* aux = index(kAuxIndex);
  if (!aux || aux->keyLength() < 5) return 0;
  std::vector<uint8_t> key(size_t(aux->keyLength()));
  auxKey("Base", key.data(), key.size());
  std::unique_ptr<SlotStream> s = aux->openStream(key.data(), false);
  if (!s) return 0;
  bool found = false;
  if (s->length() >= base_record::kSize) {
    // Each record is read straight into the caller's buffer, so after a result of 0 the buffer may
    // hold another segment's record.
    while (s->read(record, base_record::kSize) == base_record::kSize) {
      if (les16(record + base_record::kSegment) == id) {
        found = true;
        break;
      }
    }
  }
  (void)aux->closeStream(std::move(s));
  if (!found) return 0;
  if (id == 0) return base_record::kSize;

  auxKey("Here", key.data(), key.size());
  s = aux->openStream(key.data(), false);
  if (!s) return 0;
  bool here = false;
  // "Here" is a list of 2-byte segment numbers; 7 bytes count as three entries.
  int32_t count = s->length() / 2;
  for (int32_t i = 0; i < count && !here; ++i) {
    uint8_t v[2];
    if (s->read(v, 2) != 2) break;
    here = les16(v) == id;
  }
  (void)aux->closeStream(std::move(s));
  return here ? base_record::kSize : 0;
}

// Neither call opens or swaps a file; both only set what currentVolume() returns.
void Database::switchToVolume(int volume) { volume_ = volume; }
void Database::setCurrentVolume(int volume) { volume_ = volume; }

}  // namespace veltra::storage
