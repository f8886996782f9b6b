/*
 * Exercises a whole base through Database: creation and reopening, the checks made on opening,
 * document attributes and deletion, the ready value, named streams and the lock between processes.
 * Each test builds its own base in a temporary directory and lays out attribute and stream bytes
 * by hand in little-endian order. Several tests close the base and alter its files through
 * PagedFile, then reopen it to see how the damage is reported. Return codes differ by call, so the
 * expectations also record what 0, 1 and -1 mean for each.
 */
#include "storage/base/database.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "storage/base/ready_state.h"
#include "support/bytes.h"
#include "support/temp_dir.h"

namespace veltra::storage {
namespace {

// Returns the base even when creation failed; a caller that cares must ask check().
std::unique_ptr<Database> createBase(const std::string& name) {
  auto db = Database::open(name, platform::kReadWrite | kCreateBase);
  return db;
}

TEST(Database, CreateGivesThirtyEmptyIndexesThatReopen) {
  test::TempDir dir;
  std::string name = dir.file("law");
  {
    auto db = createBase(name);
    ASSERT_TRUE(db->check()) << db->lastCheck();
    for (int i = 0; i < kIndexCount; ++i) {
      Index* idx = db->index(i);
      ASSERT_NE(idx, nullptr);
      EXPECT_TRUE(idx->hasTree()) << idx->name();
      EXPECT_EQ(idx->count(), 0);
      EXPECT_EQ(idx->entryLength(), kIndexCatalogue[size_t(i)].entryLength()) << idx->name();
    }
    EXPECT_EQ(db->ready(), std::nullopt);
    // Closed explicitly so that the result of closing is tested, before the same files are opened
    // read-only below.
    EXPECT_EQ(db->close(), 0);
  }
  // The name may carry the .ndt extension: it leads to the same base as the bare name used for
  // creation.
  auto db = Database::open(name + ".ndt", platform::kReadOnly);
  ASSERT_TRUE(db->check()) << db->lastCheck();
  EXPECT_EQ(db->isPacked(), 0);
  // Lookup by name ignores case and yields the same object as lookup by number, so pointers can be
  // compared. An unknown name gives null.
  EXPECT_EQ(db->index("attrs"), db->index(kAttrsIndex));
  EXPECT_EQ(db->index("ATTRS"), db->index(kAttrsIndex));
  EXPECT_EQ(db->index("Skippedrevs"), db->index(kSkippedRevsIndex));
  EXPECT_EQ(db->index("NoSuchIndex"), nullptr);
  EXPECT_EQ(db->index(kClassIndex)->entryLength(), 129);
}

TEST(Database, ChecksReportTheFirstFailedStep) {
  test::TempDir dir;
  std::string name = dir.file("law");
  // Resetting the temporary pointer destroys the Database at once, so nothing holds the files when
  // one of them is removed.
  createBase(name).reset();

  // No texts beside the indexes.
  std::remove((name + ".ndt").c_str());
  auto db = Database::open(name, platform::kReadOnly);
  EXPECT_FALSE(db->check());
  EXPECT_EQ(db->lastCheck(), kCheckNoTexts);
  // The other two files are intact, so their own check passes although check() as a whole fails.
  // Without texts isPacked() answers -1, as opposed to the 0 of an unpacked base.
  EXPECT_TRUE(db->checkKeyStr());
  EXPECT_EQ(db->isPacked(), -1);

  // Nothing at all.
  auto none = Database::open(dir.file("nothing"), platform::kReadOnly);
  EXPECT_FALSE(none->check());
  EXPECT_EQ(none->lastCheck(), kCheckNotOpen);

  // A file whose copy never finished.
  createBase(dir.file("copy")).reset();
  {
    // Only the magic of the .str file changes. The inner scope ends the PagedFile before the base
    // is opened again.
    PagedFile f(dir.file("copy.str"), platform::kReadWrite);
    f.setMagic(kMagicCopying);
    ASSERT_EQ(f.close(), 0);
  }
  auto copy = Database::open(dir.file("copy"), platform::kReadOnly);
  EXPECT_FALSE(copy->check());
  EXPECT_EQ(copy->lastCheck(), kCheckBadMagic);
}

// A deletion that cannot write says so, so that no caller writes a new
// document over the remains of the old one.
TEST(Database, DeletionThatFailsReportsIt) {
  test::TempDir dir;
  const DocId doc = 100001;
  {
    auto db = createBase(dir.file("law"));
    uint8_t header[128] = {'D'};
    ASSERT_EQ(db->index(kAttrsIndex)->storeValue(doc, kAttrHeader, header, 128), 128);
    ASSERT_EQ(db->textFile()->allocPages(2), 1);
    uint8_t runs[6];
    // A run is six bytes: first page as 32 bits, then page count as 16 bits. This one covers pages
    // 1 and 2, the two just allocated.
    putLe32(runs, 1);
    putLe16(runs + 4, 2);
    ASSERT_EQ(db->index(kAttrsIndex)->storeValue(doc, kAttrRuns, runs, 6), 6);
    ASSERT_EQ(db->close(), 0);
  }
  // "Attrs" keeps its tree, but a descriptor shorter than a whole one makes
  // every operation on the tree fail.
  {
    PagedFile key(dir.file("law.key"), platform::kReadWrite);
    uint8_t d[kIndexDescriptorSize];
    ASSERT_EQ(key.getValue("Attrs", d, kIndexDescriptorSize), 1);
    ASSERT_EQ(key.removeValue("Attrs"), 1);
    // The descriptor bytes stay correct and only the last four are cut off, so the length alone
    // must give the damage away.
    ASSERT_EQ(key.setValue("Attrs", d, kIndexDescriptorSize - 4), 1);
    ASSERT_EQ(key.close(), 0);
  }
  auto db = Database::open(dir.file("law"), platform::kReadWrite);
  ASSERT_TRUE(db->index(kAttrsIndex)->isDamaged());
  // The result is 0 here and 1 for a deletion that worked, which is how a caller can tell them
  // apart.
  EXPECT_EQ(db->deleteDocument(doc), 0) << "no attribute could be removed";
}

TEST(Database, ReadyState) {
  test::TempDir dir;
  auto db = createBase(dir.file("law"));
  EXPECT_EQ(db->applyReady(3), -1) << "no Ready value: nothing written";
  // A length of -1 means the value is absent, so applyReady did not create it on the way.
  EXPECT_EQ(db->keyFile()->valueLength("Ready"), -1);
  ASSERT_EQ(db->setReady(0x011), 1);
  // From 0x011, code 3 keeps bit 0, clears bit 4 and sets bit 2, giving 0x005. The result is both
  // returned and stored.
  EXPECT_EQ(db->applyReady(3), 0x005);
  EXPECT_EQ(db->ready(), 0x005);
  EXPECT_EQ(db->applyReady(15), 0x005) << "a code without a row changes nothing";

  // Returns the required bits that the given state lacks: code 8 with 0x003 still misses 0x068. A
  // code without a row gives -1.
  EXPECT_EQ(readyRequiredMissing(8, 0x003), 0x068);
  EXPECT_EQ(readyRequiredMissing(15, 0), -1);
  std::optional<std::string> names = readyNames(0x005);
  ASSERT_TRUE(names);
  // Each name ends in a NUL and one more NUL closes the list. The length, 39 bytes, is given
  // explicitly because a string built from the pointer alone would stop after the first name.
  EXPECT_EQ(*names, std::string("\xd1\xee\xe7\xe4\xe0\xed\xe8\xe5 \xe1\xe0\xe7\xfb\0"
                                "\xd1\xee\xe7\xe4\xe0\xed\xe8\xe5 \xee\xf1\xed\xee\xe2\xed\xee\xe3\xee "
                                "\xec\xe5\xed\xfe\0\0",
                                13 + 1 + 23 + 1 + 1));
  EXPECT_FALSE(readyNames(0x400));
}

TEST(Database, AttributesDocumentsAndDeletion) {
  test::TempDir dir;
  auto db = createBase(dir.file("law"));
  Index* attrs = db->index(kAttrsIndex);
  const DocId doc = 100001;
  uint8_t header[128] = {'D', 'o', 'c'};
  ASSERT_EQ(attrs->storeValue(doc, kAttrHeader, header, 128), 128);
  // The header attribute alone makes the document exist; no text or runs are needed.
  EXPECT_TRUE(db->documentExists(doc));
  EXPECT_FALSE(db->documentExists(doc + 1));

  // Text pages 1..3 in two runs, two sub-names and their texts.
  PagedFile* ndt = db->textFile();
  ASSERT_EQ(ndt->allocPages(3), 1);
  uint8_t runs[12];
  // Two runs: two pages from page 1, then one page from page 3, so the document owns pages 1, 2
  // and 3.
  putLe32(runs, 1); putLe16(runs + 4, 2);
  putLe32(runs + 6, 3); putLe16(runs + 10, 1);
  ASSERT_EQ(attrs->storeValue(doc, kAttrRuns, runs, 12), 12);
  uint8_t subs[16];
  // Pairs of 32-bit numbers, sub-name id then value: 7 maps to 70 and 9 to 90. The names
  // themselves are stored in another index under the document and the same id.
  putLe32(subs, 7); putLe32(subs + 4, 70);
  putLe32(subs + 8, 9); putLe32(subs + 12, 90);
  ASSERT_EQ(attrs->storeValue(doc, kAttrSubNames, subs, 16), 16);
  Index* sub = db->index(kSubNameIndex);
  // Ten bytes are nine characters and the NUL; subName() returns the text without it.
  ASSERT_EQ(sub->storeValue(doc, 7, "Article 7", 10), 10);
  ASSERT_EQ(sub->storeValue(doc, 9, "Article 9", 10), 10);
  uint8_t segs[4];
  putLe16(segs, 3); putLe16(segs + 2, 5);
  ASSERT_EQ(attrs->storeValue(doc, kAttrSegments, segs, 4), 4);

  EXPECT_EQ(db->subName(doc, 7), "Article 7");
  EXPECT_EQ(db->subName(doc, 8), "");
  EXPECT_EQ(db->subValue(doc, 9), 90);
  // An id that is not listed gives 0, the same answer as for id 0.
  EXPECT_EQ(db->subValue(doc, 8), 0);
  EXPECT_EQ(db->subValue(doc, 0), 0);
  uint8_t buf[2];
  EXPECT_EQ(db->readAttribute(doc, kAttrSegments, buf, 2), 2) << "reads at most the size asked";

  EXPECT_EQ(db->deleteDocument(doc), 1);
  EXPECT_FALSE(db->documentExists(doc));
  EXPECT_EQ(db->readAttribute(doc, kAttrSegments, buf, 2), 0);
  EXPECT_EQ(db->subName(doc, 7), "");
  // Both indexes must be empty: deletion has to remove the sub-name texts along with the
  // attributes that refer to them.
  EXPECT_EQ(attrs->count(), 0);
  EXPECT_EQ(sub->count(), 0);
  // The freed text pages are reused first in, first out.
  EXPECT_EQ(ndt->allocPage(), 1);
  EXPECT_EQ(ndt->allocPage(), 2);
  EXPECT_EQ(ndt->allocPage(), 3);

  // A document without runs still loses its attributes.
  ASSERT_EQ(attrs->storeValue(doc, kAttrHeader, header, 128), 128);
  EXPECT_EQ(db->deleteDocument(doc), 1);
  EXPECT_FALSE(db->documentExists(doc));
}

TEST(Database, NamedStreamsAndBaseInfo) {
  test::TempDir dir;
  auto db = createBase(dir.file("law"));
  uint8_t record[512];
  EXPECT_EQ(db->baseInfo(0, record), 0) << "no Base stream";

  // Three records of 512 bytes, each beginning with its 16-bit segment number: 0, 5 and 7.
  std::vector<uint8_t> base(3 * 512, 0);
  putLe16(&base[0], 0);
  putLe16(&base[512], 5);
  putLe16(&base[1024], 7);
  std::memcpy(&base[1024 + 2], "seven", 5);
  ASSERT_EQ(db->storeNamedStream("Base", base.data(), int32_t(base.size())), 1536);
  uint8_t here[2];
  // Here lists the segments that belong to this base, in this case only 7. Record 0 is found below
  // without being listed, while 5 has a record and is still refused.
  putLe16(here, 7);
  ASSERT_EQ(db->storeNamedStream("Here", here, 2), 2);

  EXPECT_EQ(db->baseInfo(0, record), 512);
  EXPECT_EQ(db->baseInfo(7, record), 512);
  EXPECT_EQ(std::memcmp(record + 2, "seven", 5), 0);
  EXPECT_EQ(db->baseInfo(5, record), 0) << "5 is not among the base's own segments";
  EXPECT_EQ(db->baseInfo(9, record), 0);

  // Storing under an existing name replaces the stream: 1536 bytes become 300, less than one
  // record.
  ASSERT_EQ(db->storeNamedStream("Base", base.data(), 300), 300);
  EXPECT_EQ(db->baseInfo(0, record), 0) << "a Base stream shorter than a record has none";
  EXPECT_EQ(db->loadNamedStream("Base")->size(), 300u);
  EXPECT_FALSE(db->loadNamedStream("Docs"));
  EXPECT_EQ(db->storeNamedStream("TooLong", here, 2), -1);
}

// A damaged base must not make a reader size a buffer by a length its data
// cannot have: a descriptor that claims 2 GiB is refused before anything is
// allocated, whether its handle names a chain of pages or a record.
TEST(Database, NamedStreamClaimingTwoGigabytesIsRefused) {
  struct Case {
    const char* name;
    int32_t size;  // as stored, before the length is damaged
  };
  for (const Case& c : {Case{"Long", 10000}, Case{"Rec", 300}}) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    auto db = createBase(dir.file("law"));
    std::vector<uint8_t> data(size_t(c.size), 0x5A);
    ASSERT_EQ(db->storeNamedStream(c.name, data.data(), c.size), c.size);
    Index* aux = db->index("Aux");
    // Aux keys are five bytes, padded with zeros after the name.
    uint8_t key[5] = {};
    std::memcpy(key, c.name, std::strlen(c.name));
    std::vector<uint8_t> entry = aux->find(key);
    ASSERT_EQ(int(entry.size()), aux->entryLength());
    // Changes only the length field of slot 0, to 2147483647. The key part stays as it was, so
    // update() finds the same entry.
    putLe32(entry.data() + aux->slotOffset(0) + kObjectLength, 0x7FFFFFFF);
    ASSERT_EQ(aux->update(entry.data()), 0);

    // The refusal is checked twice: where the stream is opened, and in the loader that would size
    // a buffer by its length.
    EXPECT_FALSE(aux->openStream(key, false));
    EXPECT_FALSE(db->loadNamedStream(c.name)) << "damage, not an empty stream";
  }
}

TEST(Database, BaseLockHoldsAcrossProcesses) {
  test::TempDir dir;
  auto db = createBase(dir.file("law"));
  EXPECT_EQ(db->lockBase(), 1) << "no WINDIC.LCK";
  // The temporary stream closes at the end of this statement, so all 512 bytes are in the file
  // before the lock is taken.
  std::ofstream(dir.file("WINDIC.LCK")) << std::string(512, ' ');
  ASSERT_EQ(db->lockBase(), 0);

  pid_t child = ::fork();
  // The child leaves through _exit, which skips the destructors and exit handlers of the test
  // process it was copied from.
  if (child == 0) {
    auto other = Database::open(dir.file("law"), platform::kReadOnly);
    // Waits the full ten seconds for a lock the parent holds... too long for
    // a test: take the quick look instead.
    platform::Handle h = platform::openFile(dir.file("WINDIC.LCK"), platform::kReadWrite);
    // Getting the region (0) means the parent's lock failed to hold, so the child then exits with
    // 1.
    int locked = platform::tryLockRegion(h, 0, 512);
    ::_exit(locked == 0 ? 1 : 0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // WIFEXITED is tested too, so a child that crashed does not count as one that was kept out.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other process was let in";
  EXPECT_EQ(db->unlockBase(), 0);
  // A second unlock has nothing left to release and answers 1.
  EXPECT_EQ(db->unlockBase(), 1);

  // With the lock released, another process must be able to take it and give it back.
  child = ::fork();
  if (child == 0) {
    auto other = Database::open(dir.file("law"), platform::kReadOnly);
    ::_exit(other->lockBase() == 0 && other->unlockBase() == 0 ? 0 : 1);
  }
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the free lock was refused";
}

}  // namespace
}  // namespace veltra::storage
