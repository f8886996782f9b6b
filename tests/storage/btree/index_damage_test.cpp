// Damaged trees: bad entry counts, child numbers, cycles, leaves out of
// place and descriptors that cannot be right give kIndexPageFailure from
// every operation and the cursor, never a crash or an endless walk.
#include <gtest/gtest.h>

#include <functional>

#include "storage/btree/index.h"
#include "storage/btree/index_cursor.h"
#include "storage/btree/index_fixtures.h"

namespace veltra::storage {
namespace {

using test::attrKey;
using test::Bytes;

constexpr int kPs = 512;
// Six key bytes, four inline bytes and eight more for the single slot. In a page each entry is
// paired with a four-byte child number, so the step is 22 bytes.
constexpr int kE = 18;

// A sound three-level tree of 18-byte Attrs entries (t = 11).
struct DamageFixture {
  test::KeyFile file{kPs};
  IndexDescriptor descriptor;
  // Level 0 holds the root, level 1 the inner pages and level 2 the leaves, so a test can aim its
  // damage at one level.
  std::vector<int32_t> levels[3];  // page numbers per level

  DamageFixture() {
    {
      Index index(file.get(), "Attrs", nullptr, KeyKind::kAttribute);
      EXPECT_EQ(index.setup(6, 1, 1, 4), 0);
      // EXPECT is used throughout because the fatal ASSERT macros cannot be used in a constructor.
      // Keys are documents 0 to 699 in ascending order, enough for three levels.
      for (int i = 0; i < 700; ++i) EXPECT_EQ(index.insert(test::makeEntry(index, attrKey(i), uint32_t(i)).data()), 0);
      EXPECT_EQ(index.height(), 3);
      // Taken after the last insertion, so root, height and count describe the finished tree.
      descriptor = index.descriptor();
      test::TreeShape shape;
      EXPECT_TRUE(test::checkTree(index, &shape));
    }
    levels[0].push_back(descriptor.root);
    for (int l = 0; l < 2; ++l) {
      for (int32_t p : levels[l]) {
        Bytes page = read(p);
        // A page with n entries has n + 1 children, hence the inclusive bound. Only levels 0 and 1
        // are expanded, since leaves have no children to follow.
        for (int k = 0; k <= les16(page.data()); ++k) levels[l + 1].push_back(les32(page.data() + childOffset(k)));
      }
    }
  }
  // Child numbers and entries alternate, so child k lies k * 22 bytes after the first one.
  static size_t childOffset(int k) { return size_t(kPageChild0 + k * (kE + 4)); }
  Bytes read(int32_t p) {
    Bytes b(kPs);
    EXPECT_GE(file->readPage(p, b.data()), 0);
    return b;
  }
  void write(int32_t p, const Bytes& b) { ASSERT_GE(file->writePage(p, b.data()), 0); }
  // Changes a page directly in the file, bypassing Index, so it can produce states the index would
  // not write itself.
  void patch(int32_t p, const std::function<void(uint8_t*)>& change) {
    Bytes b = read(p);
    change(b.data());
    write(p, b);
  }
};

// Runs every operation on the damaged index; each either works (the
// damage lies off its path) or reports kIndexPageFailure. At least one of
// them must meet the damage. The cursor walks end within a bound.
void expectContained(Index& index) {
  int failures = 0;
  // A page failure is counted and accepted; any other code must be one that the operation can give
  // on a sound tree.
  auto noteCode = [&](int rc, std::initializer_list<int> fine) {
    if (rc == kIndexPageFailure) {
      ++failures;
      return;
    }
    bool ok = false;
    for (int f : fine) ok = ok || rc == f;
    EXPECT_TRUE(ok) << "code " << rc;
  };
  // Spread over the key range so that the descents take different paths; 800 was never inserted.
  for (int32_t doc : {0, 5, 100, 350, 699, 800}) {
    IndexHit hit;
    noteCode(index.search(attrKey(doc).data(), {}, &hit), {kIndexFound, kIndexNotFound});
    // New keys start at 10000, above every key of the fixture: document 5 gives 10015. Insertions
    // therefore go to the right end of the tree, while the erasures below work across it.
    Bytes entry = test::makeEntry(index, attrKey(doc * 3 + 10000), 1);
    noteCode(index.insert(entry.data()), {kIndexFound});
    noteCode(index.update(entry.data()), {kIndexFound});
    noteCode(index.erase(attrKey(doc).data()), {kIndexFound, kIndexNotFoundOnErase});
  }
  IndexCursor cursor(index);
  for (int direction = 0; direction < 2; ++direction) {
    // First forward from the start, then backward from the last key of the fixture, so both
    // directions meet the damage.
    int rc = direction == 0 ? cursor.seek(nullptr) : cursor.seek(attrKey(699).data());
    if (rc == kIndexPageFailure) ++failures;
    int steps = 0;
    // The tree has roughly 700 entries, so 5000 steps can only mean that the walk is going in
    // circles.
    while (!cursor.atEnd() && steps < 5000) {
      ASSERT_NE(cursor.entry(), nullptr);
      rc = direction == 0 ? cursor.next() : cursor.previous();
      if (rc == kIndexPageFailure) ++failures;
      ++steps;
    }
    EXPECT_LT(steps, 5000) << "the walk does not end";
  }
  EXPECT_GT(failures, 0) << "nothing met the damage";
}

// The label also becomes the name of the generated test, so it must be unique and made of letters,
// digits or underscores.
struct PageDamage {
  const char* label;
  std::function<void(DamageFixture&)> apply;
};

class IndexPageDamageTest : public ::testing::TestWithParam<PageDamage> {};

TEST_P(IndexPageDamageTest, OperationsReportPageFailure) {
  DamageFixture f;
  GetParam().apply(f);
  // Opened only after the damage is in place, so the index starts from the altered file.
  Index index(f.file.get(), "Attrs", nullptr, KeyKind::kAttribute);
  ASSERT_FALSE(index.isDamaged());  // the descriptor is sound; a page is not
  expectContained(index);
}

// With t = 11 a page holds at most 22 entries, so 23 is the smallest count too high. The count is
// a signed 16-bit number: 0xFFFF reads as -1 and 0x7FFF as 32767.
const PageDamage kPageDamages[] = {
    {"rootCountAboveTwoT", [](DamageFixture& f) { f.patch(f.levels[0][0], [](uint8_t* p) { putLe16(p, 23); }); }},
    {"rootCountNegative", [](DamageFixture& f) { f.patch(f.levels[0][0], [](uint8_t* p) { putLe16(p, 0xFFFF); }); }},
    {"leafCountHuge", [](DamageFixture& f) { for (int32_t p : f.levels[2]) f.patch(p, [](uint8_t* b) { putLe16(b, 0x7FFF); }); }},
    {"innerChildZero",
     [](DamageFixture& f) { f.patch(f.levels[0][0], [](uint8_t* p) { putLe32(p + DamageFixture::childOffset(1), 0); }); }},
    {"innerChildPastPageCount",
     [](DamageFixture& f) {
       const int32_t beyond = f.file->pageCount() + 5;
       f.patch(f.levels[1][0], [&](uint8_t* p) { putLe32(p + kPageChild0, uint32_t(beyond)); });
     }},
    {"childPointsToRoot",
     [](DamageFixture& f) {
       const int32_t root = f.levels[0][0];
       // A descent through such a link comes back to the root, which then stands where a leaf
       // belongs but has child numbers that are not 0.
       for (int32_t p : f.levels[1]) f.patch(p, [&](uint8_t* b) { putLe32(b + kPageChild0, uint32_t(root)); });
     }},
    {"cycleBetweenInnerPages",
     [](DamageFixture& f) {
       const int32_t first = f.levels[1][0];
       // The page names itself as its second child, so code that trusted the link would go round
       // without ever reaching a leaf.
       f.patch(first, [&](uint8_t* b) { putLe32(b + DamageFixture::childOffset(1), uint32_t(first)); });
     }},
    {"leafWithChild",
     [](DamageFixture& f) {
       const int32_t other = f.levels[2][1];
       // The number is that of an existing page and so in range; it is wrong only because every
       // child number of a leaf must be 0.
       for (int32_t p : f.levels[2]) f.patch(p, [&](uint8_t* b) { putLe32(b + kPageChild0, uint32_t(other)); });
     }},
    {"innerPageAsLeaf",
     [](DamageFixture& f) { for (int32_t p : f.levels[1]) f.patch(p, [](uint8_t* b) { putLe32(b + kPageChild0, 0); }); }},
    {"siblingDamagedForMerge",
     [](DamageFixture& f) {
       // Every other leaf is garbage: rebalancing after an erase reads one.
       for (size_t i = 1; i < f.levels[2].size(); i += 2) {
         f.patch(f.levels[2][i], [](uint8_t* b) {
           // A fixed pattern, so the run is repeatable. The first two bytes are 11 and 48, an
           // entry count of 12299, far above 22.
           for (int k = 0; k < kPs; ++k) b[k] = uint8_t(k * 37 + 11);
         });
       }
     }},
};

INSTANTIATE_TEST_SUITE_P(Pages, IndexPageDamageTest, ::testing::ValuesIn(kPageDamages),
                         [](const ::testing::TestParamInfo<PageDamage>& info) { return std::string(info.param.label); });

TEST(IndexReadNodeTest, EveryChildNumberOfAPageIsChecked) {
  // One bad child number, at the first, a middle or the last link of an
  // inner page or a leaf, makes the page unreadable; the sound pages read.
  DamageFixture f;
  Index index(f.file.get(), "Attrs", nullptr, KeyKind::kAttribute);
  const int32_t pages = f.file->pageCount();
  Bytes buffer(kPs);
  for (int level : {1, 2}) {
    const int32_t p = f.levels[level][0];
    ASSERT_EQ(index.readNode(p, buffer.data(), level), 0);
    const Bytes sound = f.read(p);
    const int n = les16(sound.data());
    // More than two entries keep the first, middle and last link distinct: n = 3 gives links 0, 1
    // and 3.
    ASSERT_GT(n, 2);
    // In a leaf anything but 0 is bad, even the valid page number 1. In an inner page the range is
    // 1 to the page count, so 0 and pages + 1 lie just outside it.
    const std::vector<int32_t> bad =
        level == 2 ? std::vector<int32_t>{1, -1, pages, INT32_MIN}
                   : std::vector<int32_t>{0, -1, pages + 1, INT32_MIN, INT32_MAX};
    for (int k : {0, n / 2, n}) {
      for (int32_t value : bad) {
        SCOPED_TRACE(testing::Message() << "level " << level << " child " << k << " value " << value);
        // Starts from the sound copy each time, so exactly one link is bad in every round.
        Bytes damaged = sound;
        putLe32(damaged.data() + DamageFixture::childOffset(k), uint32_t(value));
        f.write(p, damaged);
        EXPECT_EQ(index.readNode(p, buffer.data(), level), kIndexPageFailure);
      }
    }
    // The bounds themselves are sound numbers for an inner page.
    if (level == 1) {
      // readNode checks the range of a link, not where it leads: pages 1 and the last one are
      // accepted although they are not the real child.
      for (int32_t value : {1, pages}) {
        Bytes edge = sound;
        putLe32(edge.data() + DamageFixture::childOffset(n), uint32_t(value));
        f.write(p, edge);
        EXPECT_EQ(index.readNode(p, buffer.data(), level), 0) << value;
      }
    }
    // Puts the page back and reads it once more, so the failures above came from the links alone.
    f.write(p, sound);
    EXPECT_EQ(index.readNode(p, buffer.data(), level), 0);
  }
}

TEST(IndexDescriptorDamageTest, ShapesThatCannotBeRightAreRefused) {
  struct Case {
    const char* label;
    std::function<void(IndexDescriptor&, int32_t pageCount)> change;
  };
  // Each case breaks one field. Order 12 would need 24 * 22 = 528 bytes in a 512-byte page, and
  // inline size 8 leaves 18 - 8 - 8 = 2 key bytes where an attribute key needs 6.
  const Case cases[] = {
      {"entryLengthZero", [](IndexDescriptor& d, int32_t) { d.entryLength = 0; }},
      {"entryLengthNegative", [](IndexDescriptor& d, int32_t) { d.entryLength = -18; }},
      {"orderZero", [](IndexDescriptor& d, int32_t) { d.order = 0; }},
      {"orderTooLarge", [](IndexDescriptor& d, int32_t) { d.order = 12; }},
      {"entryTooLongForOrder", [](IndexDescriptor& d, int32_t) { d.entryLength = 200; }},
      {"keyShorterThanKind", [](IndexDescriptor& d, int32_t) { d.inlineSize = 8; }},
      {"slotsZero", [](IndexDescriptor& d, int32_t) { d.slots = 0; }},
      {"heightZero", [](IndexDescriptor& d, int32_t) { d.height = 0; }},
      {"heightEleven", [](IndexDescriptor& d, int32_t) { d.height = 11; }},
      {"heightNegative", [](IndexDescriptor& d, int32_t) { d.height = -3; }},
      {"rootPastPageCount", [](IndexDescriptor& d, int32_t pages) { d.root = pages + 1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A new tree for each case, so no damage carries over into the next.
    DamageFixture f;
    IndexDescriptor d = f.descriptor;
    c.change(d, f.file->pageCount());
    test::storeDescriptor(f.file.get(), "Attrs", d);
    Index index(f.file.get(), "Attrs", nullptr, KeyKind::kAttribute);
    EXPECT_TRUE(index.isDamaged());
    IndexHit hit;
    const Bytes key = attrKey(5);
    EXPECT_EQ(index.search(key.data(), {}, &hit), kIndexPageFailure);
    // find() returns an empty entry for damage as well as for a missing key; search() is the call
    // that tells them apart.
    EXPECT_TRUE(index.find(key.data()).empty());
    Bytes entry(kE, 0);
    EXPECT_EQ(index.insert(entry.data()), kIndexPageFailure);
    EXPECT_EQ(index.update(entry.data()), kIndexPageFailure);
    EXPECT_EQ(index.erase(key.data()), kIndexPageFailure);
    EXPECT_EQ(index.remove(key.data()), kIndexPageFailure);
    // Unlike the calls above, rename answers 0 on a damaged index and not the failure code.
    EXPECT_EQ(index.rename(key.data(), attrKey(6).data()), 0);
    IndexCursor cursor(index);
    EXPECT_EQ(cursor.seek(nullptr), kIndexPageFailure);
    // A failed seek leaves the cursor at the end, so a loop that tests atEnd() does not start.
    EXPECT_TRUE(cursor.atEnd());
    EXPECT_EQ(cursor.seek(key.data()), kIndexPageFailure);
  }
}

TEST(IndexDescriptorDamageTest, HeightAboveTheRealTreeIsCaught) {
  // The header lags behind the pages (or lies): a height one more than the
  // tree has makes the leaves appear where inner pages should be.
  DamageFixture f;
  IndexDescriptor d = f.descriptor;
  // Four is an acceptable height in itself, so the descriptor passes and only the descent can
  // notice: level 2 should hold inner pages, but its child numbers are 0.
  d.height = 4;
  test::storeDescriptor(f.file.get(), "Attrs", d);
  Index index(f.file.get(), "Attrs", nullptr, KeyKind::kAttribute);
  ASSERT_FALSE(index.isDamaged());
  expectContained(index);
}

TEST(IndexDescriptorDamageTest, ShortValueIsNotTrustedNorOverwritten) {
  DamageFixture f;
  uint8_t bytes[kIndexDescriptorSize];
  f.descriptor.encode(bytes);
  (void)f.file->removeValue("Attrs");
  // The first ten bytes of a correct descriptor, so nothing but the length is wrong.
  ASSERT_EQ(f.file->setValue("Attrs", bytes, 10), 1);
  {
    // The scope destroys the index before the length is read again, so a write made on destruction
    // would show up below.
    Index index(f.file.get(), "Attrs", nullptr, KeyKind::kAttribute);
    IndexHit hit;
    EXPECT_EQ(index.search(attrKey(5).data(), {}, &hit), kIndexPageFailure);
  }
  EXPECT_EQ(f.file->valueLength("Attrs"), 10);
}

}  // namespace
}  // namespace veltra::storage
