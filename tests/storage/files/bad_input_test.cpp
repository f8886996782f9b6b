// Damaged and hostile base files: each must leave the file closed (or make
// the read fail), never crash, hang or read outside a buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "platform/file.h"
#include "storage/files/cached_paged_file.h"
#include "storage/files/file_fixtures.h"
#include "storage/files/paged_file.h"
#include "support/bytes.h"
#include "support/temp_dir.h"

namespace veltra::storage {
namespace {

using test::readFileBytes;
using test::TempDir;
using test::writeFileBytes;

// Builds sound paged files of 512-byte pages, spoils chosen bytes and opens the result through the
// real classes. plainFile makes unpacked files and packedFile packed ones; the table-driven tests
// run one damage function per case on fresh bytes. A refusal shows as isOpen() being false and
// readPage returning a negative number. Some odd headers must still open, so checks that are too
// strict fail here as well. Other tests go past opening, to named values and single packed items.
constexpr int kPs = 512;

// A valid 512-byte-page file of four pages, then `damage` applied to its bytes.
std::vector<uint8_t> plainFile(const std::function<void(std::vector<uint8_t>&)>& damage) {
  // The header takes the first 512 bytes, so page p starts at byte p * 512 and the undamaged file
  // is 5 * 512 = 2560 bytes long.
  std::vector<uint8_t> bytes = test::freshHeader(kPs);
  putLe32(&bytes[kHeaderPageCount], 4);
  for (int p = 1; p <= 4; ++p) {
    auto page = test::sortedEntriesPage(kPs, uint32_t(p));
    bytes.insert(bytes.end(), page.begin(), page.end());
  }
  damage(bytes);
  return bytes;
}

struct HeaderCase {
  const char* what;
  std::function<void(std::vector<uint8_t>&)> damage;
};

TEST(BadInputTest, DamagedHeadersLeaveTheFileClosed) {
  // Indexes are byte offsets in the header page. Volume word 19 is refused because 19 entries of 8
  // bytes from 106 would end at 258, past 256 where the named values begin. Length byte 0x90 would
  // be 144 if read as unsigned and end at 400, inside the page, so the refusal depends on reading
  // it as signed, -112. Length 1 covers just the length byte itself and leaves no room for a name.
  const HeaderCase cases[] = {
      {"page size 0", [](auto& b) { putLe16(&b[80], 0); }},
      {"page size 100", [](auto& b) { putLe16(&b[80], 100); }},
      {"page size 511", [](auto& b) { putLe16(&b[80], 511); }},
      {"page size 768, not a power of two", [](auto& b) { putLe16(&b[80], 768); }},
      {"page size 65535", [](auto& b) { putLe16(&b[80], 65535); }},
      {"page size beyond the file", [](auto& b) { putLe16(&b[80], 32768); }},
      {"value offset at the page end", [](auto& b) { putLe16(&b[82], kPs); }},
      {"value offset past the page", [](auto& b) { putLe16(&b[82], 40000); }},
      {"value offset inside the fixed fields", [](auto& b) { putLe16(&b[82], 90); }},
      {"record crossing the page end", [](auto& b) { putLe16(&b[82], 470), b[470] = 60, b[471] = 'A', b[472] = 0; }},
      {"negative record length", [](auto& b) { b[256] = 0x90; b[257] = 'A'; }},
      {"record length 1", [](auto& b) { b[256] = 1; }},
      {"record name without its NUL", [](auto& b) { b[256] = 5; std::memcpy(&b[257], "abcd", 4); b[261] = 3; }},
      {"volume word 19", [](auto& b) { putLe32(&b[102], 19); }},
      {"volume word 63", [](auto& b) { putLe32(&b[102], 63); }},
      {"negative volume word", [](auto& b) { putLe32(&b[102], uint32_t(-5)); }},
      {"overlapping volume entries",
       [](auto& b) {
         putLe32(&b[102], 2);
         putLe32(&b[106], 5), putLe32(&b[110], 10), putLe32(&b[114], 8), putLe32(&b[118], 12);
       }},
      {"volume entry ending before it starts",
       [](auto& b) { putLe32(&b[102], 1), putLe32(&b[106], 9), putLe32(&b[110], 3); }},
      {"negative volume entry", [](auto& b) { putLe32(&b[102], 1), putLe32(&b[106], uint32_t(-7)), putLe32(&b[110], 3); }},
      {"negative page count", [](auto& b) { putLe32(&b[84], uint32_t(-1)); }},
      {"free-list head beyond the page count", [](auto& b) { putLe32(&b[88], 5), putLe32(&b[92], 5); }},
      {"free-list head without a tail", [](auto& b) { putLe32(&b[88], 2); }},
      {"header cut short", [](auto& b) { b.resize(300); }},
      {"only the first bytes", [](auto& b) { b.resize(40); }},
  };
  TempDir dir;
  for (const HeaderCase& c : cases) {
    const std::string path = dir.file("bad.key");
    writeFileBytes(path, plainFile(c.damage));
    PagedFile plain(path, platform::kReadOnly);
    EXPECT_FALSE(plain.isOpen()) << c.what;
    EXPECT_FALSE(plain.isValid()) << c.what;
    CachedPagedFile cached(path, platform::kReadOnly, 10, 4);
    EXPECT_FALSE(cached.isOpen()) << c.what;
    uint8_t page[kPs];
    EXPECT_LT(cached.readPage(1, page), 0) << c.what;
  }
}

TEST(BadInputTest, UnusualButSoundHeadersOpen) {
  // Several cases sit on the good side of a limit tested above: offset 106 is just behind the
  // fixed fields, and 18 volume entries end at 106 + 18 * 8 = 250.
  const HeaderCase cases[] = {
      {"values right behind the fixed fields", [](auto& b) { putLe16(&b[82], 106); }},
      {"list filling the page to its last byte",
       [](auto& b) {
         // A walk over the records has to compare its position with the page size before it reads
         // the next length byte, which would be at 512, in page 1.
         putLe16(&b[82], 400);
         b[400] = 112, b[401] = 'A', b[402] = 0;  // ends exactly at 512, no terminator
       }},
      {"18 volume entries", [](auto& b) { putLe32(&b[102], 18); for (int k = 0; k < 18; ++k) putLe32(&b[106 + 8 * k], 1000 + 10 * k), putLe32(&b[110 + 8 * k], 1005 + 10 * k); }},
      {"fixed-size volumes of 64 pages", [](auto& b) { putLe32(&b[102], 64); }},
      {"page count beyond the file (pages allocated, not written)", [](auto& b) { putLe32(&b[84], 1000); }},
      {"invalid magic (a copy in progress)", [](auto& b) { putLe32(&b[0], uint32_t(kMagicCopying)); }},
  };
  TempDir dir;
  for (const HeaderCase& c : cases) {
    const std::string path = dir.file("ok.key");
    writeFileBytes(path, plainFile(c.damage));
    PagedFile f(path, platform::kReadOnly);
    EXPECT_TRUE(f.isOpen()) << c.what;
    std::vector<uint8_t> page(kPs);
    EXPECT_EQ(f.readPage(2, page.data()), 0) << c.what;
    EXPECT_EQ(page, test::sortedEntriesPage(kPs, 2)) << c.what;
    // This also holds for the case with page count 1000, because the file's bytes end with page 4.
    EXPECT_LT(f.readPage(5, page.data()), 0) << c.what;  // beyond the end of the file
  }
}

TEST(BadInputTest, NamedValueWalksStayInsideThePage) {
  TempDir dir;
  const std::string path = dir.file("v.key");
  writeFileBytes(path, plainFile([](auto& b) {
    // The record is 1 length byte, 6 name bytes with the NUL and 5 value bytes, filling 500 to
    // 511; the value starts at 507.
    putLe16(&b[82], 500);
    b[500] = 12, std::memcpy(&b[501], "Ready\0", 6);  // 5 value bytes up to 512
  }));
  PagedFile f(path, platform::kReadWrite);
  ASSERT_TRUE(f.isOpen());
  uint8_t out[16];
  EXPECT_EQ(f.getValue("Ready", out, 16), 1);
  EXPECT_EQ(f.getValue("Other", out, 16), 0);
  // No room for anything more.
  EXPECT_EQ(f.setValue("X", "1", 1), 0);
  // Removing the record frees 12 bytes and X needs 1 + 2 + 1 = 4, so the setValue call that just
  // returned 0 now succeeds.
  EXPECT_EQ(f.removeValue("Ready"), 1);
  EXPECT_EQ(f.setValue("X", "1", 1), 1);
}

// A packed file of `n` 512-byte pages (mixed contents) and its table offset.
struct Packed {
  std::vector<uint8_t> bytes;
  size_t tableOffset = 0;
  int n = 0;
};

// Packs through PagedFile itself, so the damage starts from what the class really writes. Every
// third page is random and does not shrink, which gives the file both kinds of item. The checks
// are EXPECT because ASSERT cannot be used in a function that returns a value.
Packed packedFile(TempDir& dir, int n) {
  const std::string path = dir.file("src.str");
  {
    PagedFile f(path, platform::kReadWrite);
    EXPECT_EQ(f.create(kPs), 0);
    EXPECT_EQ(f.allocPages(n), 1);
    for (int p = 1; p <= n; ++p) {
      auto page = p % 3 == 0 ? test::randomPage(kPs, uint32_t(p)) : test::sortedEntriesPage(kPs, uint32_t(p));
      EXPECT_EQ(f.writePage(p, page.data()), 0);
    }
    EXPECT_EQ(f.pack(n), 0);
    EXPECT_EQ(f.close(), 0);
  }
  Packed out;
  out.bytes = readFileBytes(path);
  out.n = n;
  // The table ends the file with n + 1 four-byte offsets: the start of each item, then the end of
  // the last. Twelve pages give 13 * 4 = 52 bytes.
  out.tableOffset = out.bytes.size() - 4 * size_t(n + 1);
  return out;
}

TEST(BadInputTest, DamagedPackedFilesAreRefused) {
  TempDir dir;
  const Packed good = packedFile(dir, 12);
  ASSERT_EQ(les32(&good.bytes[good.tableOffset]), kPs);
  // Item p lies between entries p - 1 and p. Setting entry 1 to 1025, for example, makes item 1
  // 1025 - 512 = 513 bytes long, one more than a page.
  auto entry = [&](std::vector<uint8_t>& b, int i) -> uint8_t* { return &b[good.tableOffset + 4 * size_t(i)]; };
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
  } cases[] = {
      {"first offset not the page size", [&](auto& b) { putLe32(entry(b, 0), kPs + 1); }},
      {"offsets going backwards", [&](auto& b) { putLe32(entry(b, 3), uint32_t(les32(entry(b, 2)) - 5)); }},
      {"item of length 0", [&](auto& b) { putLe32(entry(b, 3), uint32_t(les32(entry(b, 2)))); }},
      {"item longer than a page", [&](auto& b) { putLe32(entry(b, 1), kPs + kPs + 1); }},
      {"last offset past the table", [&](auto& b) { putLe32(entry(b, 12), uint32_t(les32(entry(b, 12)) + 4)); }},
      {"last offset far past the end", [&](auto& b) { putLe32(entry(b, 12), 0x7FFFFFF0u); }},
      {"negative offset", [&](auto& b) { putLe32(entry(b, 5), 0x80000000u); }},
      {"file cut by one byte", [&](auto& b) { b.pop_back(); }},
      {"bytes behind the table", [&](auto& b) { b.push_back(0); b.push_back(0); b.push_back(0); b.push_back(0); }},
      {"page count raised", [&](auto& b) { putLe32(&b[84], 13); }},
      {"page count lowered", [&](auto& b) { putLe32(&b[84], 11); }},
      {"page count huge", [&](auto& b) { putLe32(&b[84], 0x40000000); }},
      {"page count at the maximum", [&](auto& b) { putLe32(&b[84], 0x7FFFFFFF); }},
      {"explicit volume table", [&](auto& b) { putLe32(&b[102], 1), putLe32(&b[106], 100), putLe32(&b[110], 200); }},
      {"only the header", [&](auto& b) { b.resize(kPs); }},
  };
  // A wrong page count gives a wrong table size: 13 pages would need 56 bytes instead of 52. The
  // huge counts aim at the arithmetic, since 4 * (0x40000000 + 1) wraps to 4 in 32 bits and
  // 0x7FFFFFFF + 1 does not fit an int.
  for (const auto& c : cases) {
    auto bytes = good.bytes;
    c.damage(bytes);
    const std::string path = dir.file("bad.str");
    writeFileBytes(path, bytes);
    PagedFile f(path, platform::kReadOnly);
    EXPECT_FALSE(f.isOpen()) << c.what;
    uint8_t page[kPs];
    EXPECT_LT(f.readPage(1, page), 0) << c.what;
  }
}

TEST(BadInputTest, PackedFileSplitIntoVolumesIsRefused) {
  TempDir dir;
  // The 13 random pages among the 40 alone take 13 * 512 = 6656 bytes, more than a volume of 8 *
  // 512 = 4096.
  const Packed good = packedFile(dir, 40);
  const std::string path = dir.file("p.str");
  writeFileBytes(path, good.bytes);
  PagedFile whole(path, platform::kReadOnly);
  EXPECT_TRUE(whole.isOpen());
  // With volumes of eight pages the packed body would need a second volume.
  PagedFile split(path, platform::kReadOnly, 8 * kPs);
  EXPECT_FALSE(split.isOpen());
}

TEST(BadInputTest, DamagedPackedItemFailsItsReadOnly) {
  TempDir dir;
  const Packed good = packedFile(dir, 12);
  auto bytes = good.bytes;
  const size_t t = good.tableOffset;
  // Item 2 is compressed (page 2 holds sorted entries): spoil its middle.
  const int32_t start = les32(&bytes[t + 4]), end = les32(&bytes[t + 8]);
  ASSERT_LT(end - start, kPs);
  // The item's length and the offset table stay as they were, so the checks at opening still pass
  // and the damage shows only when the item is decoded.
  for (int32_t i = start + 3; i < end - 4; ++i) bytes[size_t(i)] ^= 0x5A;
  const std::string path = dir.file("d.str");
  writeFileBytes(path, bytes);
  PagedFile f(path, platform::kReadOnly);
  ASSERT_TRUE(f.isOpen());
  std::vector<uint8_t> page(kPs);
  EXPECT_LT(f.readPage(2, page.data()), 0);
  // One failed read must not disturb the others: the neighbours, one compressed and one random,
  // still come back whole.
  EXPECT_EQ(f.readPage(1, page.data()), 0);
  EXPECT_EQ(page, test::sortedEntriesPage(kPs, 1));
  EXPECT_EQ(f.readPage(3, page.data()), 0);
  EXPECT_EQ(page, test::randomPage(kPs, 3));
  EXPECT_LT(f.readPage(13, page.data()), 0);
  EXPECT_LT(f.readPage(0, page.data()), 0);
}

}  // namespace
}  // namespace veltra::storage
