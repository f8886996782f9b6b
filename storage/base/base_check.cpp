/*
 * Walks an open base once and collects figures and problem texts in one report, carrying on past a
 * fault where the remaining data can still be judged. Pages of the key file and of the stream file
 * are claimed by the first holder met, and a second claim is a problem. The free list and the
 * allocation table's own pages are claimed before trees and chains, and pages left unclaimed are
 * counted once the trees are done. The text check comes last and works on page spans instead,
 * which are sorted and swept after the documents have added theirs.
 */
#include "storage/base/base_check.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "platform/file.h"
#include "storage/btree/index_cursor.h"
#include "storage/documents/document_format.h"
#include "storage/files/page_io.h"
#include "support/bytes.h"

namespace veltra::storage {
namespace {

// Who holds each page of a file, for pages 1..count. Dense for the page
// counts real files have; beyond that a map, so that a damaged header
// claiming two billion pages costs memory only for the pages the walk
// actually meets.
class PageOwners {
 public:
  // Negative, so it cannot collide with an index number, kFreeOwner or kTaken.
  static constexpr int32_t kNone = -1;
  void reset(int32_t count) {
    count_ = count;
    dense_.clear();
    sparse_.clear();
    // Pages are numbered from 1, so entry 0 stays unused; a file of 0 pages still gets that one
    // entry, which keeps dense() true. From kDenseLimit on the array stays empty, and that sends
    // get() and set() to the map.
    if (count < kDenseLimit) dense_.assign(size_t(count) + 1, kNone);
  }
  bool inFile(int32_t page) const { return page >= 1 && page <= count_; }
  // Whether every page has its entry (the page counts of real files).
  bool dense() const { return !dense_.empty(); }
  // Does no range check: callers test inFile() or bound the page number themselves first.
  int32_t get(int32_t page) const {
    if (!dense_.empty()) return dense_[size_t(page)];
    auto it = sparse_.find(page);
    return it == sparse_.end() ? kNone : it->second;
  }
  void set(int32_t page, int32_t owner) {
    if (!dense_.empty())
      dense_[size_t(page)] = owner;
    else
      sparse_[page] = owner;
  }

 private:
  // 4,194,304 entries of four bytes, so the array takes at most 16 MiB.
  static constexpr int32_t kDenseLimit = 1 << 22;
  int32_t count_ = 0;
  std::vector<int32_t> dense_;
  std::unordered_map<int32_t, int32_t> sparse_;
};

// An object serves one run, because run() moves the report out. It borrows the database, which
// must outlive it.
class Checker {
 public:
  Checker(Database& db, size_t keep, bool slots, bool texts) : db_(db), keep_(keep), slots_(slots), texts_(texts) {}

  BaseCheckReport run() {
    report_.checkCode = db_.check() ? 0 : db_.lastCheck();
    if (report_.checkCode != 0) problem("base", "the base object's check failed with code " +
                                                    std::to_string(report_.checkCode));
    PagedFile* key = db_.keyFile();
    // Without an open key file there is no tree to walk, so the report carries just the base
    // object's own result.
    if (!key || !key->isOpen()) return std::move(report_);
    keyOwner_.reset(key->pageCount());
    // Must come before the trees: markFreeList() takes a page already claimed for a repeat within
    // the list, and a tree that later reaches a free page is the one reported.
    markFreeList(*key);
    if (PageAllocationTable* table = db_.table(); table && table->isLoaded()) {
      chainOwner_.reset(table->file().pageCount());
      // The table's own pages are taken first, so a chain that runs into one of them is reported.
      for (int32_t p : table->tablePages())
        if (chainOwner_.inFile(p)) chainOwner_.set(p, kTaken);
    }
    for (int i = 0; i < kIndexCount; ++i) {
      Index* idx = db_.index(i);
      if (!idx) {
        problem(kIndexCatalogue[size_t(i)].name, "the index object is missing");
        continue;
      }
      // Every base names all thirty indexes in its .key header (an index
      // made in this session names itself when it is written back); one
      // the header lacks lost its descriptor, and its tree with it.
      if (key->isValid() && !idx->hadDescriptor() && !idx->modified())
        problem(idx->name(), "the index is missing from the catalogue of the key file");
      report_.indexes.push_back(checkIndex(*idx, i));
    }
    countUnreachablePages(*key);
    if (texts_) checkTexts();
    return std::move(report_);
  }

 private:
  void problem(const std::string& where, const std::string& what) {
    // The count rises even when the text is not kept. With keep_ at 0, as in indexStats(), no text
    // is stored at all.
    ++report_.problemCount;
    if (report_.problems.size() < keep_) report_.problems.push_back(where + ": " + what);
  }

  // The pages of the .key file that neither a tree nor the free list
  // holds: lost to every reader (a tree whose descriptor is gone, a page
  // dropped by a broken split or merge).
  void countUnreachablePages(PagedFile& key) {
    // A header that claims more pages than any real file has is damaged
    // and said so elsewhere; its pages are not counted one by one.
    if (!keyOwner_.dense()) return;
    int32_t count = 0, first = 0;
    for (int32_t p = 1; p <= key.pageCount(); ++p) {
      if (keyOwner_.get(p) != PageOwners::kNone) continue;
      // Caught while count is still 0: with pages 7 and 9 unclaimed, count ends at 2 and first at
      // 7.
      if (count++ == 0) first = p;
    }
    report_.unreachablePages = count;
    if (count > 0)
      problem("key file", std::to_string(count) + " of " + std::to_string(key.pageCount()) +
                              " pages belong to no index and are not free (the first is page " +
                              std::to_string(first) + ")");
  }

  // Follows the list from the header's head page; the first four bytes of a free page name the
  // next one, and zero or a negative number ends the list. A fault stops the walk, so pages
  // further down stay unclaimed and may be counted as unreachable too.
  void markFreeList(PagedFile& key) {
    std::vector<uint8_t> page(size_t(key.pageSize()));
    int32_t p = key.freeListHead();
    for (int32_t steps = 0; p > 0 && steps <= key.pageCount(); ++steps) {
      if (p > key.pageCount()) {
        problem("key file", "the free list leaves the file at page " + std::to_string(p));
        return;
      }
      if (keyOwner_.get(p) != PageOwners::kNone) {
        problem("key file", "page " + std::to_string(p) + " is twice in the free list");
        return;
      }
      keyOwner_.set(p, kFreeOwner);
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
    if (!keyOwner_.inFile(page)) {
      problem(idx.name(), "page number " + std::to_string(page) + " is outside the file");
      return;
    }
    const int32_t owner = keyOwner_.get(page);
    if (owner != PageOwners::kNone) {
      problem(idx.name(), "page " + std::to_string(page) + " is also used by " +
                              (owner == kFreeOwner ? std::string("the free list")
                               : owner == number   ? std::string("this tree")
                                                   : std::string(kIndexCatalogue[size_t(owner)].name)));
      return;
    }
    // Claimed before its children are visited: a link back to this page or to an ancestor then
    // meets the claim and stops, so a loop in the tree cannot recurse without end.
    keyOwner_.set(page, number);
    ++stats.pages;
    // Each level has its own page-sized slice; checkIndex() makes room for kMaxTreeLevels of them.
    uint8_t* buf = buffers.data() + size_t(level) * size_t(idx.pageSize());
    // Nothing below a damaged page is visited, so its subtree can also turn up among the
    // unreachable pages.
    if (idx.readNode(page, buf, level) != 0) {
      problem(idx.name(), "page " + std::to_string(page) + " is damaged");
      return;
    }
    // Pages of the last level have no children to follow. With a height of 3, levels 0 and 1
    // descend and level 2 ends here.
    if (level + 1 >= idx.height()) return;
    int n = les16(buf + kPageEntryCount);
    int stride = idx.entryLength() + kChildLinkSize;
    // n entries separate n + 1 children, hence <=: 3 entries give links 0 to 3. One link stands
    // before the first entry and one after each entry, so the stride is an entry plus a link.
    for (int k = 0; k <= n; ++k) {
      int32_t child = les32(buf + kPageChild0 + k * stride);
      // Deeper levels use their own buffers: this page stays intact.
      walkPages(idx, number, child, level + 1, stats, buffers);
    }
  }

  // A fault ends the work on its slot, and the next slot is still examined. ordinal is the key's
  // place in the walk, counted from 0, and serves the messages.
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
      // The data is too long to be inline, so the inline bytes begin with the handle of a record
      // or a chain.
      ObjectHandle h = le32(slot + kSlotInline);
      if (!table || !table->isLoaded()) {
        problem(where, "data in the .str file but no allocation table");
        continue;
      }
      int32_t page = handlePage(h);
      if (h == 0 || !chainOwner_.inFile(page)) {
        problem(where, "handle " + std::to_string(h) + " names no page of the .str file");
        continue;
      }
      if (isRecordHandle(h)) {
        // The record is read from its start into one page of room. Fewer bytes than the slot
        // claims is a problem; more is accepted.
        std::vector<uint8_t> data(size_t(table->pageSize()));
        int got = table->readObject(h, 0, data);
        if (got < 0)
          problem(where, "record " + std::to_string(h) + " does not exist");
        else if (got < len)
          problem(where, "record holds " + std::to_string(got) + " bytes, the slot says " +
                             std::to_string(len));
        continue;
      }
      // Rounded up: with 4096-byte pages, 4096 bytes need one page and 4097 need two. Pages
      // chained beyond this number are not looked at.
      int32_t need = (len + table->pageSize() - 1) / table->pageSize();
      for (int32_t n = 0; n < need; ++n) {
        int32_t p = table->chainPage(h, n);
        if (!chainOwner_.inFile(p)) {
          problem(where, "the chain ends after " + std::to_string(n) + " of " + std::to_string(need) +
                             " pages");
          break;
        }
        if (chainOwner_.get(p) != PageOwners::kNone) {
          problem(where, "chain page " + std::to_string(p) + " belongs to another object");
          break;
        }
        // The mark lasts for the whole run, so later slots, keys and indexes are tested against
        // it, and so is this chain if it comes back to the same page.
        chainOwner_.set(p, kTaken);
      }
    }
  }

  // Makes two separate passes: walkPages() follows the child links and claims pages, then a cursor
  // steps through the keys to check their order, slots and number. An index without a tree passes
  // when its count is 0, and a damaged descriptor rules out both passes.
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
    // Ends a key walk that damaged links lead in circles. With a count of 10 the limit is 11, and
    // the walk stops at the 12th key, enough to show that the count is wrong.
    int32_t limit = idx.count() + 1;
    while (r != kIndexPageFailure && !cursor.atEnd()) {
      const uint8_t* e = cursor.entry();
      // Equal keys fail as well, because the order must be strict.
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


  // ---- the documents' texts in the `.ndt` file ---------------------------

  // The DocIds that have an "Attrs" key with `tag`, ascending.
  std::vector<DocId> docsWithTag(Index& attrs, int tag) {
    std::vector<DocId> out;
    uint8_t key[kAttrKeySize] = {};
    // The lowest DocId there is, so the seek lands on the tag's first key. This relies on the
    // index ordering by tag before DocId, although the DocId comes first in the key bytes.
    putLe32(key, uint32_t(INT32_MIN));
    putLe16(key + 4, uint16_t(tag));
    IndexCursor cursor(attrs);
    int r = cursor.seek(key);
    for (; r != kIndexPageFailure && !cursor.atEnd(); r = cursor.next()) {
      const uint8_t* e = cursor.entry();
      // Keys of one tag stand together, so the first other tag ends the list. The size test stops
      // a walk that goes round in a damaged tree.
      if (les16(e + 4) != tag || int64_t(out.size()) > int64_t(attrs.count())) break;
      out.push_back(les32(e));
    }
    if (r == kIndexPageFailure) problem("Attrs", "the walk of tag " + std::to_string(tag) + " met a damaged page");
    return out;
  }

  // Asks for each volume's file once and remembers the answer in volumeState_, which checkTexts()
  // sizes beforehand. Volume 0 is the main file, and a number beyond the table counts as missing.
  bool volumeExists(PagedFile& ndt, int volume) {
    if (volume <= 0) return true;
    if (volume >= int(volumeState_.size())) return false;
    int8_t& state = volumeState_[size_t(volume)];
    if (state == 0) {
      const std::string name = volumeName(ndt.path(), volume);
      state = !name.empty() && platform::fileExists(name) ? 1 : -1;
    }
    return state > 0;
  }

  void markTextFreeList(PagedFile& ndt) {
    std::vector<uint8_t> page(size_t(ndt.pageSize()));
    // A page met twice stops the walk, so a looping list ends. The set grows with the pages met,
    // not with the page count the header claims.
    std::unordered_set<int32_t> seen;
    int32_t p = ndt.freeListHead();
    while (p > 0) {
      if (p > ndt.pageCount()) {
        problem("text file", "the free list leaves the file at page " + std::to_string(p));
        return;
      }
      if (!seen.insert(p).second) {
        problem("text file", "page " + std::to_string(p) + " is twice in the free list");
        return;
      }
      // Entered before the read, so a free page that cannot be read still takes part in the
      // sharing test.
      textPages_.push_back({p, p, kFreeTextPage});
      if (ndt.readPage(p, page.data()) < 0) {
        problem("text file", "free page " + std::to_string(p) + " cannot be read");
        return;
      }
      p = les32(page.data());
    }
  }

  // Sorts the pages taken (runs and the free list) and reports each page
  // that serves two of them, once per document.
  void reportSharedTextPages() {
    std::sort(textPages_.begin(), textPages_.end(),
              [](const Span& a, const Span& b) { return a.first != b.first ? a.first < b.first : a.owner < b.owner; });
    std::unordered_set<int32_t> reported;
    auto name = [&](int32_t owner) {
      return owner == kFreeTextPage ? std::string("the free list") : "document " + std::to_string(docs_[size_t(owner)]);
    };
    const Span* reach = nullptr;  // the span seen so far that reaches furthest
    for (const Span& s : textPages_) {
      if (reach && s.first <= reach->last) {
        // The problem is charged to a document: when the later span is a free page, the owner of
        // the earlier span is named instead.
        const int32_t who = s.owner == kFreeTextPage ? reach->owner : s.owner;
        const int32_t other = who == s.owner ? reach->owner : s.owner;
        if (who != kFreeTextPage && reported.insert(who).second)
          problem(name(who), "page " + std::to_string(s.first) + " also serves " +
                                 (other == who ? std::string("this document once more") : name(other)));
      }
      // Kept by furthest end, not by latest start. With spans 10..20, 12..13 and 18..25, the third
      // must be compared with 10..20; against 12..13 the overlap at page 18 would be missed.
      if (!reach || s.last > reach->last) reach = &s;
    }
  }

  void checkTexts() {
    PagedFile* ndt = db_.textFile();
    Index* attrs = db_.index(kAttrsIndex);
    // The base object's check and the index walk report these.
    if (!ndt || !ndt->isOpen() || !attrs || !attrs->hasTree() || attrs->isDamaged()) return;
    textPages_.clear();
    volumeState_.assign(size_t(kVolumeSlots), 0);
    // mapRequest_ points into this copy, so headerCopy_ must not be resized while runs are being
    // mapped.
    headerCopy_.assign(ndt->header().begin(), ndt->header().end());
    mapRequest_.header = headerCopy_.data();
    mapRequest_.maxVolumeSize = ndt->maxVolumeSize();
    mapRequest_.pageSize = ndt->pageSize();
    mapRequest_.direction = kPageRead;
    // Has to be settled before the first run is marked, because markRun() sorts pages into kept
    // and dropped by this number.
    if (ndt->volumeWord() == 1 && !volumeExists(*ndt, 1)) report_.texts.droppedVolume = 1;
    markTextFreeList(*ndt);

    const std::vector<DocId> headers = docsWithTag(*attrs, kAttrHeader);
    const std::vector<DocId> runs = docsWithTag(*attrs, kAttrRuns);
    std::vector<DocId> docs;
    // Both lists ascend, as the union and the binary searches below require. A document with both
    // attributes appears once.
    std::set_union(headers.begin(), headers.end(), runs.begin(), runs.end(), std::back_inserter(docs));
    // Owner numbers in the spans are positions in this list; reportSharedTextPages() turns them
    // back into DocIds.
    docs_ = docs;
    report_.texts.documents = int32_t(docs.size());
    for (size_t i = 0; i < docs.size(); ++i)
      checkDocument(*ndt, docs[i], int32_t(i), std::binary_search(headers.begin(), headers.end(), docs[i]),
                    std::binary_search(runs.begin(), runs.end(), docs[i]));
    reportSharedTextPages();
  }

  struct Run {
    int32_t first;
    int32_t count;
  };

  // Notes the run's pages as the document's, and the volumes they lie in:
  // a page in a volume whose file is missing is reported (once per volume).
  void markRun(PagedFile& ndt, const std::string& where, int32_t owner, const Run& run, bool& inDropped,
               bool& inKept) {
    // Expects a run that checkDocument() has found non-empty and inside the file. Both ends are
    // inclusive: 3 pages from page 8 give 8..10.
    textPages_.push_back({run.first, run.first + run.count - 1, owner});
    auto volumeOf = [&](int32_t p) { return ndt.isSingleFile() ? 0 : mapVolume(mapRequest_, p).volume; };
    const int firstVolume = volumeOf(run.first);
    const bool oneVolume = firstVolume == volumeOf(run.first + run.count - 1);
    for (int32_t p = run.first; p < run.first + run.count; ++p) {
      const int volume = oneVolume ? firstVolume : volumeOf(p);
      if (volume == 0 || (volume > 0 && volume != report_.texts.droppedVolume && volumeExists(ndt, volume))) {
        inKept = true;
      } else if (volume > 0 && volume == report_.texts.droppedVolume) {
        inDropped = true;
      } else {
        // Numbers outside the range share the slot at its nearer end. The flags belong to the
        // checker, so a missing volume is named once for the whole base, at the first document
        // that reaches it.
        const int slot = std::clamp(volume, 0, kMaxVolumes);
        if (!missingReported_[slot])
          problem(where, "page " + std::to_string(p) + " lies in volume " + std::to_string(volume) +
                             ", whose file " + volumeName(ndt.path(), volume) + " is missing");
        missingReported_[slot] = true;
        inKept = true;
      }
      if (oneVolume) break;  // every page of the run lies where the first does
    }
  }

  void checkDocument(PagedFile& ndt, DocId doc, int32_t owner, bool hasHeader, bool hasRuns) {
    const std::string where = "document " + std::to_string(doc);
    // Stays 0 when the header is absent or has the wrong size, and the later tests against the
    // paragraph count then do not apply.
    int32_t paragraphs = 0;
    if (hasHeader) {
      const std::vector<uint8_t> header = db_.loadAttribute(doc, kAttrHeader);
      if (header.size() != size_t(kDocumentHeaderSize))
        problem(where, "its header holds " + std::to_string(header.size()) + " bytes, not 128");
      else
        paragraphs = les32(header.data() + kDocParagraphCount);
    }
    const std::vector<uint8_t> records = hasRuns ? db_.loadAttribute(doc, kAttrRuns) : std::vector<uint8_t>{};
    if (records.size() % kRunRecordSize != 0)
      problem(where, "its runs hold " + std::to_string(records.size()) + " bytes, not whole records");
    if (records.empty() && paragraphs > 0) {
      problem(where, "it has " + std::to_string(paragraphs) + " paragraphs but no text");
      return;
    }

    std::vector<Run> runs;
    int64_t total = 0;
    bool sound = true, inDropped = false, inKept = false;
    // An incomplete record at the end has been reported above and is left out here.
    for (size_t i = 0; i + kRunRecordSize <= records.size(); i += kRunRecordSize) {
      const Run run{les32(&records[i + kRunFirstPage]), les16(&records[i + kRunPageCount])};
      if (run.count == 0) continue;
      // The last page is computed in 64 bits, since a first page near the top of int32_t plus the
      // count would overflow.
      if (run.count < 0 || run.first < 1 || int64_t(run.first) + run.count - 1 > ndt.pageCount()) {
        problem(where, "the run of " + std::to_string(run.count) + " pages from page " + std::to_string(run.first) +
                           " lies outside the file's " + std::to_string(ndt.pageCount()) + " pages");
        // Later runs are still judged, but with pages missing from the sequence the block ordinals
        // no longer fit it, so checkBlocks() is skipped.
        sound = false;
        continue;
      }
      markRun(ndt, where, owner, run, inDropped, inKept);
      runs.push_back(run);
      total += run.count;
    }
    if (inDropped) {
      // The texts the layout does not keep are never read.
      if (doc < kFirstContentDoc)
        problem(where, "a service document lies in volume " + std::to_string(report_.texts.droppedVolume) +
                           ", which this base does not keep");
      else if (inKept)
        problem(where, "its text lies partly in the volume this base does not keep");
      else
        ++report_.texts.inDroppedVolume;
      return;
    }
    if (!sound) return;
    checkBlocks(ndt, doc, where, runs, total, paragraphs);
  }

  // first and last are inclusive ordinals, counted from 0 through the document's runs laid end to
  // end, not page numbers of the file. With runs 50..52 and 80..81, ordinal 3 is page 80.
  struct BlockRecord {
    int first;
    int last;
    int32_t paragraph;
  };

  // Reads every page of the runs and parses the head of each block.
  void checkBlocks(PagedFile& ndt, DocId doc, const std::string& where, const std::vector<Run>& runs, int64_t total,
                   int32_t paragraphs) {
    const std::vector<uint8_t> records = db_.loadAttribute(doc, kAttrBlocks);
    if (records.size() % kBlockRecordSize != 0)
      problem(where, "its blocks hold " + std::to_string(records.size()) + " bytes, not whole records");
    std::vector<BlockRecord> blocks;
    for (size_t i = 0; i + kBlockRecordSize <= records.size(); i += kBlockRecordSize) {
      const BlockRecord b{les16(&records[i + kBlockFirstOrdinal]), les16(&records[i + kBlockLastOrdinal]),
                          les32(&records[i + kBlockFirstParagraph])};
      const std::string block = "block " + std::to_string(blocks.size());
      if (b.first < 0 || b.last < b.first || b.last >= total || b.last - b.first + 1 > kMaxBlockPages) {
        problem(where, block + " takes pages " + std::to_string(b.first) + ".." + std::to_string(b.last) +
                           " of its " + std::to_string(total));
        return;
      }
      // Pages must rise strictly, with gaps allowed, while a starting paragraph may repeat. The
      // reading loop below depends on this order.
      if (!blocks.empty() && (b.first <= blocks.back().last || b.paragraph < blocks.back().paragraph)) {
        problem(where, block + " does not follow the block before it");
        return;
      }
      // The first block has to start at paragraph 0. When paragraphs is 0 there is no upper bound
      // to test.
      if (b.paragraph < 0 || (paragraphs > 0 && b.paragraph >= paragraphs) || (blocks.empty() && b.paragraph != 0)) {
        problem(where, block + " starts at paragraph " + std::to_string(b.paragraph) + " of " +
                           std::to_string(paragraphs));
        return;
      }
      blocks.push_back(b);
    }
    if (blocks.empty() && paragraphs > 0) {
      problem(where, "it has " + std::to_string(paragraphs) + " paragraphs but no blocks");
      return;
    }

    // The pages in order of the document's page sequence; each block's head
    // is the start of its first page.
    const int ps = ndt.pageSize();
    std::vector<uint8_t> heads(blocks.size() * size_t(kStoredHeadSize), 0);
    size_t nextBlock = 0;
    int64_t ordinal = 0;
    for (const Run& run : runs) {
      for (int32_t done = 0; done < run.count;) {
        const int32_t n = std::min<int32_t>(run.count - done, kReadChunkPages);
        // Grows when a chunk needs more room and is then reused for later runs and documents.
        if (pageBuffer_.size() < size_t(n) * size_t(ps)) pageBuffer_.resize(size_t(n) * size_t(ps));
        if (ndt.readPages(run.first + done, n, pageBuffer_.data()) != n) {
          problem(where, "pages " + std::to_string(run.first + done) + ".." + std::to_string(run.first + done + n - 1) +
                             " cannot be read");
          return;
        }
        report_.texts.pagesRead += n;
        // Copies the heads of the blocks that begin in this chunk, where ordinal is the chunk's
        // first page in the sequence. A first run of 300 pages is read as 256 and 44, and a block
        // beginning at ordinal 260 comes from the fifth page of the second chunk.
        for (; nextBlock < blocks.size() && blocks[nextBlock].first < ordinal + n; ++nextBlock)
          std::memcpy(&heads[nextBlock * kStoredHeadSize],
                      pageBuffer_.data() + size_t(blocks[nextBlock].first - ordinal) * size_t(ps), kStoredHeadSize);
        ordinal += n;
        done += n;
      }
    }
    for (size_t k = 0; k < blocks.size(); ++k) {
      const uint8_t* h = &heads[k * kStoredHeadSize];
      const int method = h[kStoredMethod];
      const int text = les16(h + kStoredTextLength);
      const int stored = les16(h + kStoredLength);
      // What the block's pages leave after its head: with 4096-byte pages, ordinals 4..5 give 8192
      // less kStoredHeadSize.
      const int room = (blocks[k].last - blocks[k].first + 1) * ps - kStoredHeadSize;
      std::string block = "block " + std::to_string(k);
      // The first test that fails names the block's fault, and a block is counted when none does.
      // Text stored without packing must have two equal lengths.
      if (method != kMethodStored && method != kMethodZlib)
        problem(where, block + " has the unknown packing method " + std::to_string(method));
      else if (text < 0 || text > kUnpackLimit)
        problem(where, block + " unpacks to " + std::to_string(text) + " bytes");
      else if (stored < 0 || stored > room)
        problem(where, block + " stores " + std::to_string(stored) + " bytes in room for " + std::to_string(room));
      else if (method == kMethodStored && stored != text)
        problem(where, block + " is stored with " + std::to_string(stored) + " bytes for a text of " +
                           std::to_string(text));
      else
        ++report_.texts.blocks;
    }
  }

  // Lies above the index numbers, so an owner value tells a tree from the free list.
  static constexpr int kFreeOwner = 1000;
  static constexpr int32_t kTaken = 1;
  // Negative, because documents are numbered from 0 as owners.
  static constexpr int32_t kFreeTextPage = -1;
  static constexpr int32_t kReadChunkPages = 256;
  static constexpr int kAttrKeySize = 6;
  Database& db_;
  size_t keep_;
  bool slots_;
  BaseCheckReport report_;
  PageOwners keyOwner_;    // per .key page: index number or kFreeOwner
  PageOwners chainOwner_;  // per .str page: kTaken by a chain or the table
  bool texts_;
  // Pages of the `.ndt` file taken by a document's run (owner: its index in
  // docs_) or by the free list. Spans, not a page array: the page count of
  // a damaged header may be anything.
  struct Span {
    int32_t first;
    int32_t last;
    int32_t owner;
  };
  std::vector<Span> textPages_;
  std::vector<DocId> docs_;
  std::vector<int8_t> volumeState_;  // per volume: 1 exists, -1 missing, 0 not looked at
  bool missingReported_[kVolumeSlots] = {};
  std::vector<uint8_t> headerCopy_;
  PageIoRequest mapRequest_;
  std::vector<uint8_t> pageBuffer_;
};

}  // namespace

BaseCheckReport deepCheck(Database& db, size_t keepProblems, bool withTexts) {
  return Checker(db, keepProblems, true, withTexts).run();
}

// Does the same index walk without slots and texts, and drops the problems found. The list is
// empty when the key file is not open.
std::vector<IndexStats> indexStats(Database& db) { return Checker(db, 0, false, false).run().indexes; }

}  // namespace veltra::storage
