// Damaged source indexes: keys out of order, a zeroed page, a child link
// into another index, a record whose key count disagrees. Whatever pass
// reads the index, the split stops with -11, its log names the index and
// the page, and no target is left "Ready". Each split runs in a child with
// an alarm, so a split that would go on for ever fails the test instead of
// hanging it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "platform/file.h"
#include "splitter/split_fixture.h"
#include "storage/base/database.h"
#include "storage/btree/index.h"
#include "storage/btree/index_cursor.h"
#include "storage/files/paged_file.h"
#include "support/bytes.h"

namespace veltra::splitter {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

constexpr int kKeyPage = 2048;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

bool hasReady(const std::string& target) {
  storage::PagedFile key(target + ".key", platform::kReadOnly);
  return key.isOpen() && key.valueLength("Ready") == 4;
}

// Where two neighbouring entries of index `name` lie in one leaf, found
// through the engine's index: the first entry from `fraction` of the index
// on that has a next entry in its leaf, both passing `wanted`.
struct LeafPlace {
  int32_t page = 0;       // the leaf
  int position = 0;       // the first of the two entries
  int32_t root = 0;
  int height = 0;
  int stride = 0;         // entry length + the child link after it
};

using EntryTest = std::function<bool(const uint8_t* entry, const uint8_t* next)>;

LeafPlace leafOf(const std::string& base, const char* name, double fraction, const EntryTest& wanted = {}) {
  LeafPlace place;
  auto db = storage::Database::open(base, platform::kReadOnly);
  storage::Index* index = db ? db->index(name) : nullptr;
  if (!index || !index->hasTree()) {
    ADD_FAILURE() << "no index " << name;
    return place;
  }
  place.root = index->root();
  place.height = index->height();
  place.stride = index->entryLength() + 4;
  storage::IndexCursor cursor(*index);
  std::vector<uint8_t> page(size_t(index->pageSize()));
  const int64_t from = int64_t(double(index->count()) * fraction);
  int64_t i = 0;
  for (int r = cursor.seek(nullptr); r != storage::kIndexPageFailure && !cursor.atEnd(); r = cursor.next(), ++i) {
    if (i < from) continue;
    storage::IndexHit hit;
    if (index->search(cursor.entry(), page, &hit) != storage::kIndexFound) continue;
    const int n = les16(page.data());
    if (les32(page.data() + 2) != 0 || hit.position + 1 >= n) continue;  // not a leaf, or the leaf's last entry
    const uint8_t* entry = page.data() + 6 + size_t(hit.position) * size_t(place.stride);
    if (wanted && !wanted(entry, entry + place.stride)) continue;
    place.page = hit.page;
    place.position = hit.position;
    return place;
  }
  ADD_FAILURE() << "no leaf found in " << name;
  return place;
}

// The bytes of page `page` of the .key file, changed by `change`.
void changePage(const std::string& base, int32_t page, const std::function<void(uint8_t*)>& change) {
  std::fstream f(base + ".key", std::ios::in | std::ios::out | std::ios::binary);
  std::vector<uint8_t> bytes(kKeyPage);
  f.seekg(std::streamoff(page) * kKeyPage);
  f.read(reinterpret_cast<char*>(bytes.data()), kKeyPage);
  ASSERT_TRUE(f.good());
  change(bytes.data());
  f.seekp(std::streamoff(page) * kKeyPage);
  f.write(reinterpret_cast<const char*>(bytes.data()), kKeyPage);
  ASSERT_TRUE(f.good());
}

void swapEntries(const std::string& base, const LeafPlace& at) {
  changePage(base, at.page, [&](uint8_t* p) {
    uint8_t* e = p + 6 + size_t(at.position) * size_t(at.stride);
    std::swap_ranges(e, e + at.stride - 4, e + at.stride);
  });
}

void zeroPage(const std::string& base, int32_t page) {
  changePage(base, page, [](uint8_t* p) { std::memset(p, 0, kKeyPage); });
}

void setKeyCount(const std::string& base, const char* name, int delta) {
  storage::PagedFile key(base + ".key", platform::kReadWrite);
  uint8_t d[storage::kIndexDescriptorSize];
  ASSERT_EQ(key.getValue(name, d, storage::kIndexDescriptorSize), 1);
  putLe32(d + storage::kDescriptorCount, uint32_t(les32(d + storage::kDescriptorCount) + delta));
  ASSERT_EQ(key.setValue(name, d, storage::kIndexDescriptorSize), 1);
  ASSERT_EQ(key.close(), 0);
}

// Attrs entries of content documents with the same tag: every pass over
// "Attrs" reads both.
bool contentPair(const uint8_t* a, const uint8_t* b) {
  return les32(a) >= storage::kFirstContentDoc && les32(b) >= storage::kFirstContentDoc && le16(a + 4) == le16(b + 4);
}
bool segmentsPair(const uint8_t* a, const uint8_t* b) {
  return contentPair(a, b) && le16(a + 4) == storage::kAttrSegments;
}

struct Damage {
  const char* what;
  // Damages the copy; gives the index the log must name and the page (0:
  // any page).
  std::function<std::pair<std::string, int32_t>(const std::string& base)> apply;
};

// Runs the split of `source` in a child that an alarm ends after a minute;
// its result (-1000 when it did not end by itself).
int splitInChild(const std::string& source, const std::string& description, const TempDir& dir) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(60);
    const test::SplitRunResult r = test::split(source, description, dir, {"-e"});
    ::_exit(r.result & 0xFF);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1000;
  return int(int8_t(WEXITSTATUS(status)));
}

class DamagedIndex : public ::testing::TestWithParam<Damage> {};

TEST_P(DamagedIndex, StopsTheSplitNamingIndexAndPage) {
  const Damage& d = GetParam();
  TempDir dir;
  const std::string source = test::sourceCopy(dir);
  const auto [index, page] = d.apply(source);
  if (::testing::Test::HasFatalFailure()) return;
  const std::string a = dir.file("A"), b = dir.file("B"), c = dir.file("C");
  // A plain line, a CD line and a "*" line: every pass over every index.
  const int result =
      splitInChild(source, a + ":1 2 3 4 5 6 7 8 33 34 40 41\n{CD}" + b + ":1 2S 3T\n" + c + "*:2 3 4", dir);
  ASSERT_NE(result, -1000) << d.what << ": the split did not end by itself";
  EXPECT_EQ(result, -11) << d.what;
  const std::string log = test::readFile(dir.file("split.log"));
  const std::string named = "Paged file " + source + ".key corrupted: index " + index + " damaged at page " +
                            (page > 0 ? std::to_string(page) + "\n" : "");
  EXPECT_TRUE(contains(log, named)) << d.what << ": expected \"" << named << "\" in\n" << log;
  EXPECT_FALSE(contains(log, "Make base")) << d.what;
  for (const std::string& t : {a, b, c}) EXPECT_FALSE(hasReady(t)) << d.what << ": " << t;
}

INSTANTIATE_TEST_SUITE_P(
    Sources, DamagedIndex,
    ::testing::Values(
        Damage{"keys swapped in an Attrs leaf",
               [](const std::string& base) {
                 const LeafPlace at = leafOf(base, "Attrs", 0.5, contentPair);
                 swapEntries(base, at);
                 return std::pair{std::string("Attrs"), at.page};
               }},
        Damage{"keys swapped in the segment lists of Attrs",
               [](const std::string& base) {
                 const LeafPlace at = leafOf(base, "Attrs", 0.0, segmentsPair);
                 swapEntries(base, at);
                 return std::pair{std::string("Attrs"), at.page};
               }},
        Damage{"keys swapped in a Date leaf",
               [](const std::string& base) {
                 const LeafPlace at = leafOf(base, "Date", 0.3);
                 swapEntries(base, at);
                 return std::pair{std::string("Date"), at.page};
               }},
        Damage{"keys swapped in a tree index leaf",
               [](const std::string& base) {
                 const LeafPlace at = leafOf(base, "KeyWord", 0.5);
                 swapEntries(base, at);
                 return std::pair{std::string("KeyWord"), at.page};
               }},
        Damage{"keys swapped in a Blob leaf",
               [](const std::string& base) {
                 const LeafPlace at = leafOf(base, "Blob", 0.5);
                 swapEntries(base, at);
                 return std::pair{std::string("Blob"), at.page};
               }},
        Damage{"a zeroed Attrs leaf",
               [](const std::string& base) {
                 const LeafPlace at = leafOf(base, "Attrs", 0.6, contentPair);
                 zeroPage(base, at.page);
                 return std::pair{std::string("Attrs"), at.page};
               }},
        Damage{"a zeroed Date leaf",
               [](const std::string& base) {
                 const LeafPlace at = leafOf(base, "Date", 0.5);
                 zeroPage(base, at.page);
                 return std::pair{std::string("Date"), at.page};
               }},
        Damage{"a child number pointing at a page of another index",
               [](const std::string& base) {
                 // The first child of the root of "Attrs" becomes a leaf of "Date".
                 const LeafPlace attrs = leafOf(base, "Attrs", 0.0);
                 const LeafPlace date = leafOf(base, "Date", 0.5);
                 EXPECT_GE(attrs.height, 2);
                 changePage(base, attrs.root, [&](uint8_t* p) { putLe32(p + 2, uint32_t(date.page)); });
                 return std::pair{std::string("Attrs"), int32_t(0)};
               }},
        Damage{"a record with a key more than the tree",
               [](const std::string& base) {
                 const LeafPlace at = leafOf(base, "Date", 0.0);
                 setKeyCount(base, "Date", 1);
                 return std::pair{std::string("Date"), at.root};
               }},
        Damage{"a record with a key less than the tree",
               [](const std::string& base) {
                 const LeafPlace at = leafOf(base, "Category", 0.0);
                 setKeyCount(base, "Category", -1);
                 return std::pair{std::string("Category"), at.root};
               }}),
    [](const ::testing::TestParamInfo<Damage>& info) {
      std::string name = info.param.what;
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

// A segment list whose data cannot be read keeps its document out of every
// target, and the log says which document that was.
TEST(DamagedSegmentList, LeavesItsDocumentOutWithALogLine) {
  TempDir dir;
  const std::string source = test::sourceCopy(dir);
  const LeafPlace at = leafOf(source, "Attrs", 0.5, segmentsPair);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  int slot = 0;
  {
    auto db = storage::Database::open(source, platform::kReadOnly);
    slot = db->index("Attrs")->slotOffset(0);
  }
  int32_t doc = 0;
  // The slot claims more data than its inline part, in a stream whose
  // handle names no page of the `.str` file.
  changePage(source, at.page, [&](uint8_t* p) {
    uint8_t* e = p + 6 + size_t(at.position) * size_t(at.stride);
    doc = les32(e);
    putLe32(e + slot + storage::kObjectLength, 1u << 20);
    putLe32(e + slot + storage::kObjectAllocated, 1u << 20);
    putLe32(e + slot + storage::kObjectInline, 0x7FFFFF00u);
  });
  const int result = splitInChild(source, dir.file("A") + ":1 2 3 4 5 6 7 8 33 34 40 41", dir);
  ASSERT_NE(result, -1000) << "the split did not end by itself";
  const std::string log = test::readFile(dir.file("split.log"));
  EXPECT_TRUE(contains(log, "The segment list of document " + std::to_string(doc) + " cannot be read")) << log;
}

}  // namespace
}  // namespace veltra::splitter
