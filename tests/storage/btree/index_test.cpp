// The index's own cases: shapes from setup and the catalogue, descriptors,
// splits and collapses at known counts, predecessor replacement, update,
// rename, cursor seek results, and the ten-level limit.
#include <gtest/gtest.h>

#include "storage/btree/index.h"
#include "storage/btree/index_catalogue.h"
#include "storage/btree/index_cursor.h"
#include "storage/btree/index_fixtures.h"

namespace veltra::storage {
namespace {

using test::attrKey;
using test::Bytes;

// With stamp 0 the stamp is derived from doc, so two calls for one doc give identical bytes and a
// test can rebuild the entry it expects: doc 40 gets 40 * 3 + 1 = 121. A non-zero stamp gives the
// same key other contents.
Bytes attrEntry(const Index& index, int32_t doc, int16_t tag = 9, uint32_t stamp = 0) {
  return test::makeEntry(index, attrKey(doc, tag), stamp ? stamp : uint32_t(doc) * 3 + 1);
}

// The key leads the entry and begins with doc in little-endian order, so this reads an entry and a
// bare key alike.
int32_t docOf(const uint8_t* entry) { return les32(entry); }

// Creates every catalogue index in one file and compares its shape with a table written out by
// hand, in catalogue order. The second column is 2t, which is why the order is doubled before
// comparing.
TEST(IndexSetupTest, CatalogueShapesMatchTheirTable) {
  // Entry length and entries per 2048-byte page of the thirty indexes.
  const int expected[kIndexCatalogueSize][2] = {
      {18, 92},  {131, 14}, {93, 20},  {16, 102}, {32, 56}, {14, 112}, {113, 16}, {32, 56},  {20, 84},  {20, 84},
      {16, 102}, {20, 84},  {20, 84},  {16, 102}, {16, 102}, {16, 102}, {129, 14}, {129, 14}, {20, 84},  {16, 102},
      {17, 96},  {24, 72},  {16, 102}, {16, 102}, {16, 102}, {32, 56}, {109, 18}, {14, 112}, {131, 14}, {32, 56}};
  test::KeyFile file(2048);
  for (int i = 0; i < kIndexCatalogueSize; ++i) {
    const IndexCatalogueRow& row = kIndexCatalogue[size_t(i)];
    EXPECT_EQ(row.entryLength(), expected[i][0]) << row.name;
    auto index = makeIndex(row.kind, file.get(), row.name, nullptr);
    ASSERT_EQ(setupFromCatalogue(*index, row), 0) << row.name;
    EXPECT_EQ(index->entryLength(), expected[i][0]) << row.name;
    EXPECT_EQ(2 * index->order(), expected[i][1]) << row.name;
    EXPECT_EQ(index->keyLength(), row.storedKeyLength) << row.name;
    EXPECT_EQ(index->height(), 1);
    EXPECT_EQ(index->count(), 0);
  }
  EXPECT_EQ(findCatalogueIndex("attrs"), 0);
  // Names are matched without regard to case, but in full: "Blob" is found while "Blobs" is not.
  EXPECT_EQ(findCatalogueIndex("ATTRS"), 0);
  EXPECT_EQ(findCatalogueIndex("Skippedrevs"), 22);
  EXPECT_EQ(findCatalogueIndex("Blob"), 29);
  EXPECT_EQ(findCatalogueIndex("Blobs"), -1);
}

TEST(IndexSetupTest, SetupRaisesSmallValuesAndRefusesShapesThatDoNotFit) {
  test::KeyFile file(2048);
  Index index(file.get(), "X", nullptr, KeyKind::kAttribute);
  // The arguments are key length, granule, slots and inline size. The three zeros are raised to 1,
  // 1 and 4, and the entry becomes 6 + 12 = 18 bytes.
  ASSERT_EQ(index.setup(6, 0, 0, 0), 0);
  EXPECT_EQ(index.entryLength(), 6 + 12);
  EXPECT_EQ(index.inlineSize(), 4);
  EXPECT_EQ(index.slots(), 1);
  EXPECT_EQ(index.granule(), 1);
  // Kept to show that the refused setups below leave the existing tree in place.
  const int32_t root = index.root();
  // An entry too long for two in a page, or a key shorter than the kind
  // reads, changes nothing.
  EXPECT_EQ(index.setup(1100, 1, 1, 4), kIndexPageFailure);
  EXPECT_EQ(index.setup(3, 1, 1, 4), kIndexPageFailure);
  EXPECT_EQ(index.setup(6, 1, 1, -1), kIndexPageFailure);  // 65535 inline bytes
  EXPECT_EQ(index.root(), root);
  EXPECT_EQ(index.entryLength(), 18);
}

// An index whose name has no stored descriptor can be read like an empty one, but it has no root
// page, so insert fails until setup has run.
TEST(IndexDescriptorTest, MissingDescriptorBehavesAsEmpty) {
  test::KeyFile file(2048);
  {
    Index index(file.get(), "Nothing", nullptr, KeyKind::kAttribute);
    EXPECT_FALSE(index.hasTree());
    EXPECT_EQ(index.inlineSize(), 4);
    EXPECT_EQ(index.granule(), 1);
    EXPECT_EQ(index.slots(), 1);
    const Bytes key = attrKey(100);
    IndexHit hit;
    EXPECT_EQ(index.search(key.data(), {}, &hit), kIndexNotFound);
    EXPECT_TRUE(index.find(key.data()).empty());
    EXPECT_EQ(index.erase(key.data()), kIndexNotFoundOnErase);
    Bytes entry(18, 0);
    EXPECT_EQ(index.insert(entry.data()), kIndexPageFailure);
    IndexCursor cursor(index);
    // A result of 0 also means an exact match in a filled tree, so callers have to ask atEnd()
    // before they use the entry.
    EXPECT_EQ(cursor.seek(key.data()), 0);
    EXPECT_TRUE(cursor.atEnd());
    EXPECT_EQ(cursor.seek(nullptr), 0);
    EXPECT_TRUE(cursor.atEnd());
    EXPECT_EQ(cursor.entry(), nullptr);
  }
  // Nothing was recorded for an index that never had a tree.
  EXPECT_EQ(file->valueLength("Nothing"), -1);
}

// Stores the descriptor twice, once by an explicit write while the index is open and once from the
// destructor, and reads each back.
TEST(IndexDescriptorTest, DescriptorIsWrittenBackAndReadAgain) {
  test::KeyFile file(512);
  IndexDescriptor before;
  {
    Index index(file.get(), "Attrs", nullptr, KeyKind::kAttribute);
    // Granule 12, 2 slots and inline size 4 all differ, so fields swapped in encoding or decoding
    // would show.
    ASSERT_EQ(index.setup(6, 12, 2, 4), 0);
    // 7 and 200 share no factor, so i * 7 % 200 yields each doc from 0 to 199 once, in scattered
    // order: i = 29 gives 203 % 200 = 3.
    for (int i = 0; i < 200; ++i) ASSERT_EQ(index.insert(attrEntry(index, i * 7 % 200).data()), 0);
    index.setLastNode(77);
    before = index.descriptor();
    ASSERT_EQ(index.writeDescriptor(), 0);
    uint8_t stored[kIndexDescriptorSize];
    ASSERT_EQ(file->getValue("Attrs", stored, kIndexDescriptorSize), 1);
    const IndexDescriptor d = IndexDescriptor::decode(stored);
    EXPECT_EQ(d.root, before.root);
    EXPECT_EQ(d.count, 200);
    EXPECT_EQ(d.lastNode, 77);
    EXPECT_EQ(d.granule, 12);
    EXPECT_EQ(d.slots, 2);
    // These sixty inserts come after the explicit write, so the count of 260 found after the
    // reopen can only come from the destructor's write.
    for (int i = 200; i < 260; ++i) ASSERT_EQ(index.insert(attrEntry(index, i).data()), 0);
    before = index.descriptor();
  }  // the destructor stores the later state
  file.reopen();
  Index again(file.get(), "Attrs", nullptr, KeyKind::kAttribute);
  const IndexDescriptor after = again.descriptor();
  EXPECT_EQ(after.root, before.root);
  EXPECT_EQ(after.order, before.order);
  EXPECT_EQ(after.entryLength, before.entryLength);
  EXPECT_EQ(after.count, 260);
  EXPECT_EQ(after.height, before.height);
  EXPECT_EQ(after.lastNode, 77);
  EXPECT_EQ(after.inlineSize, 4);
  EXPECT_EQ(after.granule, 12);
  EXPECT_EQ(after.slots, 2);
  EXPECT_TRUE(test::checkTree(again));
  EXPECT_FALSE(again.find(attrKey(259).data()).empty());
}

// With t = 46 the root page is full at 92 entries. The next insert divides 93 entries into 46, a
// median and 46.
TEST(IndexInsertTest, NinetyThirdInsertSplitsTheRoot) {
  test::KeyFile file(2048);
  Index index(file.get(), "Attrs", nullptr, KeyKind::kAttribute);
  ASSERT_EQ(index.setup(6, 1, 1, 4), 0);
  ASSERT_EQ(index.order(), 46);
  // Docs run down from 1000 to 909, so the later insert of 5000 lands at the far right of the full
  // root.
  for (int i = 0; i < 92; ++i) ASSERT_EQ(index.insert(attrEntry(index, 1000 - i).data()), 0);
  EXPECT_EQ(index.height(), 1);
  const int32_t oldRoot = index.root();
  ASSERT_EQ(index.insert(attrEntry(index, 5000).data()), 0);
  EXPECT_EQ(index.height(), 2);
  EXPECT_NE(index.root(), oldRoot);
  Bytes page(2048);
  ASSERT_EQ(index.readNode(index.root(), page.data(), 0), 0);
  // The page starts with its entry count; the new root holds just the median.
  EXPECT_EQ(les16(page.data()), 1);
  // The old root page is kept as the left half and becomes the new root's first child, so only the
  // right half and the new root take new pages.
  EXPECT_EQ(les32(page.data() + kPageChild0), oldRoot);
  test::TreeShape shape;
  ASSERT_TRUE(test::checkTree(index, &shape));
  EXPECT_EQ(shape.minNonRoot, 46);  // both halves hold exactly t
}

TEST(IndexInsertTest, SplitMedianForEachInsertPosition) {
  // A full root of 2t entries (t = 11 with 18-byte entries in 512-byte
  // pages) takes a 23rd entry below, at and above position t: both halves
  // hold t entries and the median is the middle of the 23.
  for (int position : {0, 5, 10, 11, 12, 22}) {
    test::KeyFile file(512);
    Index index(file.get(), "Attrs", nullptr, KeyKind::kAttribute);
    ASSERT_EQ(index.setup(6, 1, 1, 4), 0);
    ASSERT_EQ(index.order(), 11);
    // Fills the root with 22 docs and leaves a gap at the tested position: for position 5 the docs
    // are 0 to 40 and 60 to 220.
    for (int i = 0; i < 22; ++i) ASSERT_EQ(index.insert(attrEntry(index, (i < position ? i : i + 1) * 10).data()), 0);
    ASSERT_EQ(index.insert(attrEntry(index, position * 10).data()), 0);
    Bytes root(512);
    ASSERT_EQ(index.readNode(index.root(), root.data(), 0), 0);
    ASSERT_EQ(les16(root.data()), 1);
    // Once the gap is filled the docs are 0, 10, ... 220 for every position, so the middle one,
    // number 11 counted from 0, is 110. At position 11 the new entry itself moves up.
    EXPECT_EQ(docOf(root.data() + kPageEntries), 110) << "position " << position;
    test::TreeShape shape;
    std::vector<Bytes> entries;
    ASSERT_TRUE(test::checkTree(index, &shape, &entries));
    EXPECT_EQ(shape.minNonRoot, 11);
    for (int i = 0; i < 23; ++i) EXPECT_EQ(docOf(entries[size_t(i)].data()), i * 10);
  }
}

TEST(IndexInsertTest, ExistingKeyReturnsTwoAndChangesNothing) {
  test::KeyFile file(512);
  Index index(file.get(), "Attrs", nullptr, KeyKind::kAttribute);
  ASSERT_EQ(index.setup(6, 1, 1, 4), 0);
  for (int i = 0; i < 50; ++i) ASSERT_EQ(index.insert(attrEntry(index, i).data()), 0);
  const Bytes original = index.find(attrKey(17).data());
  // The stamp differs from the derived 17 * 3 + 1 = 52, so an insert that overwrote the entry
  // would be noticed by the comparison below.
  EXPECT_EQ(index.insert(attrEntry(index, 17, 9, 0xDEAD).data()), kIndexExists);
  EXPECT_EQ(index.count(), 50);
  EXPECT_EQ(index.find(attrKey(17).data()), original);
}

TEST(IndexEraseTest, AscendingInsertThenAscendingEraseLeavesEmptyRoot) {
  test::KeyFile file(512);
  Index index(file.get(), "Attrs", nullptr, KeyKind::kAttribute);
  ASSERT_EQ(index.setup(6, 1, 1, 4), 0);
  for (int i = 0; i < 1500; ++i) ASSERT_EQ(index.insert(attrEntry(index, i).data()), 0);
  // Two levels hold at most 528 entries at t = 11, so 1500 need a third.
  EXPECT_GE(index.height(), 3);
  // Erasing the smallest key each time keeps draining the leftmost leaf, so it is refilled or
  // merged again and again until the levels collapse.
  for (int i = 0; i < 1500; ++i) ASSERT_EQ(index.erase(attrKey(i).data()), 0) << i;
  EXPECT_EQ(index.height(), 1);
  EXPECT_EQ(index.count(), 0);
  Bytes page(512);
  ASSERT_EQ(index.readNode(index.root(), page.data(), 0), 0);
  // The last page stays as a root with no entries, so the index still has a tree and can take
  // inserts without another setup.
  EXPECT_EQ(les16(page.data()), 0);
  // Every page but the root went back to the free list.
  EXPECT_EQ(int32_t(test::freePages(file.get()).size()) + 1, file->pageCount());
  EXPECT_EQ(index.erase(attrKey(3).data()), kIndexNotFoundOnErase);
}

// Erases an entry that sits in the root. An inner entry separates two subtrees and cannot just be
// removed, so the greatest entry below it on the left takes its place.
TEST(IndexEraseTest, InnerEntryIsReplacedByItsPredecessor) {
  test::KeyFile file(512);
  Index index(file.get(), "Attrs", nullptr, KeyKind::kAttribute);
  ASSERT_EQ(index.setup(6, 1, 1, 4), 0);
  for (int i = 0; i < 300; ++i) ASSERT_EQ(index.insert(attrEntry(index, i * 2).data()), 0);
  ASSERT_GE(index.height(), 2);
  Bytes root(512);
  ASSERT_EQ(index.readNode(index.root(), root.data(), 0), 0);
  // Only even docs are stored, so victim - 1 is free and sorts directly before the victim. That
  // makes it the predecessor once it is inserted.
  const int32_t victim = docOf(root.data() + kPageEntries);
  // The predecessor's leaf gets one entry more than t, so that taking its
  // last entry leaves nothing to rebalance.
  ASSERT_EQ(index.insert(attrEntry(index, victim - 1).data()), 0);
  ASSERT_EQ(index.erase(attrKey(victim).data()), 0);
  ASSERT_EQ(index.readNode(index.root(), root.data(), 0), 0);
  EXPECT_EQ(docOf(root.data() + kPageEntries), victim - 1);
  // The predecessor moved with its slots.
  EXPECT_EQ(Bytes(root.data() + kPageEntries, root.data() + kPageEntries + 18), attrEntry(index, victim - 1));
  std::vector<Bytes> entries;
  ASSERT_TRUE(test::checkTree(index, nullptr, &entries));
  std::vector<int32_t> docs;
  // Builds the expected order: the even docs with the victim swapped for its predecessor. For a
  // victim of 286 the list would run 284, 285, 288.
  for (int doc = 0; doc < 600; doc += 2) {
    if (doc == victim) docs.push_back(doc - 1);
    else docs.push_back(doc);
  }
  IndexCursor cursor(index);
  ASSERT_EQ(cursor.seek(nullptr), -1);
  size_t i = 0;
  for (int32_t doc : docs) {
    ASSERT_FALSE(cursor.atEnd());
    EXPECT_EQ(docOf(cursor.entry()), doc);
    // The cursor climbs and descends by its own path, so its entries are also compared with those
    // gathered by the tree check.
    EXPECT_EQ(Bytes(cursor.entry(), cursor.entry() + 18), entries[i++]);
    cursor.next();
  }
  EXPECT_TRUE(cursor.atEnd());
}

TEST(IndexUpdateTest, UpdateOverwritesInPlaceOrInserts) {
  test::KeyFile file(512);
  Index index(file.get(), "Attrs", nullptr, KeyKind::kAttribute);
  ASSERT_EQ(index.setup(6, 1, 1, 4), 0);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(index.insert(attrEntry(index, i).data()), 0);
  const int32_t pages = file->pageCount();
  // The key of doc 40 with another stamp, so only the bytes after the key change.
  const Bytes changed = attrEntry(index, 40, 9, 0xABCDEF);
  ASSERT_EQ(index.update(changed.data()), 0);
  EXPECT_EQ(index.find(attrKey(40).data()), changed);
  EXPECT_EQ(index.count(), 100);
  // An unchanged page count, together with the unchanged entry count, shows that no page was added
  // for the overwrite.
  EXPECT_EQ(file->pageCount(), pages);
  const Bytes fresh = attrEntry(index, 1000);
  // The key is absent, so update falls back to inserting and still returns 0.
  ASSERT_EQ(index.update(fresh.data()), 0);
  EXPECT_EQ(index.count(), 101);
  EXPECT_EQ(index.find(attrKey(1000).data()), fresh);
}

TEST(IndexFindTest, FindEntryCopiesIntoTheCallersBuffer) {
  test::KeyFile file(512);
  Index index(file.get(), "Attrs", nullptr, KeyKind::kAttribute);
  Bytes entry(18, 0xEE);
  // No tree yet: nothing is found and the buffer stays as it was.
  EXPECT_EQ(index.findEntry(attrKey(5).data(), entry), kIndexNotFound);
  ASSERT_EQ(index.setup(6, 1, 1, 4), 0);
  for (int i = 0; i < 400; ++i) ASSERT_EQ(index.insert(attrEntry(index, i * 2).data()), 0);
  ASSERT_GE(index.height(), 3);
  // Docs 0 and 798 are the first and last entries in the tree; the others lie between them.
  for (int doc : {0, 2, 398, 560, 798}) {
    ASSERT_EQ(index.findEntry(attrKey(doc).data(), entry), kIndexFound) << doc;
    EXPECT_EQ(entry, index.find(attrKey(doc).data())) << doc;
  }
  // Holds the entry of doc 798. The two misses that follow, one between stored docs and one past
  // the last, must not write to the buffer.
  const Bytes last = entry;
  EXPECT_EQ(index.findEntry(attrKey(3).data(), entry), kIndexNotFound);
  EXPECT_EQ(index.findEntry(attrKey(9999).data(), entry), kIndexNotFound);
  EXPECT_EQ(entry, last);
  // A buffer shorter than an entry is refused, untouched.
  Bytes shortBuffer(17, 0xEE);
  // An entry is 18 bytes and the buffer 17. Key 2 exists, so the refusal comes from the length and
  // not from a miss.
  EXPECT_EQ(index.findEntry(attrKey(2).data(), shortBuffer), kIndexNoMemory);
  EXPECT_EQ(shortBuffer, Bytes(17, 0xEE));
}

// Rename gives 1 when the entry moved and 0 when it was refused, unlike insert and erase, where 0
// is success.
TEST(IndexRenameTest, RenameKeepsSlotsAndRefusesToOverwrite) {
  test::KeyFile file(512);
  Index index(file.get(), "Attrs", nullptr, KeyKind::kAttribute);
  ASSERT_EQ(index.setup(6, 1, 1, 4), 0);
  for (int i = 0; i < 60; ++i) ASSERT_EQ(index.insert(attrEntry(index, i).data()), 0);
  const Bytes slotsOf10 = index.find(attrKey(10).data());
  ASSERT_EQ(index.rename(attrKey(10).data(), attrKey(500).data()), 1);
  EXPECT_TRUE(index.find(attrKey(10).data()).empty());
  Bytes moved = index.find(attrKey(500).data());
  ASSERT_FALSE(moved.empty());
  // The first 6 bytes are the key, which has to differ; everything after it must have moved
  // unchanged.
  EXPECT_TRUE(std::equal(moved.begin() + 6, moved.end(), slotsOf10.begin() + 6));
  // Onto a key another entry holds: refused, both entries stay.
  const Bytes of20 = index.find(attrKey(20).data());
  EXPECT_EQ(index.rename(attrKey(500).data(), attrKey(20).data()), 0);
  EXPECT_EQ(index.find(attrKey(20).data()), of20);
  EXPECT_EQ(index.find(attrKey(500).data()), moved);
  EXPECT_EQ(index.rename(attrKey(10).data(), attrKey(11).data()), 0);  // missing
  // A successful rename removes one key and adds one, and a refused one does neither, so the count
  // stays at 60.
  EXPECT_EQ(index.count(), 60);
  EXPECT_TRUE(test::checkTree(index));
}

// Checks where a seek comes to rest and what it returns, then single steps in both directions and
// the behaviour at the two ends.
TEST(IndexCursorTest, SeekResults) {
  test::KeyFile file(512);
  Index index(file.get(), "Attrs", nullptr, KeyKind::kAttribute);
  ASSERT_EQ(index.setup(6, 1, 1, 4), 0);
  IndexCursor cursor(index);
  EXPECT_EQ(cursor.seek(attrKey(5).data()), 0);  // empty tree
  EXPECT_TRUE(cursor.atEnd());
  for (int i = 1; i <= 400; ++i) ASSERT_EQ(index.insert(attrEntry(index, i * 10).data()), 0);
  ASSERT_GE(index.height(), 3);
  struct Case {
    int32_t doc;
    // The 2 is this table's own mark. A seek returns -1 both when it rests on a greater entry and
    // when it passes the last one, and only atEnd() tells them apart.
    int expectSign;  // 0 equal, -1 rests on a greater entry, 2 past the end
    int32_t restsOn;
  };
  const Case cases[] = {{10, 0, 10}, {4000, 0, 4000}, {5, -1, 10}, {15, -1, 20}, {1235, -1, 1240},
                        {3999, -1, 4000}, {4001, 2, 0}};
  for (const Case& c : cases) {
    // One cursor serves all cases, and also saw the tree while it was empty, so each seek must
    // start afresh and owe nothing to the earlier position.
    const int rc = cursor.seek(attrKey(c.doc).data());
    if (c.expectSign == 2) {
      EXPECT_EQ(rc, -1) << c.doc;
      EXPECT_TRUE(cursor.atEnd()) << c.doc;
      continue;
    }
    if (c.expectSign == 0) { EXPECT_EQ(rc, 0) << c.doc; }
    if (c.expectSign < 0) { EXPECT_LT(rc, 0) << c.doc; }
    ASSERT_FALSE(cursor.atEnd()) << c.doc;
    EXPECT_EQ(docOf(cursor.entry()), c.restsOn) << c.doc;
  }
  // Every inner entry: a seek to it and steps both ways cross levels.
  for (int i = 1; i <= 400; i += 13) {
    // The stride of 13 gives 31 starting points, docs 10 to 3910. Each is sought twice because
    // next() has already moved the cursor away. From doc 10 the step back runs off the tree and
    // returns 1.
    ASSERT_EQ(cursor.seek(attrKey(i * 10).data()), 0);
    ASSERT_EQ(cursor.next(), i < 400 ? 0 : 1);
    if (i < 400) { EXPECT_EQ(docOf(cursor.entry()), (i + 1) * 10); }
    ASSERT_EQ(cursor.seek(attrKey(i * 10).data()), 0);
    ASSERT_EQ(cursor.previous(), i > 1 ? 0 : 1);
    if (i > 1) { EXPECT_EQ(docOf(cursor.entry()), (i - 1) * 10); }
  }
  EXPECT_EQ(cursor.seek(nullptr), -1);
  EXPECT_EQ(docOf(cursor.entry()), 10);
  EXPECT_EQ(cursor.previous(), 1);
  EXPECT_TRUE(cursor.atEnd());
  // Stepping off the front leaves the same end state as stepping off the back; next() does not
  // return to the first entry, and only a new seek does.
  EXPECT_EQ(cursor.next(), 1);  // stays past the end
}

TEST(IndexInsertTest, TreeStopsGrowingAtTenLevels) {
  // One or two entries per page (t = 1): ascending keys build a tree ten
  // levels deep after a couple of thousand entries; the insert that would
  // need an eleventh level is refused before any page changes.
  test::KeyFile file(512);
  Index index(file.get(), "Deep", nullptr, KeyKind::kInt32);
  // The large inline size leaves room for only two entries in a page, so the third insert already
  // splits the root. Ten levels then need at least 2^10 - 1 = 1023 entries.
  ASSERT_EQ(index.setup(4, 1, 1, 115), 0);
  ASSERT_EQ(index.order(), 1);
  int32_t inserted = 0;
  int rc = 0;
  // The bound only keeps the loop finite; the refused insert is expected to end it much earlier.
  for (int32_t k = 0; k < 100000; ++k) {
    Bytes entry(size_t(index.entryLength()), 0);
    putLe32(entry.data(), uint32_t(k));
    rc = index.insert(entry.data());
    if (rc != 0) break;
    ++inserted;
  }
  EXPECT_EQ(rc, kIndexPageFailure);
  EXPECT_EQ(index.height(), kMaxTreeLevels);
  // The refused insert must not be counted, and the tree check that follows shows that it left no
  // half-finished split behind.
  EXPECT_EQ(index.count(), inserted);
  EXPECT_TRUE(test::checkTree(index));
  // Erasing still works at full depth.
  Bytes key(4, 0);
  // Key 0 is the smallest, so it lies in the leftmost leaf at the bottom level. With t = 1 a leaf
  // may hold a single entry, and removing it can force merges on the levels above.
  putLe32(key.data(), 0);
  EXPECT_EQ(index.erase(key.data()), 0);
  EXPECT_TRUE(test::checkTree(index));
}

}  // namespace
}  // namespace veltra::storage
