/*
 * Tests checkRegistry, recordInRegistry and makeRegistry on registries held in strings. A check
 * follows the chain from the offset at byte 12 to the module's record, then reports the names and
 * compares the stamp. Recording overwrites that record where the new stamp fits; otherwise it
 * removes it and appends a new one, so records behind it move and the links to them must change.
 * The offsets follow from RegistrySpec: 24 bytes of header and 40 of default names put the first
 * record at 64, and a full record takes 37 bytes.
 */
#include "support/version/version_registry.h"

#include <gtest/gtest.h>

#include <functional>

#include "registry_builder.h"
#include "support/capture_file.h"

namespace veltra::support {
namespace {

using test::getAt;
using test::putAt;
using test::RegistryRecord;
using test::RegistrySpec;

constexpr char kNamesReport[] = "Distribute name - [ Veltra ].\nExecutable module name - [ vsetup ].\n\n";

// The registry is a function, so it is built inside the loop, under the trace that names the case.
struct CheckCase {
  const char* what;
  std::function<std::string()> registry;
  int result;
  const char* report;  // nullptr: not compared
};

// Changes one field of the single default record, so that a case differs from the accepted
// registry in that field alone.
std::string withRecord(std::function<void(RegistryRecord&)> change) {
  RegistrySpec s;
  change(s.records[0]);
  return s.build();
}

// The reports show how far a check came: without a matching record nothing is reported, while a
// differing date or time is refused only after both names are out. The last two cases cut the
// 37-byte record. Without its last 11 bytes the date ends as "Jan 31 200", with no NUL; without
// the last byte the time still has its 8 characters, yet it is refused because the NUL is gone.
TEST(VersionRegistryCheck, Cases) {
  const CheckCase cases[] = {
      {"the installer's stamp", [] { return RegistrySpec{}.build(); }, kVersionOk, kNamesReport},
      {"empty file", [] { return std::string(); }, kVersionMissing, ""},
      {"wrong signature", [] { RegistrySpec s; s.signature = "VVCF1999"; return s.build(); },
       kVersionBadSignature, ""},
      {"fewer bytes than a signature", [] { return std::string("VVCF"); }, kVersionBadSignature, ""},
      {"header cut short", [] { return RegistrySpec{}.build().substr(0, 20); }, kVersionBadSignature, ""},
      {"level below the module number", [] { RegistrySpec s; s.level = 20; return s.build(); },
       kVersionBadLevel, ""},
      {"no records", [] { RegistrySpec s; s.records.clear(); return s.build(); }, kVersionMissing, ""},
      {"another module only", [] { return withRecord([](RegistryRecord& r) { r.module = 22; }); },
       kVersionMissing, ""},
      {"another version only", [] { return withRecord([](RegistryRecord& r) { r.version = 2; }); },
       kVersionMissing, ""},
      {"not a stamp record", [] { return withRecord([](RegistryRecord& r) { r.kind = 12; }); },
       kVersionMissing, ""},
      {"date differs", [] { return withRecord([](RegistryRecord& r) { r.date = "Jan 30 2002"; }); },
       kVersionDateDiffers, kNamesReport},
      {"time one second later", [] { return withRecord([](RegistryRecord& r) { r.time = "12:27:07"; }); },
       kVersionTimeDiffers, kNamesReport},
      {"first group too small for the version",
       [] { RegistrySpec s; s.names[0].count = 0; return s.build(); }, kVersionMissing, ""},
      {"module's name missing from the names",
       [] { RegistrySpec s; s.names[1] = {5, {"a", "b", "c", "d", "e"}}; return s.build(); },
       kVersionNoName, "Distribute name - [ Veltra ]."},
      {"names section runs to the end of the file",
       [] { RegistrySpec s; s.level = 0x7fffffff; s.names[0].count = 0x7fffffff; return s.build(); },
       kVersionNoName, "Distribute name - [ Veltra ]."},
      {"stride 0: empty groups to the end of the file",
       [] { RegistrySpec s; s.stride = 0; return s.build(); }, kVersionNoName, ""},
      {"negative stride", [] { RegistrySpec s; s.stride = -1; return s.build(); }, kVersionMissing, ""},
      {"date without its NUL at the end of the file",
       [] { std::string r = RegistrySpec{}.build(); return r.substr(0, r.size() - 11); },
       kVersionDateDiffers, nullptr},
      {"time without its NUL at the end of the file",
       [] { std::string r = RegistrySpec{}.build(); return r.substr(0, r.size() - 1); },
       kVersionTimeDiffers, nullptr},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A capture for each case, so that one report cannot run into the next.
    test::CaptureFile out;
    ModuleStamp stamp = installerStamp();
    stamp.report = out.get();
    EXPECT_EQ(checkRegistry(c.registry(), stamp), c.result);
    if (c.report) {
      EXPECT_EQ(out.text(), c.report);
    }
  }
}

TEST(VersionRegistryCheck, LevelIsKeptInTheStamp) {
  RegistrySpec s;
  s.level = 20;
  ModuleStamp stamp = installerStamp();
  stamp.report = nullptr;
  EXPECT_EQ(checkRegistry(s.build(), stamp), kVersionBadLevel);
  // The level from the header reaches the stamp even though the check refuses it, so a caller can
  // tell which level was found.
  EXPECT_EQ(stamp.registryLevel, 20);
}

// Links read from the file are checked before use: a damaged chain ends the
// walk with -7 instead of looping or reading outside the data.
TEST(VersionRegistryCheck, DamagedChains) {
  // Module 22 lies at 64 and links to module 21 at 101; the file ends at 138. The damage below
  // therefore sits on the way to the wanted record, except in the cycle of two.
  RegistrySpec two;
  two.records = {RegistryRecord{}, RegistryRecord{}};
  two.records[0].module = 22;  // the walk must pass it
  const std::string good = two.build();
  const uint32_t first = getAt(good, 12);
  const uint32_t second = getAt(good, first);

  // A record needs 16 bytes for its fields: a link of 128 leaves only 10 before the end. The
  // offset 0xFFFFFFF0 plus 16 wraps to 0 in 32 bits, so a bounds check done in that width would
  // let it pass.
  struct Case {
    const char* what;
    size_t at;
    uint32_t link;
    int result;
  } cases[] = {
      {"link past the end of the file", first, uint32_t(good.size()), kVersionBadSignature},
      {"link whose record is cut off", first, uint32_t(good.size() - 10), kVersionBadSignature},
      {"link into the header", first, 8, kVersionBadSignature},
      {"link to itself", first, first, kVersionBadSignature},
      {"cycle of two", second, first, kVersionOk},  // found before the cycle matters
      {"first record offset past the end", 12, 0xFFFFFFF0u, kVersionBadSignature},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string r = good;
    putAt(r, c.at, c.link);
    ModuleStamp stamp = installerStamp();
    stamp.report = nullptr;
    EXPECT_EQ(checkRegistry(r, stamp), c.result);
  }
  // A cycle that never meets the module.
  std::string r = good;
  // Byte 4 of a record is its module. With 22 and 23 in the chain nothing matches, so the walk has
  // to notice the cycle by itself to come to an end.
  putAt(r, second + 4, 23);
  putAt(r, second, first);
  ModuleStamp stamp = installerStamp();
  stamp.report = nullptr;
  EXPECT_EQ(checkRegistry(r, stamp), kVersionBadSignature);
}

struct Walked {
  uint32_t offset;
  int32_t module;
  std::string date;
};

// The chain of a registry, in chain order (the registry must be sound).
std::vector<Walked> chainOf(const std::string& r) {
  std::vector<Walked> out;
  // A link of 0 ends the chain. The limit of 100 keeps a cycle left by a faulty recording from
  // hanging the test; the size check then fails instead.
  for (uint32_t link = getAt(r, 12); link != 0 && out.size() < 100; link = getAt(r, link))
    out.push_back({link, int32_t(getAt(r, link + 4)), std::string(r.c_str() + link + 16)});
  return out;
}

// With no report stream, these tests go by the result and the bytes of the registry.
ModuleStamp quietStamp() {
  ModuleStamp s = installerStamp();
  s.report = nullptr;
  return s;
}

TEST(VersionRegistryRecord, AppendsWhenMissing) {
  // With no records the new one must be entered in the header at byte 12; with one, in the link of
  // the last record.
  for (size_t records : {0, 1}) {
    SCOPED_TRACE(records);
    RegistrySpec s;
    s.records.assign(records, RegistryRecord{});
    if (records) s.records[0].module = 22;
    std::string r = s.build();
    const size_t before = r.size();
    ModuleStamp stamp = quietStamp();
    ASSERT_EQ(recordInRegistry(r, stamp), kVersionOk);
    EXPECT_EQ(r.size(), before + 37);
    auto chain = chainOf(r);
    ASSERT_EQ(chain.size(), records + 1);
    // The new record starts at the old end of the file: 64 with an empty chain, 101 after one
    // record.
    EXPECT_EQ(chain.back().offset, before);
    EXPECT_EQ(checkRegistry(r, stamp), kVersionOk);
  }
}

TEST(VersionRegistryRecord, TwiceLeavesOneRecordOverwrittenInPlace) {
  RegistrySpec s;
  // As long as the stamp's own time, so the old record offers exactly the 37 bytes needed.
  s.records[0].time = "11:11:11";
  std::string r = s.build();
  const size_t before = r.size();
  ModuleStamp stamp = quietStamp();
  ASSERT_EQ(recordInRegistry(r, stamp), kVersionOk);
  const std::string once = r;
  ASSERT_EQ(recordInRegistry(r, stamp), kVersionOk);
  EXPECT_EQ(r, once);
  EXPECT_EQ(r.size(), before);
  EXPECT_EQ(chainOf(r).size(), 1u);
  EXPECT_EQ(checkRegistry(r, stamp), kVersionOk);
}

// A record too short for the new stamp, with other records after it: it is
// removed, the rest moves down and the stamp is appended. The last record's
// link of 0 stays 0 while every other moved link follows its record.
TEST(VersionRegistryRecord, RemovesAShortRecordAndKeepsTheOthers) {
  // Laid out at 64, 84 and 121, in a file of 158 bytes. Removing the first 20 moves the others to
  // 64 and 101, and the stamp goes to 138, which makes 175 bytes.
  RegistrySpec s;
  RegistryRecord shortOne;
  shortOne.date = "X";
  shortOne.time = "Y";  // 20 bytes
  RegistryRecord a, b;
  a.module = 22;
  b.module = 23;
  s.records = {shortOne, a, b};
  std::string r = s.build();
  const size_t before = r.size();
  ModuleStamp stamp = quietStamp();
  ASSERT_EQ(recordInRegistry(r, stamp), kVersionOk);
  EXPECT_EQ(r.size(), before - 20 + 37);
  auto chain = chainOf(r);
  ASSERT_EQ(chain.size(), 3u);
  EXPECT_EQ(chain[0].module, 22);
  EXPECT_EQ(chain[1].module, 23);
  EXPECT_EQ(chain[2].module, 21);
  EXPECT_EQ(chain[2].offset, before - 20);
  // The appended record ends the chain; any other value here would send a walk on past the last
  // record.
  EXPECT_EQ(getAt(r, chain[2].offset), 0u);
  EXPECT_EQ(checkRegistry(r, stamp), kVersionOk);
}

// The record is last in the chain but not in the file: overwriting it with a
// longer stamp would clobber the record after it.
TEST(VersionRegistryRecord, LastInChainButNotInFile) {
  // The room for a stamp reaches up to the next record in the file, not in the chain. With 20
  // bytes the record is removed and appended, and the file grows from 121 to 138; with 17 bytes of
  // padding there are 37, and it is overwritten where it stands.
  for (size_t padding : {0, 17}) {
    SCOPED_TRACE(padding);
    RegistrySpec s;
    RegistryRecord mine, other;
    mine.date = "X";
    mine.time = "Y";
    mine.padding = padding;  // 20 or 37 bytes of room
    other.module = 22;
    s.records = {mine, other};
    std::string r = s.build({1, 0});  // chain: other -> mine
    const size_t before = r.size();
    ModuleStamp stamp = quietStamp();
    ASSERT_EQ(recordInRegistry(r, stamp), kVersionOk);
    auto chain = chainOf(r);
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(chain[0].module, 22);
    // The neighbour's text would be the first thing lost if the longer stamp were written over 20
    // bytes.
    EXPECT_EQ(chain[0].date, "Jan 31 2002");
    EXPECT_EQ(chain[1].module, 21);
    EXPECT_EQ(r.size(), padding ? before : before - 20 + 37);
    EXPECT_EQ(checkRegistry(r, stamp), kVersionOk);
  }
}

// Links that point back to records before the removed one keep their value.
TEST(VersionRegistryRecord, RemovalKeepsLinksToEarlierRecords) {
  RegistrySpec s;
  RegistryRecord p, mine, q;
  p.module = 22;
  mine.date = "X";
  mine.time = "Y";
  q.module = 23;
  // The records lie at 64, 101 and 121. Removing the middle one moves q to 101, so the header must
  // follow it while q's link to p stays 64. The link of p held 101 as well: left alone, it would
  // now lead back to q and close a cycle.
  s.records = {p, mine, q};
  std::string r = s.build({2, 0, 1});  // chain: q -> p -> mine
  const size_t before = r.size();
  const uint32_t qOffset = getAt(r, 12);
  ModuleStamp stamp = quietStamp();
  ASSERT_EQ(recordInRegistry(r, stamp), kVersionOk);
  auto chain = chainOf(r);
  ASSERT_EQ(chain.size(), 3u);
  EXPECT_EQ(chain[0].module, 23);
  EXPECT_EQ(chain[1].module, 22);
  EXPECT_EQ(chain[1].offset, qOffset - 20 - 37);  // p lies before the removed record
  EXPECT_EQ(chain[2].module, 21);
  EXPECT_EQ(chain[2].offset, before - 20);
  EXPECT_EQ(checkRegistry(r, stamp), kVersionOk);
}

// Nothing follows the record in the file, so the bytes behind it need no care: 84 bytes become 101
// and the chain keeps its one record.
TEST(VersionRegistryRecord, ShortLastRecordGrowsAtTheEnd) {
  RegistrySpec s;
  s.records[0].date = "X";
  s.records[0].time = "Y";
  std::string r = s.build();
  const size_t before = r.size();
  ModuleStamp stamp = quietStamp();
  ASSERT_EQ(recordInRegistry(r, stamp), kVersionOk);
  EXPECT_EQ(r.size(), before - 20 + 37);
  EXPECT_EQ(chainOf(r).size(), 1u);
  EXPECT_EQ(checkRegistry(r, stamp), kVersionOk);
}

TEST(VersionRegistryRecord, RefusesWhatItCannotTrust) {
  struct Case {
    const char* what;
    std::string registry;
    int result;
  };
  RegistrySpec low;
  low.level = 3;
  std::string cycle = RegistrySpec{}.build();
  // The record links to itself and is the module's own. A check may stop at such a match, but
  // recording refuses it, so the chain has to be verified beyond the record found.
  putAt(cycle, getAt(cycle, 12), getAt(cycle, 12));
  RegistrySpec overlapping;  // the second record starts inside the first
  overlapping.records[0].version = 0;  // the second's link: 0
  std::string overlap = overlapping.build();
  // The link leads from 64 to 72, where the first record keeps its version. That 0 reads as the
  // second record's link and ends the chain properly, leaving the overlap as the only fault.
  putAt(overlap, getAt(overlap, 12), getAt(overlap, 12) + 8);
  RegistrySpec badSig;
  badSig.signature = "XXXXXXXX";
  const Case cases[] = {
      {"empty", "", kVersionNoName},
      {"wrong signature", badSig.build(), kVersionBadSignature},
      {"level below the module number", low.build(), kVersionBadLevel},
      {"cycle", cycle, kVersionBadSignature},
      {"overlapping records", overlap, kVersionBadSignature},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string r = c.registry;
    ModuleStamp stamp = quietStamp();
    EXPECT_EQ(recordInRegistry(r, stamp), c.result);
    // A refusal must leave the bytes untouched, so the checks have to come before the first
    // change.
    EXPECT_EQ(r, c.registry);
  }
}

TEST(VersionRegistryFresh, AcceptsItsStampAndNamesTheModule) {
  std::string r;
  ModuleStamp stamp = installerStamp();
  ASSERT_EQ(makeRegistry(stamp, "vsetup", r), kVersionOk);
  test::CaptureFile out;
  stamp.report = out.get();
  EXPECT_EQ(checkRegistry(r, stamp), kVersionOk);
  // Compared before the checks below, which report into the same capture.
  EXPECT_EQ(out.text(), "\nExecutable module name - [ vsetup ].\n\n");
  // Another build of the same module is refused until it is recorded.
  ModuleStamp later = stamp;
  // The new time is as long as the old one, so recording it keeps the size.
  later.buildTime = "12:27:07";
  EXPECT_EQ(checkRegistry(r, later), kVersionTimeDiffers);
  const size_t size = r.size();
  ASSERT_EQ(recordInRegistry(r, later), kVersionOk);
  EXPECT_EQ(r.size(), size);
  EXPECT_EQ(checkRegistry(r, later), kVersionOk);

  ModuleStamp bad = stamp;
  // A negative version is refused before a registry is made from it.
  bad.moduleVersion = -1;
  EXPECT_EQ(makeRegistry(bad, "x", r), kVersionBadLevel);
}

}  // namespace
}  // namespace veltra::support
