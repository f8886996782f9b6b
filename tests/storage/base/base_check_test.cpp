/*
 * Builds small bases in temporary folders and runs deepCheck on them, sound and damaged. The first
 * tests cover the index trees and their catalogue in the .key file. The DeepCheckTexts and
 * DemoLayout tests pass true as third argument and also look at the documents' texts and the text
 * file's volumes. Damage goes in through the database's own calls where these can express it,
 * otherwise through the .key file once the database is closed. Failures are recognised by
 * fragments of the problem texts, so rewording a message in the checker means changing it here
 * too.
 */
#include "storage/base/base_check.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "platform/file.h"
#include "storage/documents/document_writer.h"
#include "storage/files/page_io.h"
#include "support/bytes.h"
#include "support/temp_dir.h"

namespace veltra::storage {
namespace {

// A base with a few hundred attributes, some inline, some records, some chains.
void fill(Database& db) {
  Index* attrs = db.index(kAttrsIndex);
  std::vector<uint8_t> data(9000, 0x5A);
  for (int d = 0; d < 300; ++d) {
    // The sizes take turns, so 300 attributes give 100 of each kind: d = 0 stores 3 bytes, d = 1
    // stores 100, d = 2 stores 9000.
    int32_t size = d % 3 == 0 ? 3 : d % 3 == 1 ? 100 : 9000;
    ASSERT_EQ(attrs->storeValue(100000 + d, 15, data.data(), size), size);
  }
}

TEST(DeepCheck, SoundBaseHasNoProblems) {
  test::TempDir dir;
  auto db = Database::open(dir.file("law"), platform::kReadWrite | kCreateBase);
  fill(*db);
  BaseCheckReport r = deepCheck(*db);
  EXPECT_TRUE(r.ok()) << (r.problems.empty() ? "" : r.problems[0]);
  ASSERT_EQ(r.indexes.size(), size_t(kIndexCount));
  EXPECT_EQ(r.indexes[0].walked, 300);
  EXPECT_GT(r.indexes[0].pages, 1);
  // Only the 3-byte values fit in their entries; the 100 of 100 bytes and the 100 of 9000 bytes
  // lie outside them and make the 200 streams.
  EXPECT_EQ(r.indexes[0].streams, 200);
}

TEST(DeepCheck, FindsSharedPagesAndBrokenHandles) {
  test::TempDir dir;
  std::string name = dir.file("law");
  {
    auto db = Database::open(name, platform::kReadWrite | kCreateBase);
    fill(*db);
  }
  {
    // "Date" claims the tree of "Attrs"; a "Status" entry names a record
    // that does not exist.
    auto db = Database::open(name, platform::kReadWrite);
    ASSERT_TRUE(db->check());
    Index* status = db->index(kStatusIndex);
    uint8_t entry[64] = {};
    putLe16(entry, 7);
    // The slot holds a length and then a handle. The length of 50 makes the checker follow the
    // handle instead of taking the value as inline or empty.
    int slot = status->slotOffset(0);
    putLe32(entry + slot, 50);                                  // data length
    putLe32(entry + slot + kSlotInline, makeHandle(3, 4000));   // no such slot
    ASSERT_EQ(status->insert(entry), 0);
    ASSERT_EQ(db->close(), 0);
    // The database is closed by now, so the catalogue is changed with no other handle of this test
    // on the .key file. Copying the 24-byte value of "Attrs" over that of "Date" leaves two names
    // for one tree.
    PagedFile key(name + ".key", platform::kReadWrite);
    uint8_t attrs[24], date[24];
    ASSERT_TRUE(key.getValue("Attrs", attrs, 24));
    ASSERT_TRUE(key.getValue("Date", date, 24));
    std::memcpy(date, attrs, 24);
    key.setValue("Date", date, 24);
    ASSERT_EQ(key.close(), 0);
  }
  auto db = Database::open(name, platform::kReadOnly);
  BaseCheckReport r = deepCheck(*db, 1000);
  EXPECT_FALSE(r.ok());
  std::string all;
  for (const auto& p : r.problems) all += p + "\n";
  // The shared page is reported against "Date", the later claimant, and the message names "Attrs"
  // as the index that already had it.
  EXPECT_NE(all.find("Date: page"), std::string::npos) << all;
  EXPECT_NE(all.find("also used by Attrs"), std::string::npos) << all;
  EXPECT_NE(all.find("Status key 0 slot 0: "), std::string::npos) << all;
}

// A bit flip in the .key header renames an index: the base opens, the
// index reads as empty, and its tree's pages belong to nothing.
TEST(DeepCheck, FindsAnIndexMissingFromTheCatalogueAndPagesOfNoIndex) {
  test::TempDir dir;
  const std::string name = dir.file("law");
  {
    auto db = Database::open(name, platform::kReadWrite | kCreateBase);
    fill(*db);
    Index* status = db->index(kStatusIndex);
    uint8_t entry[64] = {};
    // Enough entries to make the tree grow beyond its root; with a single page, the count of more
    // than one unreachable page at the end could not be reached.
    for (int k = 0; k < 2000; ++k) {
      putLe16(entry, uint16_t(k));
      ASSERT_EQ(status->insert(entry), 0);
    }
    ASSERT_GT(status->height(), 1) << "a tree of several pages";
    ASSERT_EQ(db->close(), 0);
  }
  {
    // A clean result before the bit flip shows that the problems found later come from the flip
    // alone.
    auto db = Database::open(name, platform::kReadOnly);
    EXPECT_TRUE(deepCheck(*db).ok());
  }
  {
    std::fstream key(name + ".key", std::ios::in | std::ios::out | std::ios::binary);
    std::string head(4096, '\0');
    key.read(head.data(), std::streamsize(head.size()));
    // The length 7 takes in the closing zero byte, so a longer name that merely begins with
    // "Status" is not matched.
    const size_t at = head.find(std::string("Status\0", 7));
    ASSERT_NE(at, std::string::npos);
    // Moving the position is also what lets the stream go from reading to writing. Offset 4 is the
    // "u", 0x75, which the flip turns into 0x74, "t".
    key.seekp(std::streamoff(at + 4));
    key.put(char(head[at + 4] ^ 0x01));  // "Status" -> "Statts"
  }
  auto db = Database::open(name, platform::kReadOnly);
  // The ordinary check still accepts this base; only deepCheck notices the lost index.
  ASSERT_TRUE(db->check());
  BaseCheckReport r = deepCheck(*db, 1000);
  EXPECT_FALSE(r.ok());
  std::string all;
  for (const auto& p : r.problems) all += p + "\n";
  EXPECT_NE(all.find("Status: the index is missing from the catalogue"), std::string::npos) << all;
  EXPECT_NE(all.find("pages belong to no index and are not free"), std::string::npos) << all;
  EXPECT_GT(r.unreachablePages, 1);
}

// ---- the documents' texts ----------------------------------------------

// Writes a document of `paragraphs` paragraphs of `size` bytes each
// (stored, so that its pages are as many as its text needs).
void writeDocument(Database& db, DocId id, int paragraphs, int size = 400) {
  // The ASSERT macros return from this helper only, not from the calling test, which goes on after
  // a failure here.
  DocumentWriter w;
  ASSERT_EQ(w.open(db, id, "doc " + std::to_string(id), BaseDate{2001, 10, 1}, BaseTime{}, kMethodStored), 1);
  // The first two bytes and the last one are overwritten below, so size must be at least 3.
  std::vector<uint8_t> data(size_t(size), 'a');
  putLe16(data.data(), 3);
  data.back() = 0;
  for (int i = 0; i < paragraphs; ++i) ASSERT_EQ(w.addParagraph(1, size, data.data()), 1);
  ASSERT_EQ(w.close(), 1);
}

std::vector<uint8_t> runsOf(Database& db, DocId id) { return db.loadAttribute(id, kAttrRuns); }
// A run record begins with its first page as four little-endian bytes. The document must have
// runs, since an empty value has nothing to read.
int32_t firstPage(Database& db, DocId id) { return les32(runsOf(db, id).data()); }

std::string problems(const BaseCheckReport& r) {
  std::string all;
  for (const auto& p : r.problems) all += p + "\n";
  return all;
}

TEST(DeepCheckTexts, WrittenDocumentsAreReadable) {
  test::TempDir dir;
  auto db = Database::open(dir.file("law"), platform::kReadWrite | kCreateBase);
  writeDocument(*db, 3, 2);
  writeDocument(*db, 100001, 120);  // several blocks
  writeDocument(*db, 100002, 1);
  BaseCheckReport r = deepCheck(*db, 50, true);
  EXPECT_TRUE(r.ok()) << problems(r);
  EXPECT_EQ(r.texts.documents, 3);
  EXPECT_EQ(r.texts.pagesRead, db->textFile()->pageCount());
  // Three documents with more than three blocks in total means that at least one of them, the
  // 48000-byte one, was split.
  EXPECT_GT(r.texts.blocks, 3);
  EXPECT_EQ(r.texts.droppedVolume, 0);
}

// Each damage of a document's text or of its records, and the problem that
// names it.
TEST(DeepCheckTexts, FindsTextsThatCannotBeRead) {
  struct Case {
    const char* what;
    std::function<void(Database&)> damage;
    const char* problem;
  };
  const Case cases[] = {
      {"two documents share a page",
       [](Database& db) {
         std::vector<uint8_t> runs = runsOf(db, 100002);
         // Document 100001 holds 1200 bytes of text, at least three pages of 512, so the page
         // after its first is its own too. The result 6 also confirms that 100002 has a single run
         // record.
         putLe32(runs.data(), uint32_t(firstPage(db, 100001) + 1));
         ASSERT_EQ(db.index(kAttrsIndex)->storeValue(100002, kAttrRuns, runs.data(), int32_t(runs.size())), 6);
       },
       "document 100002: page "},
      {"a document's page is on the free list",
       [](Database& db) { ASSERT_EQ(db.textFile()->freePage(firstPage(db, 100002)), 1); },
       "also serves the free list"},
      {"a run beyond the file",
       [](Database& db) {
         uint8_t run[6];
         // The run has two pages and starts at the page count, so at least its second page is past
         // the end.
         putRunRecord(run, db.textFile()->pageCount(), 2);
         ASSERT_EQ(db.index(kAttrsIndex)->storeValue(100002, kAttrRuns, run, 6), 6);
       },
       "lies outside the file"},
      {"an unknown packing method",
       [](Database& db) {
         std::vector<uint8_t> page(512);
         const int32_t p = firstPage(db, 100002);
         ASSERT_GE(db.textFile()->readPage(p, page.data()), 0);
         page[kStoredMethod] = 7;
         ASSERT_GE(db.textFile()->writePage(p, page.data()), 0);
       },
       "unknown packing method 7"},
      {"a stored length beyond the block's pages",
       [](Database& db) {
         std::vector<uint8_t> page(512);
         const int32_t p = firstPage(db, 100002);
         ASSERT_GE(db.textFile()->readPage(p, page.data()), 0);
         // 3000 bytes need six pages of 512, as five hold only 2560; the document's one paragraph
         // has 400 bytes.
         putLe16(page.data() + kStoredLength, 3000);
         ASSERT_GE(db.textFile()->writePage(p, page.data()), 0);
       },
       "stores 3000 bytes"},
      {"a block beyond the document's pages",
       [](Database& db) {
         uint8_t block[8] = {};
         // Ordinals count pages within the document from 0, so a last ordinal of 40 claims 41
         // pages for a one-paragraph text.
         putLe16(block + kBlockLastOrdinal, 40);
         ASSERT_EQ(db.index(kAttrsIndex)->storeValue(100002, kAttrBlocks, block, 8), 8);
       },
       "block 0 takes pages 0..40"},
      {"paragraphs without runs",
       [](Database& db) { ASSERT_EQ(db.index(kAttrsIndex)->removeValue(100002, kAttrRuns), 0); },
       "paragraphs but no text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a fresh base, so one damage cannot hide or cause the problem expected of
    // another.
    test::TempDir dir;
    auto db = Database::open(dir.file("law"), platform::kReadWrite | kCreateBase);
    writeDocument(*db, 100001, 3);
    writeDocument(*db, 100002, 1);
    c.damage(*db);
    BaseCheckReport r = deepCheck(*db, 50, true);
    EXPECT_FALSE(r.ok());
    EXPECT_NE(problems(r).find(c.problem), std::string::npos) << problems(r);
  }
}

// A demo base: its `.ndt` gives volume 1 (one explicit entry) to the texts
// it does not keep, and the split deletes that volume. Its content
// documents may lie there; its service documents must lie in the main file.
class DemoLayout : public ::testing::Test {
 protected:
  // Demo document 100001 in the main file, 100002 in volume 1 (entry
  // `volumeEnd` open or closed behind it), then service document 3.
  BaseCheckReport build(bool closedVolume, bool dropVolume) {
    // Uses EXPECT throughout, because the fatal ASSERT macros cannot be used in a function that
    // returns a value.
    const std::string name = dir_.file("demo");
    {
      auto db = Database::open(name, platform::kReadWrite | kCreateBase);
      writeDocument(*db, 100001, 3);
      PagedFile* ndt = db->textFile();
      // The volume's range begins behind the pages already written, which keeps document 100001 in
      // the main file.
      const int32_t first = ndt->pageCount() + 1;
      const VolumeEntry open[] = {{first, 2147483647}};
      EXPECT_EQ(ndt->setVolumeTable(open), 1);
      writeDocument(*db, 100002, 4);
      // Must come after 100002 and before 3. Ending the range at the current page count sends the
      // next pages back to the main file; with the entry left open, document 3 lands in volume 1
      // as well.
      if (closedVolume) {
        EXPECT_EQ(ndt->setVolumeEntry(0, {first, ndt->pageCount()}), 1);
      }
      writeDocument(*db, 3, 1);
      EXPECT_EQ(db->close(), 0);
    }
    const std::string volume = volumeName(name + ".ndt", 1);
    // Confirms that the volume was really made, so that a later report of it as dropped means the
    // removal below.
    EXPECT_TRUE(platform::fileExists(volume));
    if (dropVolume) {
      EXPECT_TRUE(platform::removeFile(volume));
    }
    auto db = Database::open(name, platform::kReadOnly);
    return deepCheck(*db, 50, true);
  }
  test::TempDir dir_;
};

TEST_F(DemoLayout, ServiceDocumentsBehindTheDroppedVolumePass) {
  BaseCheckReport r = build(true, true);
  EXPECT_TRUE(r.ok()) << problems(r);
  EXPECT_EQ(r.texts.droppedVolume, 1);
  // Document 100002 is the one in the missing volume; it is still counted among the three
  // documents.
  EXPECT_EQ(r.texts.inDroppedVolume, 1);
  EXPECT_EQ(r.texts.documents, 3);
}

TEST_F(DemoLayout, ServiceDocumentInTheDroppedVolumeFails) {
  BaseCheckReport r = build(false, true);
  EXPECT_FALSE(r.ok());
  EXPECT_NE(problems(r).find("document 3: a service document lies in volume 1"), std::string::npos) << problems(r);
}

TEST_F(DemoLayout, VolumeThatStaysIsRead) {
  // The layout is that of the failing case above, with document 3 in volume 1, but the volume's
  // file is still there, so nothing counts as dropped.
  BaseCheckReport r = build(false, false);
  EXPECT_TRUE(r.ok()) << problems(r);
  EXPECT_EQ(r.texts.droppedVolume, 0);
  EXPECT_EQ(r.texts.inDroppedVolume, 0);
}

}  // namespace
}  // namespace veltra::storage
