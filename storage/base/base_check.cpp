#include "storage/base/base_check.h"

#include <memory>
#include <string>

#include "storage/btree/index_cursor.h"
#include "support/bytes.h"

namespace veltra::storage {
namespace {

class Checker {
 public:
  Checker(Database& db, size_t keep, bool slots) : db_(db), keep_(keep), slots_(slots) {}

  BaseCheckReport run() {
    report_.checkCode = db_.check() ? 0 : db_.lastCheck();
    if (report_.checkCode != 0) problem("base", "the base object's check failed with code " +
                                                    std::to_string(report_.checkCode));
    PagedFile* key = db_.keyFile();
    if (!key || !key->isOpen()) return std::move(report_);
    keyOwner_.assign(size_t(key->pageCount()) + 1, -1);
    markFreeList(*key);
    if (PageAllocationTable* table = db_.table(); table && table->isLoaded()) {
      chainOwner_.assign(size_t(table->file().pageCount()) + 1, false);
      for (int32_t p : table->tablePages())
        if (p > 0 && size_t(p) < chainOwner_.size()) chainOwner_[size_t(p)] = true;
    }
    for (int i = 0; i < kIndexCount; ++i) {
      Index* idx = db_.index(i);
      if (!idx) {
        problem(kIndexCatalogue[size_t(i)].name, "the index object is missing");
        continue;
      }
      report_.indexes.push_back(checkIndex(*idx, i));
    }
    return std::move(report_);
  }

 private:
  void problem(const std::string& where, const std::string& what) {
    ++report_.problemCount;
    if (report_.problems.size() < keep_) report_.problems.push_back(where + ": " + what);
  }

  void markFreeList(PagedFile& key) {
    std::vector<uint8_t> page(size_t(key.pageSize()));
    int32_t p = key.freeListHead();
    for (int32_t steps = 0; p > 0 && steps <= key.pageCount(); ++steps) {
      if (p > key.pageCount()) {
        problem("key file", "the free list leaves the file at page " + std::to_string(p));
        return;
      }
      if (keyOwner_[size_t(p)] != -1) {
        problem("key file", "page " + std::to_string(p) + " is twice in the free list");
        return;
      }
      keyOwner_[size_t(p)] = kFreeOwner;
      if (key.readPage(p, page.data()) < 0) {
        problem("key file", "free page " + std::to_string(p) + " cannot be read");
        return;
      }
      p = les32(page.data());
    }
  }

  // Walks the pages of a tree depth first; returns the keys counted.
  void walkPages(Index& idx, int number, int32_t page, int level, IndexStats& stats,
                 std::vector<uint8_t>& buffers) {
    if (page <= 0 || size_t(page) >= keyOwner_.size()) {
      problem(idx.name(), "page number " + std::to_string(page) + " is outside the file");
      return;
    }
    int owner = keyOwner_[size_t(page)];
    if (owner != -1) {
      problem(idx.name(), "page " + std::to_string(page) + " is also used by " +
                              (owner == kFreeOwner ? std::string("the free list")
                               : owner == number   ? std::string("this tree")
                                                   : std::string(kIndexCatalogue[size_t(owner)].name)));
      return;
    }
    keyOwner_[size_t(page)] = number;
    ++stats.pages;
    uint8_t* buf = buffers.data() + size_t(level) * size_t(idx.pageSize());
    if (idx.readNode(page, buf, level) != 0) {
      problem(idx.name(), "page " + std::to_string(page) + " is damaged");
      return;
    }
    if (level + 1 >= idx.height()) return;
    int n = les16(buf + kPageEntryCount);
    int stride = idx.entryLength() + kChildLinkSize;
    for (int k = 0; k <= n; ++k) {
      int32_t child = les32(buf + kPageChild0 + k * stride);
      // Deeper levels use their own buffers: this page stays intact.
      walkPages(idx, number, child, level + 1, stats, buffers);
    }
  }

  void checkSlots(Index& idx, const uint8_t* entry, IndexStats& stats, int32_t ordinal) {
    PageAllocationTable* table = db_.table();
    bool blob = idx.name().rfind("Bl", 0) == 0;
    for (int s = 0; s < idx.slots(); ++s) {
      const uint8_t* slot = entry + idx.slotOffset(s);
      int32_t len = les32(slot + kSlotDataLength);
      std::string where = idx.name() + " key " + std::to_string(ordinal) + " slot " + std::to_string(s);
      if (len < 0) {
        problem(where, "negative data length");
        continue;
      }
      if (len <= idx.inlineSize()) continue;
      if (blob && s == 0 && len == 8) continue;  // a reference into the .blb
      ++stats.streams;
      ObjectHandle h = le32(slot + kSlotInline);
      if (!table || !table->isLoaded()) {
        problem(where, "data in the .str file but no allocation table");
        continue;
      }
      int32_t page = handlePage(h);
      if (h == 0 || page <= 0 || size_t(page) >= chainOwner_.size()) {
        problem(where, "handle " + std::to_string(h) + " names no page of the .str file");
        continue;
      }
      if (isRecordHandle(h)) {
        std::vector<uint8_t> data(size_t(table->pageSize()));
        int got = table->readObject(h, 0, data);
        if (got < 0)
          problem(where, "record " + std::to_string(h) + " does not exist");
        else if (got < len)
          problem(where, "record holds " + std::to_string(got) + " bytes, the slot says " +
                             std::to_string(len));
        continue;
      }
      int32_t need = (len + table->pageSize() - 1) / table->pageSize();
      for (int32_t n = 0; n < need; ++n) {
        int32_t p = table->chainPage(h, n);
        if (p <= 0 || size_t(p) >= chainOwner_.size()) {
          problem(where, "the chain ends after " + std::to_string(n) + " of " + std::to_string(need) +
                             " pages");
          break;
        }
        if (chainOwner_[size_t(p)]) {
          problem(where, "chain page " + std::to_string(p) + " belongs to another object");
          break;
        }
        chainOwner_[size_t(p)] = true;
      }
    }
  }

  IndexStats checkIndex(Index& idx, int number) {
    IndexStats stats;
    stats.name = idx.name();
    stats.keys = idx.count();
    stats.height = idx.height();
    stats.root = idx.root();
    stats.entryLength = idx.entryLength();
    if (!idx.hasTree()) {
      if (idx.count() != 0) problem(idx.name(), "no tree but a count of " + std::to_string(idx.count()));
      return stats;
    }
    if (idx.isDamaged()) {
      problem(idx.name(), "the descriptor does not fit the page");
      return stats;
    }
    std::vector<uint8_t> buffers(size_t(kMaxTreeLevels) * size_t(idx.pageSize()));
    walkPages(idx, number, idx.root(), 0, stats, buffers);

    IndexCursor cursor(idx);
    std::vector<uint8_t> previous(size_t(idx.entryLength()));
    bool havePrevious = false;
    int r = cursor.seek(nullptr);
    int32_t limit = idx.count() + 1;
    while (r != kIndexPageFailure && !cursor.atEnd()) {
      const uint8_t* e = cursor.entry();
      if (havePrevious && idx.compare(previous.data(), e) >= 0)
        problem(idx.name(), "key " + std::to_string(stats.walked) + " is not above the key before it");
      std::copy(e, e + idx.entryLength(), previous.begin());
      havePrevious = true;
      if (slots_) checkSlots(idx, e, stats, stats.walked);
      if (++stats.walked > limit) break;
      r = cursor.next();
    }
    if (r == kIndexPageFailure) problem(idx.name(), "the walk met a damaged page");
    if (stats.walked != stats.keys)
      problem(idx.name(), "the walk met " + std::to_string(stats.walked) + " keys, the descriptor says " +
                              std::to_string(stats.keys));
    return stats;
  }

  static constexpr int kFreeOwner = 1000;
  Database& db_;
  size_t keep_;
  bool slots_;
  BaseCheckReport report_;
  std::vector<int> keyOwner_;     // per .key page: index number, kFreeOwner, -1 unused
  std::vector<bool> chainOwner_;  // per .str page: taken by a chain or the table
};

}  // namespace

BaseCheckReport deepCheck(Database& db, size_t keepProblems) { return Checker(db, keepProblems, true).run(); }

std::vector<IndexStats> indexStats(Database& db) { return Checker(db, 0, false).run().indexes; }

}  // namespace veltra::storage
