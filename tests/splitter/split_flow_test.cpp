// The split end to end on generated bases: the main flow, its log and
// result, the finishing of targets ("*" and "?"), replaced bases, the CD
// text layout, and whole-set mode.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/file.h"
#include "splitter/split_fixture.h"
#include "splitter/split_oracle.h"
#include "storage/base/base_check.h"
#include "storage/base/database.h"
#include "storage/base/ready_state.h"
#include "storage/files/paged_file.h"
#include "support/bytes.h"

namespace veltra::splitter {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// ASSERT_EQ leaves only this helper, not the calling test: when the quick check fails the deep
// check is skipped, and the caller goes on with its own expectations.
void expectClean(storage::Database& db) {
  ASSERT_EQ(db.check(), 1) << db.lastCheck();
  const storage::BaseCheckReport report = storage::deepCheck(db);
  // A report can fail with an empty problem list, so the first problem is indexed only when there
  // is one.
  EXPECT_TRUE(report.ok()) << (report.problems.empty() ? "check code" : report.problems[0]);
}

TEST(SplitFlow, SeveralTargetsInOneRunWithLogAndResultFile) {
  const test::SourceBase& src = test::generatedSource();
  TempDir dir;
  const std::string a = dir.file("A"), b = dir.file("B");
  test::SplitRunResult r =
      test::split(src.path, a + ":1 2\n;comment\n" + b + ":3 40", dir, {"-e", "-r", dir.file("res")});
  ASSERT_EQ(r.result, 0) << r.out << r.log;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(test::readFile(dir.file("res")), "0\n");
  // rfind with position 0 can match only at the start, so this tests a prefix; the date that
  // follows is left unchecked.
  EXPECT_EQ(r.log.rfind("Veltra database splitter.\nStarted ", 0), 0u) << r.log;
  EXPECT_TRUE(contains(r.log, "Collecting target bases document lists...\tDone.\n"));
  EXPECT_TRUE(contains(r.log, "Processing index: Attrs...\tBuilding target .NDT files...\tDone,\tDone.\n"));
  EXPECT_TRUE(contains(r.log, "Processing index: \"Aux\"...\tDone.\n"));
  const size_t ma = r.log.find("Make base [" + a + "](key:");
  const size_t mb = r.log.find("Make base [" + b + "](key:");
  EXPECT_NE(ma, std::string::npos) << r.log;
  // Targets are logged in the order of their lines in the description.
  EXPECT_LT(ma, mb);
  EXPECT_TRUE(contains(r.log.substr(r.log.size() - 40), "Finished ")) << r.log;

  auto source = storage::Database::open(src.path, 0);
  // The segments repeat each line of the description in ascending order, because the oracle looks
  // them up by binary search.
  for (const auto& [path, segs] : {std::pair{a, std::vector<uint16_t>{1, 2}}, std::pair{b, std::vector<uint16_t>{3, 40}}}) {
    auto db = storage::Database::open(path, 0);
    expectClean(*db);
    test::TargetSpec spec;
    spec.path = path;
    spec.segments = segs;
    test::Oracle(*source, *db, spec).checkAll();
    // "Ready": the source's, with the split's bits; the stamp is the source's.
    const int32_t sourceReady = source->ready().value_or(-1);
    // Bit 0x080 marks a split base and 0x004 a main menu, which these targets do not have. A
    // source value of 0x007 must become 0x083. A source without the value counts as -1 and gives
    // -5, so a target that lacks the value, read as -1, cannot pass.
    EXPECT_EQ(db->ready().value_or(-1), (sourceReady | 0x080) & ~0x004);
    uint8_t s1[8] = {}, s2[8] = {};
    EXPECT_EQ(source->keyFile()->getValue("HSTS", s1, 8), 1);
    EXPECT_EQ(db->keyFile()->getValue("HSTS", s2, 8), 1);
    EXPECT_EQ(std::memcmp(s1, s2, 8), 0);
  }
}

TEST(SplitFlow, MenuAndPackingFinishATarget) {
  const test::SourceBase& src = test::generatedSource();
  TempDir dir;
  const std::string m = dir.file("M"), q = dir.file("Q");
  // M carries both marks and Q only "?", so a difference between the two targets comes from "*",
  // not from "?".
  test::SplitRunResult r = test::split(src.path, m + "*?:1 2 3 33\n" + q + "?:1", dir);
  ASSERT_EQ(r.result, 0) << r.out << r.log;
  EXPECT_TRUE(contains(r.log, "Add Menu... ")) << r.log;
  // Matching one long string also fixes the order: the .str is packed directly before the .key,
  // with no other log line between them.
  EXPECT_TRUE(contains(r.log, "Ok.\n\nPack " + m + ".str... Ok\nPack " + m + ".key... Ok")) << r.log;
  EXPECT_FALSE(contains(r.log, "Pack " + q)) << "a line without \"*\" is not packed";

  auto source = storage::Database::open(src.path, 0);
  auto db = storage::Database::open(m, 0);
  expectClean(*db);
  EXPECT_TRUE(db->keyFile()->isPacked());
  EXPECT_TRUE(db->streamFile()->isPacked());
  EXPECT_FALSE(db->textFile()->isPacked());
  // Both bits must be set. A missing value reads as 0 and fails, whereas the -1 used as default
  // elsewhere would have every bit set and pass.
  EXPECT_EQ(db->ready().value_or(0) & 0x084, 0x084);  // split and main menu
  test::TargetSpec spec;
  spec.path = m;
  spec.segments = {1, 2, 3, 33};
  // The built menu adds documents below 100000 that the source-derived expectation does not
  // contain. checkContent drops them before comparing, where checkAll would report them as extra
  // keys.
  test::Oracle(*source, *db, spec).checkContent();
  EXPECT_TRUE(db->documentExists(1)) << "the main menu";

  auto plain = storage::Database::open(q, 0);
  expectClean(*plain);
  EXPECT_FALSE(plain->keyFile()->isPacked());
  EXPECT_FALSE(plain->documentExists(1));
}

TEST(SplitFlow, ABaseAtTheTargetPathIsReplaced) {
  const test::SourceBase& src = test::generatedSource();
  TempDir dir;
  const std::string t = dir.file("T");
  // First a CD base with volume files, then a plain one over it.
  ASSERT_EQ(test::split(src.path, "{CD}" + t + ":1 2S 3T", dir).result, 0);
  // This makes sure there is a volume to remove; without it the checks for missing volumes below
  // would prove nothing.
  ASSERT_TRUE(fs::exists(t + ".nd0"));
  test::SplitRunResult r = test::split(src.path, t + ":4", dir);
  ASSERT_EQ(r.result, 0) << r.log;
  EXPECT_FALSE(fs::exists(t + ".nd0"));
  EXPECT_FALSE(fs::exists(t + ".nd1"));
  auto source = storage::Database::open(src.path, 0);
  auto db = storage::Database::open(t, 0);
  expectClean(*db);
  test::TargetSpec spec;
  spec.path = t;
  spec.segments = {4};
  // The full comparison also fails on a leftover .blb, since the oracle wants that file absent
  // when the target has no external objects.
  test::Oracle(*source, *db, spec).checkAll();

  // The base the caller names as replaced goes whatever its path, kept
  // under backup names for the caller; the object stays the caller's, its
  // files closed.
  const std::string other = dir.file("OTHER");
  ASSERT_EQ(test::split(src.path, other + ":5", dir).result, 0);
  // The old base is held open during the split, so the run has to close its files itself before
  // they can be renamed.
  auto old = storage::Database::open(other, 0);
  SplitRequest request;
  request.replaced = old.get();
  // A replaced base changes the success code: kSplitOkWithBackups instead of 0 tells the caller
  // that backup files are left to deal with.
  ASSERT_EQ(test::split(src.path, dir.file("NEW") + ":5", dir, {}, nullptr, request).result, kSplitOkWithBackups);
  EXPECT_FALSE(old->keyFile()->isOpen());
  for (const char* ext : {"ndt", "key", "str"}) {
    EXPECT_FALSE(fs::exists(other + "." + ext));
    // A backup name has "!" in place of the dot, so OTHER.key becomes OTHER!key.
    EXPECT_TRUE(fs::exists(other + "!" + ext));
  }
}

// The class segment of a document for a line: the smallest shared one.
int classOf(const std::vector<uint16_t>& line, const test::Bytes& segs) {
  // The line must be ascending, because the first hit is returned as the smallest; the order
  // inside segs does not matter. For line {1, 2, 3, 4, 5} and a document in segments 4 and 2 the
  // result is 2. With no shared segment it is 0, which the caller takes as "not in this target".
  for (uint16_t s : line)
    for (size_t i = 0; i + 1 < segs.size(); i += 2)
      if (le16(segs.data() + i) == s) return s;
  return 0;
}

TEST(SplitFlow, CdTargetLaysItsTextsOutInThreeSubFiles) {
  const test::SourceBase& src = test::generatedSource();
  TempDir dir;
  const std::string t = dir.file("CD");
  ASSERT_EQ(test::split(src.path, "{CD}" + t + ":1 2S 3 4S 5T", dir).result, 0);
  // Pages of the primary, "S" and "T" texts, from the source.
  auto source = storage::Database::open(src.path, 0);
  // Two passes over "Attrs": the first takes each document's class from attribute 15, its
  // segments, and the second adds up the pages of attribute 13, its text runs. That way it does
  // not matter which of the two attributes comes first.
  std::map<int32_t, int> cls;
  int64_t pages[3] = {};
  for (const test::OracleEntry& e : test::readEntries(*source, "Attrs")) {
    const int32_t doc = les32(e.key.data());
    if (doc < 100000) continue;
    if (les16(e.key.data() + 4) == 15) cls[doc] = classOf({1, 2, 3, 4, 5}, e.slots[0]);
  }
  for (const test::OracleEntry& e : test::readEntries(*source, "Attrs")) {
    const int32_t doc = les32(e.key.data());
    if (doc < 100000 || les16(e.key.data() + 4) != 13 || !cls.count(doc) || cls[doc] == 0) continue;
    int64_t n = 0;
    // A run is 6 bytes, a 4-byte first page and a 2-byte page count, so offset 4 picks the count.
    // Runs of 3 and 5 pages add 8.
    for (size_t i = 0; i + 6 <= e.slots[0].size(); i += 6) n += les16(e.slots[0].data() + i + 4);
    const int c = cls[doc];
    // Segments 2 and 4 are marked "S" and 5 is marked "T"; 1 and 3 have no mark. A document in
    // segments 3 and 5 has class 3, so its whole text counts as primary.
    pages[(c == 2 || c == 4) ? 1 : c == 5 ? 2 : 0] += n;
  }
  // Both volumes need at least one page, or the ranges and sizes below would say nothing about the
  // layout.
  ASSERT_GT(pages[1], 0);
  ASSERT_GT(pages[2], 0);
  // Primary texts from page 1 in the main file, "S" texts in volume 1,
  // "T" texts in volume 2, and the table that maps them.
  auto db = storage::Database::open(t, 0);
  expectClean(*db);
  std::span<const uint8_t> h = db->textFile()->header();
  // Page numbers run on through all three files. With 10 primary, 4 "S" and 3 "T" pages, the four
  // fields from offset 106 hold 11, 14, 15 and 17: volume 1 has pages 11 to 14 and volume 2 has 15
  // to 17.
  EXPECT_EQ(les32(h.data() + 102), 2);
  EXPECT_EQ(les32(h.data() + 106), pages[0] + 1);
  EXPECT_EQ(les32(h.data() + 110), pages[0] + pages[1]);
  EXPECT_EQ(les32(h.data() + 114), pages[0] + pages[1] + 1);
  EXPECT_EQ(les32(h.data() + 118), pages[0] + pages[1] + pages[2]);
  // Texts start at page 1, so the main file is one page longer than its texts; the volumes have no
  // such extra page. The same 10, 4 and 3 pages give 5632, 2048 and 1536 bytes.
  EXPECT_EQ(fs::file_size(t + ".ndt"), uintmax_t(pages[0] + 1) * 512);
  EXPECT_EQ(fs::file_size(t + ".nd0"), uintmax_t(pages[1]) * 512);
  EXPECT_EQ(fs::file_size(t + ".nd1"), uintmax_t(pages[2]) * 512);
  test::TargetSpec spec;
  spec.path = t;
  spec.segments = {1, 2, 3, 4, 5};
  test::Oracle(*source, *db, spec).checkAll();
}

TEST(SplitFlow, SizeLimitedTargetIsWrittenInVolumes) {
  const test::SourceBase& src = test::generatedSource(1500, 20, 0);
  TempDir dir;
  const std::string t = dir.file("S");
  test::SplitRunResult r = test::split(src.path, "{1024}" + t + "*?:1 2 3 4 5 6 7 8", dir);
  ASSERT_EQ(r.result, 0) << r.log;
  // The base must be large enough to pass the limit, otherwise the size checks below would hold
  // without any splitting.
  EXPECT_TRUE(fs::exists(t + ".nd0"));
  for (const char* ext : {".ndt", ".nd0", ".key", ".ke0", ".str", ".st0"})
    if (fs::exists(t + ext)) {
      // The limit in braces counts units of 1024 bytes, so {1024} allows 1048576 bytes for each
      // file, first volumes included.
      EXPECT_LE(fs::file_size(t + ext), 1024u * 1024u) << ext;
    }
  // A file split over volumes is not packed (a packed file is one file).
  for (const char* ext : {".str", ".key"}) {
    const std::string volume1 = t + (std::string(ext) == ".str" ? ".st0" : ".ke0");
    // The two sides must agree either way: "Skipped" is logged exactly when a first volume exists.
    // The test therefore does not depend on whether the .key or .str outgrew the limit.
    EXPECT_EQ(contains(r.log, "Pack " + t + ext + "... Skipped"), fs::exists(volume1)) << r.log;
  }
  auto source = storage::Database::open(src.path, 0);
  auto db = storage::Database::open(t, 0);
  expectClean(*db);
  test::TargetSpec spec;
  spec.path = t;
  spec.segments = {1, 2, 3, 4, 5, 6, 7, 8};
  test::Oracle(*source, *db, spec).checkContent();
}

// A copy of the generated base with its .key and .str packed.
std::string packedCopy(const TempDir& dir) {
  const test::SourceBase& src = test::generatedSource();
  const std::string to = dir.file("P/SRC");
  fs::create_directories(dir.file("P"));
  for (const char* ext : {".ndt", ".key", ".str", ".blb"})
    if (fs::exists(src.path + ext)) fs::copy_file(src.path + ext, to + ext);
  for (const char* ext : {".key", ".str"}) {
    // Each file is closed before the copy is opened as a base. The checks are EXPECT because gtest
    // allows ASSERT only in functions that return void; after a failure the path is still
    // returned.
    storage::PagedFile f(to + ext, platform::kReadWrite);
    EXPECT_EQ(f.pack(f.pageCount()), 0);
    EXPECT_EQ(f.close(), 0);
  }
  return to;
}

TEST(SplitFlow, WholeSetModeCopiesTheBasePackedOrUnpacked) {
  TempDir dir;
  const std::string source = packedCopy(dir);
  // Both answers run against the same packed source: 1 must leave the copy packed, 0 must unpack
  // it.
  for (int answer : {1, 0}) {
    SCOPED_TRACE(answer);
    test::RecordingSink sink;
    sink.answer = answer;
    SplitRequest whole;
    whole.wholeSet = true;
    const std::string t = dir.file("W" + std::to_string(answer));
    // The line names only segment 1, yet the comparison below wants all pages of the source: in
    // this mode the segments do not filter.
    test::SplitRunResult r = test::split(source, t + "*:1", dir, {}, &sink, whole);
    // A whole-set run that succeeds returns 55, not 0.
    EXPECT_EQ(r.result, 55) << r.log;
    ASSERT_EQ(sink.questions.size(), 1u);
    auto db = storage::Database::open(t, 0);
    expectClean(*db);
    EXPECT_EQ(db->keyFile()->isPacked(), answer != 0);
    EXPECT_EQ(db->keyFile()->magic(), -1968);
    EXPECT_EQ(test::readFile(t + ".blb"), test::readFile(source + ".blb"));
    // Every page as the source has it.
    auto src = storage::Database::open(source, 0);
    for (auto [a, b] : {std::pair{src->keyFile(), db->keyFile()}, std::pair{src->streamFile(), db->streamFile()},
                        std::pair{src->textFile(), db->textFile()}}) {
      // Equal counts are asserted first, so the loop never asks the copy for a page it does not
      // have.
      ASSERT_EQ(a->pageCount(), b->pageCount());
      std::vector<uint8_t> pa(size_t(a->pageSize())), pb(size_t(b->pageSize()));
      for (int32_t p = 1; p <= a->pageCount(); ++p) {
        // Pages are compared as readPage delivers them, so a packed source and an unpacked copy
        // must match although their files on disk differ. A negative result is a failed read.
        ASSERT_GE(a->readPage(p, pa.data()), 0);
        ASSERT_GE(b->readPage(p, pb.data()), 0);
        ASSERT_EQ(pa, pb) << a->path() << " page " << p;
      }
    }
  }
  // With "?" the set is copied as it is, without a question.
  test::RecordingSink sink;
  SplitRequest whole;
  whole.wholeSet = true;
  EXPECT_EQ(test::split(source, dir.file("WQ") + "*?:1", dir, {}, &sink, whole).result, 55);
  EXPECT_TRUE(sink.questions.empty());
}

TEST(SplitFlow, ConsoleRunOpensTheSourceByItsName) {
  const test::SourceBase& src = test::generatedSource();
  TempDir dir;
  const std::string t = dir.file("C");
  // The source is given only as a path among the arguments, so the run has to open it itself. The
  // log goes to the file named by -l, which is why the failure message reads it from there.
  test::SplitRunResult r = test::runEntry({"-e", "-l", dir.file("log"), src.path, t + ":2"}, nullptr);
  ASSERT_EQ(r.result, 0) << test::readFile(dir.file("log"));
  auto db = storage::Database::open(t, 0);
  expectClean(*db);
}

}  // namespace
}  // namespace veltra::splitter
