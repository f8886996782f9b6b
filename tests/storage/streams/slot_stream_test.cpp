// Slot streams and the index's value operations over a `.key` and a `.str`
// file: inline values and streams, exact replacement, creation on demand,
// freeing on removal, external Blob references, and a random run of value
// changes checked against a model and against leaks in the allocation
// table.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <random>

#include "platform/file.h"
#include "storage/btree/index.h"
#include "storage/btree/index_cursor.h"
#include "storage/btree/index_fixtures.h"
#include "storage/files/page_allocation_table.h"
#include "storage/files/page_stream.h"
#include "storage/streams/slot_stream.h"

namespace veltra::storage {
namespace {

using test::Bytes;

// Values go in through an Index in the key file, and the tests then look at the raw entry bytes,
// at the allocation table of the second file and at what is read back. A short value sits in the
// entry itself; a longer one leaves a handle there to a record or to a chain of pages. The index
// is given a plain pointer to the table, so a test drops its index before reopenAll() replaces the
// table and asks attrs() for a new one afterwards. pattern() gives the same bytes for the same
// seed, so failures repeat.
Bytes pattern(size_t n, uint32_t seed) {
  Bytes b(n);
  std::mt19937 rng(seed);
  for (auto& x : b) x = uint8_t(rng());
  return b;
}

// A `.key` file and a `.str` file with its allocation table.
class SlotStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    key_ = std::make_unique<test::KeyFile>(2048, false, "base.key");
    strPath_ = key_->dir().file("base.str");
    auto file = std::make_unique<PagedFile>(strPath_, platform::kReadWrite);
    ASSERT_EQ(file->create(4096), 0);
    table_ = std::make_unique<PageAllocationTable>(std::move(file));
    ASSERT_EQ(table_->createTable(), 1);
  }

  // Sets the tree up only when the file has none, so the same call serves a fresh file and a
  // reopened one. Keys have 6 bytes and the one slot keeps up to 4 bytes inline.
  std::unique_ptr<Index> attrs() {
    auto index = std::make_unique<Index>(key_->get(), "Attrs", table_.get(), KeyKind::kAttribute);
    if (!index->hasTree()) { EXPECT_EQ(index->setup(6, 1, 1, 4), 0); }
    return index;
  }

  // Saves the table before dropping it, so that the new one loads the allocations made so far. An
  // Index made earlier would point to the destroyed table.
  void reopenAll() {
    ASSERT_EQ(table_->saveTable(), 1);
    table_.reset();
    key_->reopen();
    table_ = std::make_unique<PageAllocationTable>(std::make_unique<PagedFile>(strPath_, platform::kReadWrite));
    ASSERT_TRUE(table_->isLoaded());
  }

  // Pages of the `.str` file that hold object data: chain pages and shared
  // pages with a record in them.
  int usedObjectPages() const {
    int used = 0;
    for (int32_t p = 1; p <= table_->file().pageCount(); ++p) {
      bool own = false;
      for (int32_t t : table_->tablePages()) own = own || t == p;
      if (own) continue;
      const uint32_t e = table_->entry(p);
      // Zero is what a freed chain page reads; an entry equal to the page size, 4096 here, marks a
      // shared page with all its space free. Neither holds data.
      if (e != 0 && e != uint32_t(table_->pageSize())) ++used;
    }
    return used;
  }

  std::unique_ptr<test::KeyFile> key_;
  std::string strPath_;
  std::unique_ptr<PageAllocationTable> table_;
};

TEST_F(SlotStreamTest, ShortValuesStayInlineLongerOnesMoveToStreams) {
  auto index = attrs();
  const Bytes three = {1, 2, 3};
  ASSERT_EQ(index->storeValue(100000, 9, three.data(), 3), 3);
  EXPECT_EQ(usedObjectPages(), 0) << "a value of up to the inline size needs no page";
  Bytes entry = index->find(test::attrKey(100000, 9).data());
  // 6 bytes of key, 8 of lengths and 4 of inline space make 18; the inline bytes start at offset
  // 14.
  ASSERT_EQ(entry.size(), 18u);
  EXPECT_EQ(les32(entry.data() + 6), 3);  // data length
  EXPECT_EQ(Bytes(entry.begin() + 14, entry.begin() + 17), three);

  // The tag keeps its low 16 bits in the key.
  const Bytes header = pattern(128, 7);
  // 0x10009 cut to 16 bits is 9, so this replaces the three-byte value instead of adding an entry.
  // 128 bytes exceed the 4 inline ones and need a page.
  ASSERT_EQ(index->storeValue(100000, 0x10009, header.data(), 128), 128);
  EXPECT_EQ(index->loadValue(100000, 9), header);
  EXPECT_EQ(usedObjectPages(), 1);
  entry = index->find(test::attrKey(100000, 9).data());
  EXPECT_EQ(les32(entry.data() + 6), 128);
  EXPECT_NE(le32(entry.data() + 14), 0u);  // a handle now

  const Bytes big = pattern(9000, 8);
  ASSERT_EQ(index->storeValue(100000, 9, big.data(), int32_t(big.size())), 9000);
  EXPECT_EQ(index->loadValue(100000, 9), big);
  Bytes part(100);
  EXPECT_EQ(index->readValue(100000, 9, part.data(), 100), 100);
  EXPECT_TRUE(std::equal(part.begin(), part.end(), big.begin()));

  // Back to a short value: the stream's pages are given back.
  ASSERT_EQ(index->storeValue(100000, 9, three.data(), 3), 3);
  EXPECT_EQ(index->loadValue(100000, 9), three);
  EXPECT_EQ(usedObjectPages(), 0);

  // The value survives the files being closed and opened again.
  ASSERT_EQ(index->storeValue(100001, 13, big.data(), 5000), 5000);
  index.reset();
  // A failed ASSERT inside a helper returns from the helper alone; the wrapper ends the test as
  // well.
  ASSERT_NO_FATAL_FAILURE(reopenAll());
  index = attrs();
  EXPECT_EQ(index->loadValue(100001, 13), Bytes(big.begin(), big.begin() + 5000));
  EXPECT_EQ(index->loadValue(100000, 9), three);
}

TEST_F(SlotStreamTest, StoreReplacesExactlyWriteOverwritesInPlace) {
  auto index = attrs();
  const Bytes ten = pattern(10, 1);
  const Bytes three = {0xA, 0xB, 0xC};
  ASSERT_EQ(index->storeValue(5, 1, ten.data(), 10), 10);
  ASSERT_EQ(index->storeValue(5, 1, three.data(), 3), 3);
  EXPECT_EQ(index->loadValue(5, 1), three);

  ASSERT_EQ(index->storeValue(5, 2, ten.data(), 10), 10);
  const Bytes key = test::attrKey(5, 2);
  // write at offset 0 changes bytes 0 to 2 and keeps the length of 10, so bytes 3 to 9 stay.
  ASSERT_EQ(index->write(key.data(), three.data(), 3, 0), 3);
  Bytes expected = ten;
  std::copy(three.begin(), three.end(), expected.begin());
  EXPECT_EQ(index->loadValue(5, 2), expected);

  // The same across a chain: 6000 bytes cut to 5000 by store, partly
  // rewritten by write.
  const Bytes long1 = pattern(6000, 2);
  const Bytes long2 = pattern(5000, 3);
  ASSERT_EQ(index->storeValue(6, 1, long1.data(), 6000), 6000);
  ASSERT_EQ(index->storeValue(6, 1, long2.data(), 5000), 5000);
  EXPECT_EQ(index->loadValue(6, 1), long2);
  // 4500 bytes reach past the first 4096-byte page, so the write must follow the chain; bytes 4500
  // to 4999 keep the content of long2.
  ASSERT_EQ(index->write(test::attrKey(6, 1).data(), long1.data(), 4500, 0), 4500);
  expected = long2;
  std::copy(long1.begin(), long1.begin() + 4500, expected.begin());
  EXPECT_EQ(index->loadValue(6, 1), expected);
}

TEST_F(SlotStreamTest, ReadCreatesNothingAppendCreatesTheEntry) {
  auto index = attrs();
  Bytes buffer(16);
  const Bytes key = test::attrKey(42, 3);
  // A missing key reads as 0 bytes, not as an error, and the count below shows that no entry came
  // of it.
  EXPECT_EQ(index->read(key.data(), buffer.data(), 16, 0), 0);
  EXPECT_EQ(index->readValue(42, 3, buffer.data(), 16), 0);
  EXPECT_TRUE(index->loadValue(42, 3).empty());
  EXPECT_EQ(index->openStream(key.data(), false), nullptr);
  EXPECT_EQ(index->count(), 0);
  EXPECT_TRUE(index->find(key.data()).empty());

  // An entry whose value is empty loads like a missing one.
  ASSERT_EQ(index->append(key.data(), nullptr, 0, 0), 0);
  EXPECT_EQ(index->count(), 1);
  const Bytes entry = index->find(key.data());
  EXPECT_EQ(entry, (Bytes{42, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(index->loadValue(42, 3).empty());

  const Bytes a = pattern(3, 4);
  const Bytes b = pattern(700, 5);
  ASSERT_EQ(index->appendValue(42, 3, a.data(), 3), 3);
  // The value grows from 3 bytes to 703 and no longer fits inline, so the three bytes already
  // there have to move into the stream ahead of the new ones.
  ASSERT_EQ(index->appendValue(42, 3, b.data(), 700), 700);
  Bytes both = a;
  both.insert(both.end(), b.begin(), b.end());
  EXPECT_EQ(index->loadValue(42, 3), both);
  EXPECT_EQ(index->count(), 1);
}

TEST_F(SlotStreamTest, OpenStreamReportsCreationAndRefusesBadSlots) {
  auto index = attrs();
  const Bytes key = test::attrKey(7, 7);
  int created = -1;
  // There is one slot, numbered 0, so 1 and -1 are refused. The refusal comes before an entry is
  // made, even with creation asked for, and sets created to 0.
  EXPECT_EQ(index->openSlotStream(key.data(), 1, true, &created), nullptr);
  EXPECT_EQ(created, 0);
  EXPECT_EQ(index->openSlotStream(key.data(), -1, true, &created), nullptr);
  EXPECT_EQ(index->count(), 0);
  auto stream = index->openStream(key.data(), true, &created);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(created, 1);
  EXPECT_EQ(stream->tell(), 0);
  EXPECT_EQ(index->closeStream(std::move(stream)), 0);
  // The entry stays although the first stream wrote nothing, so this open finds it and reports 0.
  stream = index->openStream(key.data(), true, &created);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(created, 0);
  EXPECT_EQ(index->closeStream(std::move(stream)), 0);
  EXPECT_EQ(index->closeStream(nullptr), 0);
}

TEST_F(SlotStreamTest, TreeIsUnchangedUntilTheStreamClosesLastCloseWins) {
  auto index = attrs();
  const Bytes key = test::attrKey(8, 1);
  const Bytes first = pattern(300, 9);
  const Bytes second = pattern(40, 10);
  auto a = index->openStream(key.data(), true);
  auto b = index->openStream(key.data(), true);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a->write(first.data(), 300), 300);
  EXPECT_TRUE(a->slotChanged());
  EXPECT_EQ(les32(index->find(key.data()).data() + 6), 0) << "the entry changes only at close";
  EXPECT_EQ(b->write(second.data(), 40), 40);
  EXPECT_EQ(index->closeStream(std::move(a)), 0);
  EXPECT_EQ(index->loadValue(8, 1), first);
  // b was opened before a stored anything. Its close replaces the slot as a whole, which leaves 40
  // bytes and not 40 laid over 300.
  EXPECT_EQ(index->closeStream(std::move(b)), 0);
  EXPECT_EQ(index->loadValue(8, 1), second);
  // A stream dropped without closeStream still writes its entry back.
  {
    auto c = index->openStream(key.data(), false);
    ASSERT_NE(c, nullptr);
    c->seek(0);
    c->truncate();
  }
  EXPECT_TRUE(index->loadValue(8, 1).empty());
}

TEST_F(SlotStreamTest, RemoveFreesTheStreamsOfEverySlot) {
  auto index = std::make_unique<Index>(key_->get(), "Class", table_.get(), KeyKind::kInt32);
  ASSERT_EQ(index->setup(4, 24, 2, 8), 0);
  Bytes key(4);
  putLe32(key.data(), 77);
  const Bytes chain = pattern(10000, 11);
  const Bytes record = pattern(300, 12);
  // 10000 bytes need three 4096-byte pages, while 300 fit in a record on a shared page, so removal
  // is tested on both kinds of handle.
  ASSERT_EQ(index->write(key.data(), chain.data(), 10000, 0), 10000);
  ASSERT_EQ(index->write(key.data(), record.data(), 300, 1), 300);
  const Bytes entry = index->find(key.data());
  const ObjectHandle chainHandle = le32(entry.data() + index->slotOffset(0) + kObjectInline);
  const ObjectHandle recordHandle = le32(entry.data() + index->slotOffset(1) + kObjectInline);
  ASSERT_TRUE(isChainHandle(chainHandle));
  ASSERT_TRUE(isRecordHandle(recordHandle));
  // 300 rounded up to a multiple of 24 is 13 * 24 = 312.
  EXPECT_EQ(les32(entry.data() + index->slotOffset(1) + kObjectAllocated), 312);  // granule 24
  EXPECT_GT(usedObjectPages(), 2);
  const std::set<int32_t> freeBefore = test::freePages(table_->file());

  ASSERT_EQ(index->remove(key.data()), kIndexFound);
  EXPECT_TRUE(index->find(key.data()).empty());
  EXPECT_EQ(usedObjectPages(), 0);
  EXPECT_EQ(table_->entry(handlePage(chainHandle)), 0u);
  Bytes scratch(4096);
  EXPECT_EQ(table_->readObject(recordHandle, 0, scratch), -1);
  // Three and not four: the page that held the record stays with the table as an empty shared
  // page.
  EXPECT_EQ(test::freePages(table_->file()).size(), freeBefore.size() + 3) << "the chain's three pages";
  EXPECT_EQ(index->remove(key.data()), kIndexNotFoundOnErase);
  EXPECT_EQ(index->removeValue(77, 0), kIndexNotFoundOnErase);
}

// A damaged descriptor claiming 2 GiB, over a chain of pages or over a
// record: the stream refuses it and its length reads 0, so nobody sizes a
// buffer by it.
TEST_F(SlotStreamTest, DescriptorClaimingTwoGigabytesIsRefusedWithLengthZero) {
  auto index = attrs();
  for (int32_t size : {10000, 300}) {
    SCOPED_TRACE(size);
    ASSERT_EQ(index->storeValue(100000, 13, pattern(size_t(size), 3).data(), size), size);
    uint8_t key[6];
    putLe32(key, 100000);
    putLe16(key + 4, 13);
    // The damage is done to this copy; the tree keeps its entry as it was.
    Bytes entry = index->find(key);
    ASSERT_EQ(int(entry.size()), index->entryLength());
    // The largest positive 32-bit value, so a test for a negative length would not catch it.
    putLe32(entry.data() + index->slotOffset(0) + kObjectLength, 0x7FFFFFFF);
    SlotStream s(*table_, nullptr, entry, 0, index->slotOffset(0), index->inlineSize(), index->granule(), false);
    EXPECT_FALSE(s.isOpen());
    EXPECT_EQ(s.length(), 0);
    Bytes out(16);
    EXPECT_EQ(s.read(out.data(), 16), 0);
  }
}

TEST_F(SlotStreamTest, BlobSlotOfEightBytesReadsTheExternalFile) {
  const Bytes outside = pattern(6000, 13);
  {
    std::ofstream blb(key_->dir().file("base.blb"), std::ios::binary);
    blb.write(reinterpret_cast<const char*>(outside.data()), std::streamsize(outside.size()));
  }
  ASSERT_EQ(PageStream::externalPath(strPath_), key_->dir().file("base.blb"));
  auto blob = std::make_unique<Index>(key_->get(), "Blob", table_.get(), KeyKind::kInt32);
  ASSERT_EQ(blob->setup(8, 12, 2, 4), 0);
  Bytes key(8);
  putLe32(key.data(), 100500);
  putLe32(key.data() + 4, 1);
  Bytes reference(8);
  // The reference is an offset of 2048 and a length of 1000, both little-endian, so the stream
  // must deliver bytes 2048 to 3047 of the outside file.
  putLe32(reference.data(), 2048);
  putLe32(reference.data() + 4, 1000);
  // write stores the eight reference bytes themselves; opening the slot as a stream is what
  // follows them.
  ASSERT_EQ(blob->write(key.data(), reference.data(), 8, 0), 8);
  const Bytes segments = {1, 0, 2, 0};
  ASSERT_EQ(blob->write(key.data(), segments.data(), 4, 1), 4);

  auto stream = blob->openStream(key.data(), false);
  ASSERT_NE(stream, nullptr);
  EXPECT_TRUE(stream->isExternal());
  EXPECT_EQ(stream->length(), 1000);
  Bytes got(1000);
  EXPECT_EQ(stream->read(got.data(), 1000), 1000);
  EXPECT_EQ(got, Bytes(outside.begin() + 2048, outside.begin() + 3048));
  EXPECT_EQ(blob->closeStream(std::move(stream)), 0);
  // Slot 1 is an ordinary slot.
  auto second = blob->openSlotStream(key.data(), 1, false);
  ASSERT_NE(second, nullptr);
  EXPECT_FALSE(second->isExternal());
  EXPECT_EQ(blob->closeStream(std::move(second)), 0);

  // Outside the Blob index the same eight bytes are just data.
  auto other = std::make_unique<Index>(key_->get(), "Other", table_.get(), KeyKind::kInt32);
  ASSERT_EQ(other->setup(8, 12, 2, 4), 0);
  ASSERT_EQ(other->write(key.data(), reference.data(), 8, 0), 8);
  Bytes plain(8);
  EXPECT_EQ(other->read(key.data(), plain.data(), 8, 0), 8);
  EXPECT_EQ(plain, reference);
}

TEST_F(SlotStreamTest, RandomValueChangesAgreeWithModelAndLeakNothing) {
  auto index = attrs();
  std::mt19937 rng(20240611);
  std::map<std::pair<int32_t, int32_t>, Bytes> model;
  // 3, 4 and 5 lie around the inline limit of 4; 4091 to 4097 lie around the page size of 4096 and
  // the mark four bytes below it.
  const int sizes[] = {0, 1, 3, 4, 5, 20, 200, 4091, 4092, 4095, 4096, 4097, 9000};
  for (int op = 0; op < 600; ++op) {
    const int32_t doc = 100000 + int32_t(rng() % 40);
    const int32_t tag = int32_t(rng() % 3);
    const auto id = std::make_pair(doc, tag);
    const int size = sizes[rng() % std::size(sizes)];
    const Bytes data = pattern(size_t(size), uint32_t(op));
    switch (rng() % 4) {
      case 0:
        ASSERT_EQ(index->storeValue(doc, tag, data.data(), size), size);
        model[id] = data;
        break;
      case 1: {
        ASSERT_EQ(index->appendValue(doc, tag, data.data(), size), size);
        // operator[] adds an empty value for a new key, just as append makes an entry even for 0
        // bytes.
        Bytes& v = model[id];
        v.insert(v.end(), data.begin(), data.end());
        break;
      }
      case 2: {
        ASSERT_EQ(index->write(test::attrKey(doc, int16_t(tag)).data(), data.data(), size, 0), size);
        Bytes& v = model[id];
        if (v.size() < data.size()) v.resize(data.size());
        std::copy(data.begin(), data.end(), v.begin());
        break;
      }
      case 3:
        // erase gives 1 or 0, so the model itself tells which result is due.
        ASSERT_EQ(index->removeValue(doc, tag), model.erase(id) ? kIndexFound : kIndexNotFoundOnErase);
        break;
    }
    // Steps 99, 199 and so on up to 599 compare everything and then reopen both files, so later
    // steps work on state loaded from disk.
    if (op % 100 == 99) {
      for (const auto& [k, v] : model) ASSERT_EQ(index->loadValue(k.first, k.second), v) << "op " << op;
      index.reset();
      ASSERT_NO_FATAL_FAILURE(reopenAll());
      index = attrs();
    }
  }
  for (const auto& [k, v] : model) ASSERT_EQ(index->loadValue(k.first, k.second), v);
  // Empty values have entries too, so each key in the model must be found. A count of 0 then shows
  // that the index held nothing beyond the model.
  for (const auto& [k, v] : model) ASSERT_EQ(index->removeValue(k.first, k.second), kIndexFound);
  EXPECT_EQ(index->count(), 0);
  EXPECT_EQ(usedObjectPages(), 0) << "every stream went back to the table";
}

}  // namespace
}  // namespace veltra::storage
