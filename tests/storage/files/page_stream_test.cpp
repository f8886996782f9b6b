/*
 * Runs a stream class over object descriptors and checks what it leaves in three places: the
 * descriptor's bytes, the page table and an external file. The usual path is to create a table,
 * write through a stream in an inner block, let the block end, then examine the descriptor and
 * read the object back through a new stream. K is the number of inline bytes after the
 * descriptor's header and G the step to which record sizes are rounded. Objects move between
 * inline bytes, a record in a shared page and a chain of pages as their length changes. The later
 * tests use read-only streams, whose descriptor holds an offset and a length in the external file.
 */
#include "storage/files/page_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/file.h"
#include "support/bytes.h"
#include "storage/files/file_fixtures.h"
#include "support/temp_dir.h"

namespace veltra::storage {
namespace {

using Bytes = std::vector<uint8_t>;

using test::pattern;

// The inline area starts as zeros, so a descriptor made with a length above the inline size
// carries handle 0 until the caller stores another one at its first inline byte.
Bytes descriptor(int inlineSize, int32_t length = 0, int32_t allocated = 0) {
  Bytes d(size_t(kObjectHeaderSize + inlineSize), 0);
  putLe32(d.data() + kObjectLength, uint32_t(length));
  putLe32(d.data() + kObjectAllocated, uint32_t(allocated));
  return d;
}

int32_t descLength(const Bytes& d) { return les32(d.data() + kObjectLength); }
int32_t descAllocated(const Bytes& d) { return les32(d.data() + kObjectAllocated); }
// The handle occupies the same bytes as inline data, so the result means something only while the
// object lives in a record or a chain. For an object of K bytes or fewer these four bytes are its
// contents.
ObjectHandle descHandle(const Bytes& d) { return le32(d.data() + kObjectInline); }

class PageStreamTest : public ::testing::Test {
 protected:
  // Both paths share the directory and base name because a stream derives the external file's path
  // from that of the table's file.
  std::string strPath() const { return dir_.file("base.str"); }
  std::string blbPath() const { return dir_.file("base.blb"); }

  // A failed ASSERT in a helper like this one leaves the helper but not the test that called it,
  // so the test would continue with whatever state was reached.
  void createTable(int pageSize = 4096) {
    auto file = std::make_unique<PagedFile>(strPath(), platform::kReadWrite);
    ASSERT_EQ(file->create(pageSize), 0);
    table_ = std::make_unique<PageAllocationTable>(std::move(file));
    ASSERT_EQ(table_->createTable(), 1);
  }
  // Unsaved entries are saved first, because the new table is built from what the file holds. A
  // table that never loaded is not saved.
  void reopenTable(int flags = platform::kReadWrite) {
    if (table_ && table_->isLoaded() && table_->isDirty()) {
      ASSERT_EQ(table_->saveTable(), 1);
    }
    // The old table must go before the new one is built. In a plain assignment the new PagedFile
    // would open the path while the old one still had it open, since the old object is destroyed
    // last.
    table_.reset();
    table_ = std::make_unique<PageAllocationTable>(std::make_unique<PagedFile>(strPath(), flags));
    ASSERT_TRUE(table_->isLoaded());
  }
  // The whole object the descriptor names, read through a fresh stream.
  Bytes readFileBytes(Bytes& desc, int k, int g) {
    PageStream s(*table_, desc, k, g);
    EXPECT_TRUE(s.isOpen());
    // A negative length would turn into a huge size_t, so it is raised to 0 before the buffer is
    // sized.
    Bytes out(size_t(std::max(s.length(), 0)));
    EXPECT_EQ(s.read(out.data(), int32_t(out.size())), int32_t(out.size()));
    // A further read must give nothing, which shows that the object ends exactly at the reported
    // length.
    Bytes extra(16);
    EXPECT_EQ(s.read(extra.data(), 16), 0);
    return out;
  }
  void writeBlb(const Bytes& data) {
    // Truncation makes the file hold exactly the given bytes, even if a longer one was there
    // before.
    platform::Handle h = platform::openFile(blbPath(), platform::kWriteOnly | platform::kCreate | platform::kTruncate |
                                                           platform::kBinary);
    ASSERT_NE(h, platform::kNoHandle);
    ASSERT_EQ(platform::writeFile(h, data.data(), data.size()), int64_t(data.size()));
    platform::closeFile(h);
  }

  // Members are destroyed in reverse order, so the table closes its file before the directory
  // object goes away. Swapping these two declarations would reverse that.
  test::TempDir dir_;
  std::unique_ptr<PageAllocationTable> table_;
};

TEST_F(PageStreamTest, ShortObjectsStayInTheDescriptor) {
  createTable();
  Bytes desc = descriptor(8);
  {
    // With K = 8 the three bytes fit inline. The allocated field still becomes 8, the whole inline
    // size, and not 3.
    PageStream s(*table_, desc, 8, 16);
    ASSERT_TRUE(s.isOpen());
    char buf[4];
    EXPECT_EQ(s.read(buf, 4), 0);
    EXPECT_EQ(s.write("abc", 3), 3);
    EXPECT_EQ(s.close(), 1);
    // Closing again repeats the success result, so an explicit close followed by the end of the
    // block does no harm.
    EXPECT_EQ(s.close(), 1);
  }
  EXPECT_EQ(descLength(desc), 3);
  EXPECT_EQ(descAllocated(desc), 8);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(desc.data() + 8), 3), "abc");
  EXPECT_EQ(table_->file().pageCount(), 1);  // the table page only: no object
  EXPECT_EQ(readFileBytes(desc, 8, 16), (Bytes{'a', 'b', 'c'}));
}

// K = 8, G = 16: 20 bytes make a 32-byte record; 5000 more make a 2-page
// chain; a cut at 4 frees the chain and keeps the bytes inline.
TEST_F(PageStreamTest, ObjectMovesFromRecordToChainToInline) {
  createTable();
  Bytes desc = descriptor(8);
  Bytes data = pattern(5020, 7);
  {
    PageStream s(*table_, desc, 8, 16);
    // No close here: the end of the block has to write the object back. The 20 bytes exceed K, and
    // rounding up to a multiple of 16 gives the 32 allocated bytes expected below.
    EXPECT_EQ(s.write(data.data(), 20), 20);
  }
  EXPECT_EQ(descLength(desc), 20);
  EXPECT_EQ(descAllocated(desc), 32);
  ObjectHandle record = descHandle(desc);
  ASSERT_TRUE(isRecordHandle(record));
  Bytes raw(4096);
  // The table knows the stored size and not the object's length, so it reports 32 bytes for an
  // object of 20.
  EXPECT_EQ(table_->readObject(record, 0, raw), 32);

  {
    PageStream s(*table_, desc, 8, 16);
    // Seeking to the length sets up an append. The total of 5020 bytes no longer fits one page:
    // 4096 go to the first page of the chain and 924 to the second.
    EXPECT_EQ(s.seek(20), 20);
    EXPECT_EQ(s.write(data.data() + 20, 5000), 5000);
    EXPECT_EQ(s.close(), 1);
  }
  EXPECT_EQ(descLength(desc), 5020);
  ObjectHandle chain = descHandle(desc);
  ASSERT_TRUE(isChainHandle(chain));
  // The move to a chain must remove the old record, since the descriptor no longer holds its
  // handle.
  EXPECT_EQ(table_->findRecord(handlePage(record), handleSlot(record)), -1);
  // The second page's number is kept now because the chain can't be followed once the cut has
  // freed it, and the entry check at the end needs it.
  int32_t second = table_->chainPage(chain, 1);
  EXPECT_GT(second, 0);
  EXPECT_EQ(table_->chainPage(chain, 2), 0);
  reopenTable();
  EXPECT_EQ(readFileBytes(desc, 8, 16), data);

  {
    PageStream s(*table_, desc, 8, 16);
    EXPECT_EQ(s.seek(4), 4);
    // The cut happens at the current position, and the result is the new length.
    EXPECT_EQ(s.truncate(), 4);
    EXPECT_EQ(s.length(), 4);
  }
  EXPECT_EQ(descLength(desc), 4);
  EXPECT_EQ(descAllocated(desc), 8);
  EXPECT_TRUE(std::equal(data.begin(), data.begin() + 4, desc.begin() + 8));
  // An entry of 0 for both pages shows that the whole chain was given back, not just its first
  // page.
  EXPECT_EQ(table_->entry(handlePage(chain)), 0u);
  EXPECT_EQ(table_->entry(second), 0u);
  EXPECT_EQ(readFileBytes(desc, 8, 16), Bytes(data.begin(), data.begin() + 4));
}

// A seek is clamped to the range 0 to length and returns the position reached: with 10 bytes, 1000
// gives 10 and -5 gives 0. A stream therefore can't leave a gap by seeking past its end.
TEST_F(PageStreamTest, SeekStopsAtTheLength) {
  createTable();
  Bytes desc = descriptor(4);
  PageStream s(*table_, desc, 4, 1);
  EXPECT_EQ(s.write("0123456789", 10), 10);
  EXPECT_EQ(s.seek(1000), 10);
  EXPECT_EQ(s.tell(), 10);
  EXPECT_EQ(s.seek(-5), 0);
  EXPECT_EQ(s.seek(3), 3);
  // The zeroed buffer ends the string after the 7 bytes read from position 3, so it can be
  // compared as text.
  char buf[16] = {};
  EXPECT_EQ(s.read(buf, 16), 7);
  EXPECT_EQ(std::string(buf), "3456789");
}

TEST_F(PageStreamTest, ChainsHoldNoPagePastTheirData) {
  createTable();
  Bytes desc = descriptor(4);
  Bytes data = pattern(12000, 3);
  {
    PageStream s(*table_, desc, 4, 1);
    EXPECT_EQ(s.write(data.data(), 8192), 8192);  // ends exactly on a page boundary
  }
  // The handle is read once and used for the checks after the later writes and cuts, so growing
  // and shortening the chain must keep its first page.
  ObjectHandle h = descHandle(desc);
  EXPECT_GT(table_->chainPage(h, 1), 0);
  EXPECT_EQ(table_->chainPage(h, 2), 0);
  {
    PageStream s(*table_, desc, 4, 1);
    EXPECT_EQ(s.seek(8192), 8192);
    // Appending 3808 bytes brings the object to 12000, which needs three pages, so index 3 must
    // give no page.
    EXPECT_EQ(s.write(data.data() + 8192, 12000 - 8192), 12000 - 8192);
  }
  EXPECT_EQ(table_->chainPage(h, 3), 0);
  EXPECT_EQ(readFileBytes(desc, 4, 1), data);
  {
    PageStream s(*table_, desc, 4, 1);
    EXPECT_EQ(s.seek(8192), 8192);
    // The cut falls exactly between the second and third page. The third holds no data any more
    // and must leave the chain.
    EXPECT_EQ(s.truncate(), 8192);
    EXPECT_EQ(s.close(), 1);
  }
  EXPECT_EQ(table_->chainPage(h, 2), 0);
  data.resize(8192);
  EXPECT_EQ(readFileBytes(desc, 4, 1), data);
  // Cut on a page boundary and go on writing in the same stream.
  {
    PageStream s(*table_, desc, 4, 1);
    EXPECT_EQ(s.seek(4096), 4096);
    EXPECT_EQ(s.truncate(), 4096);
    // After the cut the position is at the end of a full page, so these four bytes need a new page
    // although the stream held a longer chain a moment ago. The result is 4100 bytes.
    EXPECT_EQ(s.write("tail", 4), 4);
    EXPECT_EQ(s.close(), 1);
  }
  data.resize(4096);
  data.insert(data.end(), {'t', 'a', 'i', 'l'});
  EXPECT_EQ(readFileBytes(desc, 4, 1), data);
}

// A cut to exactly K bytes stores them inline; the record must not stay
// behind in its page, unreachable.
TEST_F(PageStreamTest, CutToTheInlineSizeGivesTheRecordBack) {
  createTable();
  Bytes desc = descriptor(8);
  Bytes data = pattern(20, 9);
  {
    PageStream s(*table_, desc, 8, 1);
    EXPECT_EQ(s.write(data.data(), 20), 20);
  }
  ObjectHandle record = descHandle(desc);
  ASSERT_TRUE(isRecordHandle(record));
  {
    PageStream s(*table_, desc, 8, 1);
    // The limit is inclusive: 8 bytes with K = 8 are stored inline, while 9 would need a place in
    // the table.
    EXPECT_EQ(s.seek(8), 8);
    EXPECT_EQ(s.truncate(), 8);
  }
  EXPECT_EQ(descLength(desc), 8);
  EXPECT_TRUE(std::equal(data.begin(), data.begin() + 8, desc.begin() + 8));
  EXPECT_EQ(table_->findRecord(handlePage(record), handleSlot(record)), -1);
  // The page of the removed record shows 4096, the full page size, whereas the pages of a freed
  // chain show 0 in the test above.
  EXPECT_EQ(table_->entry(handlePage(record)), 4096u);
}

TEST_F(PageStreamTest, StreamWithoutDescriptorKeepsItsObjectInTheTable) {
  createTable();
  ObjectHandle h;
  Bytes data = pattern(300, 4);
  {
    // With no descriptor to receive it, the handle exists only in the stream. It is fetched after
    // the close, when the object has been stored, and before the stream is destroyed. 300 is a
    // multiple of G = 4, so the record holds exactly 300 bytes.
    PageStream s(*table_, {}, 8, 4);
    EXPECT_EQ(s.write(data.data(), 300), 300);
    EXPECT_EQ(s.close(), 1);
    h = s.handle();
  }
  ASSERT_TRUE(isRecordHandle(h));
  Bytes back(4096);
  EXPECT_EQ(table_->readObject(h, 0, back), 300);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), back.begin()));
}

TEST_F(PageStreamTest, FailedWriteBackIsReportedByClose) {
  createTable();
  Bytes desc = descriptor(4);
  {
    PageStream s(*table_, desc, 4, 1);
    EXPECT_EQ(s.write("0123456789", 10), 10);
  }
  reopenTable(platform::kReadOnly);
  Bytes before = desc;
  PageStream s(*table_, desc, 4, 1);
  // The write still reports all 12 bytes because it does not yet touch the read-only file. The
  // failure appears at the flush, and the close reports it again, so a caller that checks just the
  // write would miss it.
  EXPECT_EQ(s.write("abcdefghijkl", 12), 12);
  EXPECT_EQ(s.flush(), -1);
  EXPECT_EQ(s.close(), -1);
}

TEST_F(PageStreamTest, DescriptorsThatCannotBeRightLeaveTheStreamClosed) {
  createTable();
  Bytes good = descriptor(8);
  {
    PageStream s(*table_, good, 8, 1);
    Bytes data = pattern(5000, 1);
    EXPECT_EQ(s.write(data.data(), 5000), 5000);
  }
  // A real chain and a real record lend their handles to the cases below, so that a case can
  // combine a valid handle with a length that doesn't suit it.
  ObjectHandle chain = descHandle(good);
  Bytes rec = descriptor(8);
  {
    PageStream s(*table_, rec, 8, 1);
    EXPECT_EQ(s.write("0123456789ABCDEF", 16), 16);
  }
  ObjectHandle record = descHandle(rec);

  struct Case {
    const char* what;
    int k;
    int32_t length;
    ObjectHandle handle;
    size_t size;  // descriptor bytes given (0: 8 + k)
  };
  // Each case breaks one rule. The borrowed chain has 2 pages, while 3 * 4096 + 1 bytes would need
  // 4; the borrowed record holds 16 bytes, far below 5000; slot 9 does not exist in the record's
  // page. A handle takes 4 bytes, so K = 2 has no room for one, and 10 bytes are fewer than the 16
  // that K = 8 calls for.
  const Case cases[] = {
      {"negative length", 8, -1, 0, 0},
      {"absurd negative length", 8, INT32_MIN, chain, 0},
      {"no handle", 8, 100, 0, 0},
      {"record handle with more than a record holds", 8, 5000, record, 0},
      {"record handle with a huge length", 8, INT32_MAX, record, 0},
      {"chain shorter than the length", 8, 3 * 4096 + 1, chain, 0},
      {"chain handle with a huge length", 8, INT32_MAX, chain, 0},
      {"the table's own page", 8, 5000, makeHandle(1, 0), 0},
      {"page past the file", 8, 5000, makeHandle(9999, 0), 0},
      {"missing slot", 8, 12, makeHandle(handlePage(record), 9), 0},
      {"inline size too small for a handle", 2, 100, 0, 0},
      {"descriptor shorter than 8 + K", 8, 3, 0, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes desc = descriptor(c.k, c.length, 0);
    // With K = 2 the descriptor has 10 bytes, and a four-byte handle at byte 8 would run past its
    // end.
    if (c.k >= 4) putLe32(desc.data() + 8, c.handle);
    if (c.size) desc.resize(c.size);
    Bytes before = desc;
    {
      PageStream s(*table_, desc, c.k, 1);
      EXPECT_FALSE(s.isOpen());
      char buf[64];
      EXPECT_EQ(s.read(buf, 64), 0);
      EXPECT_EQ(s.write("x", 1), 0);
      EXPECT_EQ(s.truncate(), s.length());
      EXPECT_EQ(s.close(), -1);
    }
    // Compared after the stream is destroyed, so neither the close nor the destructor may write
    // into a descriptor that was refused.
    EXPECT_EQ(desc, before);
  }
  // Several refused descriptors carried this object's handle; closing them must not have freed or
  // changed its chain.
  EXPECT_EQ(readFileBytes(good, 8, 1), pattern(5000, 1));
}

TEST_F(PageStreamTest, InlineBytesStayReadableWhenTheTableIsNot) {
  createTable();
  Bytes inl = descriptor(8), rec = descriptor(8);
  {
    PageStream a(*table_, inl, 8, 1), b(*table_, rec, 8, 1);
    EXPECT_EQ(a.write("abc", 3), 3);
    EXPECT_EQ(b.write("0123456789", 10), 10);
  }
  ASSERT_EQ(table_->saveTable(), 1);
  uint8_t zero[2] = {};
  ASSERT_EQ(table_->file().setValue(kFatSizeValueName, zero, 2), 1);  // damage the table
  table_.reset();
  // Opened by hand because reopenTable insists on a table that loads, and this one must not.
  table_ = std::make_unique<PageAllocationTable>(std::make_unique<PagedFile>(strPath(), platform::kReadWrite));
  ASSERT_FALSE(table_->isLoaded());
  // The first object needs nothing but its descriptor. The second has 10 bytes with K = 8, so its
  // descriptor holds a handle that can't be followed without the table.
  PageStream a(*table_, inl, 8, 1), b(*table_, rec, 8, 1);
  char buf[8] = {};
  EXPECT_EQ(a.read(buf, 8), 3);
  EXPECT_EQ(std::string(buf), "abc");
  EXPECT_FALSE(b.isOpen());
  // Growing past the descriptor needs the table: the failure shows at close.
  EXPECT_EQ(a.write("defghijk", 8), 8);
  // The read left the position at 3, so the write made 11 bytes, more than K = 8 allows inline.
  EXPECT_EQ(a.close(), -1);
}

// Random writes, cuts and reads of several streams against a model, with
// the streams and now and then the whole file reopened. 512-byte pages make
// objects move between inline, record and chain often and the table grow.
TEST_F(PageStreamTest, RandomOperationsMatchAModel) {
  createTable(512);
  struct Object {
    // The descriptor is what the streams work on; data is the model, a plain copy of what the
    // object should contain.
    int k, g;
    Bytes desc;
    Bytes data;
  };
  // The fixed seed repeats the same run. Numbers are taken with % and not through the library's
  // distributions, whose results may differ between implementations.
  std::mt19937 rng(777);
  std::vector<Object> objects;
  // The two arrays are read in parallel, which gives the pairs (4, 1), (8, 12), (8, 24) and (24,
  // 1), five objects for each.
  const int ks[] = {4, 8, 8, 24};
  const int gs[] = {1, 12, 24, 1};
  for (int i = 0; i < 20; ++i) objects.push_back({ks[i % 4], gs[i % 4], descriptor(ks[i % 4]), {}});

  for (int step = 0; step < 1500; ++step) {
    Object& o = objects[rng() % objects.size()];
    {
      PageStream s(*table_, o.desc, o.k, o.g);
      ASSERT_TRUE(s.isOpen());
      ASSERT_EQ(s.length(), int32_t(o.data.size()));
      for (int ops = int(rng() % 4) + 1; ops > 0; --ops) {
        int32_t len = int32_t(o.data.size());
        // Dividing by len + 1 makes the end of the object a possible position, and avoids a
        // division by zero when the object is empty.
        int32_t at = int32_t(rng() % uint32_t(len + 1));
        switch (rng() % 5) {
          case 0:
          case 1: {  // write, often short, sometimes long
            // One write in three has up to 7999 bytes, which spans many 512-byte pages; the others
            // have at most 39. A length of 0 can occur and must work too.
            int32_t n = int32_t(rng() % 3 == 0 ? rng() % 8000 : rng() % 40);
            Bytes part = pattern(size_t(n), rng());
            ASSERT_EQ(s.seek(at), at);
            ASSERT_EQ(s.write(part.data(), n), n);
            // The model grows only when the write passes its end. With 100 bytes, 20 written at 90
            // give 110, while 20 written at 10 leave the length and the tail alone.
            if (size_t(at + n) > o.data.size()) o.data.resize(size_t(at + n));
            std::copy(part.begin(), part.end(), o.data.begin() + at);
            ASSERT_EQ(s.tell(), at + n);
            break;
          }
          case 2:  // cut
            ASSERT_EQ(s.seek(at), at);
            ASSERT_EQ(s.truncate(), at);
            o.data.resize(size_t(at));
            break;
          default: {  // read from a random place
            // Five bytes more than remain are requested, so the read has to stop at the object's
            // end by itself.
            Bytes out(size_t(len - at) + 5);
            ASSERT_EQ(s.seek(at), at);
            ASSERT_EQ(s.read(out.data(), int32_t(out.size())), len - at);
            ASSERT_TRUE(std::equal(o.data.begin() + at, o.data.end(), out.begin()));
          }
        }
      }
      ASSERT_EQ(s.close(), 1);
    }
    ASSERT_EQ(descLength(o.desc), int32_t(o.data.size()));
    if (o.data.size() <= size_t(o.k)) {
      ASSERT_TRUE(std::equal(o.data.begin(), o.data.end(), o.desc.begin() + 8));
    }
    // This happens after steps 299, 599 and so on, five times in all. Comparing all the objects,
    // not just the last one used, reveals a write that damaged a neighbour.
    if (step % 300 == 299) {
      reopenTable();
      for (Object& each : objects) ASSERT_EQ(readFileBytes(each.desc, each.k, each.g), each.data);
    }
  }
  // Confirms that the run really made the allocation table outgrow its first page; otherwise that
  // growth would go untested.
  EXPECT_GT(table_->fatSize(), 1);
}

// --- External objects ------------------------------------------------------

class ExternalStreamTest : public PageStreamTest {
 protected:
  // A "Blob"-style descriptor: data length 8; the reference inline (K >= 8)
  // or in a record of the table (K = 4).
  Bytes reference(int k, int32_t offset, int32_t length) {
    uint8_t ref[8];
    putLe32(ref + kExternalOffset, uint32_t(offset));
    putLe32(ref + kExternalLength, uint32_t(length));
    Bytes desc = descriptor(k);
    // The reference is written through an ordinary stream because an external one refuses writes.
    PageStream s(*table_, desc, k, 1);
    EXPECT_EQ(s.write(ref, 8), 8);
    EXPECT_EQ(s.close(), 1);
    return desc;
  }
};

TEST_F(ExternalStreamTest, ReadsRunToTheRoundedLengthButNotPastTheFile) {
  createTable();
  Bytes blb = pattern(6144, 5);  // blocks of 2048 bytes: the last object ends before 8192
  writeBlb(blb);
  struct Case {
    const char* what;
    int k;
    int32_t offset, length;
    int32_t expected;  // bytes one big read gives
  };
  // Lengths are rounded up to the table's page size of 4096. At offset 4096 the rounded object
  // would end at 8192, but the file ends at 6144, which leaves 2048 bytes. A length of 0 stays 0.
  const Case cases[] = {
      {"length 10 reads one page", 8, 0, 10, 4096},
      {"reference in a record (K = 4)", 4, 0, 10, 4096},
      {"last object: cut at the end of the file", 8, 4096, 1000, 2048},
      {"last object in a record", 4, 4096, 1000, 2048},
      {"offset at the end of the file", 8, 6144, 10, 0},
      {"offset past the end of the file", 8, 100000, 10, 0},
      {"empty object", 8, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes desc = reference(c.k, c.offset, c.length);
    Bytes before = desc;
    {
      PageStream s(*table_, desc, c.k, 1, true);
      ASSERT_TRUE(s.isOpen());
      EXPECT_TRUE(s.isExternal());
      // The length stays the one in the reference, although reads may give more bytes than that.
      EXPECT_EQ(s.length(), c.length);
      Bytes out(10000);
      EXPECT_EQ(s.read(out.data(), 10000), c.expected);
      // For the offset past the end, forming blb.begin() + c.offset would already be invalid, so
      // the comparison is skipped when nothing is expected.
      if (c.expected > 0) {
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + c.expected, blb.begin() + c.offset));
      }
      EXPECT_EQ(s.read(out.data(), 10000), 0);
      EXPECT_EQ(s.write("x", 1), 0);
      EXPECT_EQ(s.close(), 1);
    }
    EXPECT_EQ(desc, before);  // external streams leave their descriptor alone
  }
}

TEST_F(ExternalStreamTest, SeekAndTellUseTheExternalPosition) {
  createTable();
  Bytes blb = pattern(8192, 6);
  writeBlb(blb);
  Bytes desc = reference(8, 2048, 3000);
  // Positions count from the object's start, so position 100 is byte 2148 of the file. The length
  // 3000 rounds up to 4096, which is where a far seek stops; from 4090 six bytes remain.
  PageStream s(*table_, desc, 8, 1, true);
  EXPECT_EQ(s.seek(100), 100);
  EXPECT_EQ(s.tell(), 100);
  uint8_t out[50];
  EXPECT_EQ(s.read(out, 50), 50);
  EXPECT_TRUE(std::equal(out, out + 50, blb.begin() + 2148));
  EXPECT_EQ(s.tell(), 150);
  EXPECT_EQ(s.seek(99999), 4096);
  EXPECT_EQ(s.read(out, 50), 0);
  EXPECT_EQ(s.seek(4090), 4090);
  EXPECT_EQ(s.read(out, 50), 6);
}

TEST_F(ExternalStreamTest, MissingFileGivesUpWithoutEndingTheProcess) {
  createTable();
  Bytes desc = reference(8, 0, 10);
  int fatal = 0;
  // No external file was written. The stream reports this through the fatal callback of the
  // table's file, and the read then gives 0 bytes.
  table_->file().setFatalErrorCallback([&](int status) { fatal = status; });
  PageStream s(*table_, desc, 8, 1, true);
  uint8_t out[16];
  EXPECT_EQ(s.read(out, 16), 0);
  EXPECT_EQ(fatal, kFatalMissingVolume);
}

TEST_F(ExternalStreamTest, RetryCallbackCanBringTheFileBack) {
  createTable();
  Bytes blb = pattern(4096, 8);
  Bytes desc = reference(4, 16, 10);
  int asked = 0;
  PageStream s(*table_, desc, 4, 1, true);
  // The file is created inside the callback, and returning true asks for another try. Setting the
  // callback after construction is early enough because the file is first needed by the read.
  s.setRetryCallback([&](const char* path) {
    ++asked;
    EXPECT_EQ(std::string(path), blbPath());
    writeBlb(blb);
    return true;
  });
  uint8_t out[16];
  EXPECT_EQ(s.read(out, 16), 16);
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(std::equal(out, out + 16, blb.begin() + 16));
}

TEST_F(ExternalStreamTest, BadReferencesLeaveTheStreamClosed) {
  createTable();
  writeBlb(pattern(4096, 1));
  struct Case {
    const char* what;
    int32_t offset, length;
    int32_t descriptorLength;
  };
  const Case cases[] = {
      {"negative offset", -1, 10, 8},
      {"negative length", 0, -10, 8},
      {"data that is not an 8-byte reference", 0, 10, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The descriptor is filled by hand with the reference inline: offset at byte 8, length at byte
    // 12. In the last case both are valid and only the object length of 7 is wrong. The external
    // file exists, so its absence can't be the cause of a refusal.
    Bytes desc = descriptor(8, c.descriptorLength, 8);
    putLe32(desc.data() + 8, uint32_t(c.offset));
    putLe32(desc.data() + 12, uint32_t(c.length));
    PageStream s(*table_, desc, 8, 1, true);
    EXPECT_FALSE(s.isOpen());
    uint8_t out[16];
    EXPECT_EQ(s.read(out, 16), 0);
  }
}

// The extension is replaced whatever its case, always by a lower-case one. A dot in a directory
// name does not count as an extension, so "dir.d/base" gets the new one appended.
TEST(PageStreamPath, ExternalFileSitsBesideTheStrFile) {
  EXPECT_EQ(PageStream::externalPath("a/base.str"), "a/base.blb");
  EXPECT_EQ(PageStream::externalPath("C:\\BASES\\LAW.STR"), "C:\\BASES\\LAW.blb");
  EXPECT_EQ(PageStream::externalPath("dir.d/base"), "dir.d/base.blb");
}

}  // namespace
}  // namespace veltra::storage
