/*
 * Builds registers as byte strings, writes them to a file, runs one reader or writer on it and
 * compares the result code and, for writers, the whole file. A register is a 512-byte header, at
 * most one set record that begins with a marker, and then base records of 28 bytes. The helpers
 * use the real encoders, so the byte layout itself is checked separately, field by field, in the
 * tests of the two record makers. Each table case writes its file anew and does not depend on the
 * case before it.
 */
#include "wizard/base_register.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/bytes.h"
#include "support/file_bytes.h"
#include "support/temp_dir.h"

namespace veltra::wizard {
namespace {

// Filled with a byte other than zero, so a writer that cleared or moved part of the header would
// show in the comparison of whole files.
std::string header() { return std::string(512, '\xEE'); }

std::string setRecord(const std::string& name, std::vector<int> ids, uint16_t kind = 3) {
  const auto bytes = encodeInstalledSet(makeInstalledSet(name, kind, ids));
  return std::string(bytes.begin(), bytes.end());
}

// A set record whose m is given, filled out to its size.
std::string rawSetRecord(uint16_t m) {
  // At least 4 bytes, because the marker and m are written below even when the computed size is
  // smaller than that.
  std::string r(installedSetSize(m) < 4 ? 4 : installedSetSize(m), '\0');
  putLe16(reinterpret_cast<uint8_t*>(r.data()), kInstalledSetMarker);
  putLe16(reinterpret_cast<uint8_t*>(r.data()) + 2, m);
  return r;
}

// The fixed sizes and the value 77 are the ones the tests expect back. Only ndt varies, which lets
// a replaced record be told from the old one.
std::string baseRecord(const std::string& name, int32_t ndt = 100, uint16_t kind = 3) {
  InstalledBaseRecord r;
  r.name = name;
  r.strSize = 10;
  r.keySize = 20;
  r.ndtSize = ndt;
  r.kind = kind;
  r.primaryValue = 77;
  const auto bytes = encodeBaseRecord(r);
  return std::string(bytes.begin(), bytes.end());
}

class BaseRegister : public ::testing::Test {
 protected:
  std::string path() const { return dir_.file("bases.org"); }
  void put(const std::string& bytes) const { test::writeFile(path(), bytes); }
  std::string get() const { return test::readFile(path()); }
  test::TempDir dir_;
};

// Up to 20 blocks are listed one by one; from 21 on a single "0" stands in their place. The cases
// 20 and 21 lie on both sides of that limit.
TEST(InstalledSet, RecordFromChosenBlocks) {
  struct Case {
    size_t ids;
    std::vector<std::string> entries;
  } cases[] = {
      {0, {}},
      {3, {"1", "2", "3"}},
      {20, {}},  // filled below
      {21, {"0"}},
      {112, {"0"}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.ids);
    std::vector<int> ids;
    for (size_t i = 1; i <= c.ids; ++i) ids.push_back(int(i));
    if (c.ids == 20)
      for (int id : ids) c.entries.push_back(std::to_string(id));
    InstalledSetRecord r = makeInstalledSet("LAWBASE12", 5, ids);
    EXPECT_EQ(r.name, "LAWBASE1");
    EXPECT_EQ(r.segments, c.entries);
    const std::vector<uint8_t> b = encodeInstalledSet(r);
    // The record has room for twice its entries, 9 bytes each. Three blocks give m = 6 and 17 + 54
    // = 71 bytes, of which the last 27 stay zero.
    const size_t m = 2 * c.entries.size();
    ASSERT_EQ(b.size(), 17 + 9 * m);
    EXPECT_EQ(le16(b.data()), 0x1234);
    EXPECT_EQ(le16(b.data() + 2), m);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data() + 4), 9), std::string("LAWBASE1\0", 9));
    EXPECT_EQ(le16(b.data() + 13), 5);
    EXPECT_EQ(le16(b.data() + 15), 1);
    for (size_t i = 0; i < c.entries.size(); ++i)
      EXPECT_STREQ(reinterpret_cast<const char*>(b.data() + 17 + 9 * i), c.entries[i].c_str());
    for (size_t i = 17 + 9 * c.entries.size(); i < b.size(); ++i) EXPECT_EQ(b[i], 0) << i;
    InstalledSetRecord back;
    // Reading back gives only the entries that were filled, not the empty second half.
    ASSERT_TRUE(decodeInstalledSet(b.data(), b.size(), back));
    EXPECT_EQ(back.segments, c.entries);
  }
}

// The search passes over a leading set record and compares names without regard to case, after
// dropping folder and extension and cutting to 8 characters. A file of just 512 bytes is too
// short, while one byte more is merely a register without the name.
TEST_F(BaseRegister, FindBaseRecord) {
  struct Case {
    const char* what;
    std::string file;
    const char* name;
    int result;
  } cases[] = {
      {"short file", std::string(100, 'x'), "PRIMARY", kRegisterTooShort},
      {"header only: empty", header(), "PRIMARY", kRegisterTooShort},
      {"one byte more", header() + "x", "PRIMARY", kRegisterNotFound},
      {"PRIMARY", header() + baseRecord("PRIMARY"), "PRIMARY", kRegisterFound},
      {"after a set record", header() + setRecord("LAW", {1, 2}) + baseRecord("LAW") + baseRecord("PRIMARY"),
       "primary", kRegisterFound},
      {"by path", header() + baseRecord("PRIMARY") + baseRecord("Law"), "..\\DATA\\LAW.NDT", kRegisterFound},
      {"first 8 characters", header() + baseRecord("LAWBASE1"), "lawbase1x", kRegisterFound},
      {"a prefix is not the name", header() + baseRecord("PRIMARY"), "PRIM", kRegisterNotFound},
      {"set record past the end", header() + rawSetRecord(112).substr(0, 100) , "PRIMARY", kRegisterTooShort},
      {"partial record at the end", header() + baseRecord("LAW") + baseRecord("PRIMARY").substr(0, 27),
       "PRIMARY", kRegisterNotFound},
      {"marker without its count", header() + "\x34\x12", "PRIMARY", kRegisterTooShort},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    put(c.file);
    InstalledBaseRecord r;
    EXPECT_EQ(findBaseRecord(path(), c.name, r), c.result);
    if (c.result == kRegisterFound) {
      EXPECT_EQ(r.ndtSize, 100);
      EXPECT_EQ(r.primaryValue, 77);
    }
  }
  std::filesystem::remove(path());
  InstalledBaseRecord r;
  // A missing file has its own result and is not reported as a short one.
  EXPECT_EQ(findBaseRecord(path(), "PRIMARY", r), kRegisterCannotOpen);
}

// Success is the size of the record in bytes: two blocks give m = 4 and 17 + 36 = 53. The limit
// lies between m = 111 with 1016 bytes and m = 112 with 1025. For m = 7281 the sum is 65546, which
// leaves 10 in 16 bits, less than the fixed part of 17.
TEST_F(BaseRegister, ReadInstalledSet) {
  struct Case {
    const char* what;
    std::string file;
    int result;
  } cases[] = {
      {"header only", header(), kRegisterTooShort},
      {"no marker", header() + baseRecord("PRIMARY"), kRegisterNoRecord},
      {"a record", header() + setRecord("LAW", {4, 7}) + baseRecord("PRIMARY"), 17 + 9 * 4},
      {"largest that fits the buffer", header() + rawSetRecord(111), 17 + 9 * 111},
      {"too long for the buffer", header() + rawSetRecord(112) + baseRecord("PRIMARY"), kRegisterNoRecord},
      {"runs past the end", header() + rawSetRecord(10).substr(0, 50), kRegisterTooShort},
      {"size wraps below 17", header() + rawSetRecord(7281) + baseRecord("PRIMARY"), kRegisterNoRecord},
      {"marker alone", header() + "\x34\x12", kRegisterTooShort},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    put(c.file);
    InstalledSetRecord r;
    EXPECT_EQ(readInstalledSet(path(), r), c.result);
  }
  put(header() + setRecord("LAW", {4, 7}, 9));
  InstalledSetRecord r;
  ASSERT_GT(readInstalledSet(path(), r), 0);
  EXPECT_EQ(r.name, "LAW");
  EXPECT_EQ(r.kind, 9);
  EXPECT_EQ(r.segments, (std::vector<std::string>{"4", "7"}));
}

// The new record takes the old one's place; the base records behind it stay
// whole and in order, and the header is not touched.
TEST_F(BaseRegister, WriteInstalledSet) {
  // Three records, so that a tail moved by the wrong distance or in the wrong order shows up.
  const std::string bases = baseRecord("PRIMARY") + baseRecord("LAW") + baseRecord("TAX");
  // This record has 71 bytes. Over the 35 bytes of a one-block record the tail moves back by 36;
  // over the 2717 bytes of m = 300 it moves forward and the file must become shorter.
  const std::string fresh = setRecord("TAX", {1, 2, 3});
  struct Case {
    const char* what;
    std::string before;
    int result;
    std::string after;  // empty: unchanged
  } cases[] = {
      {"replaces a record", header() + setRecord("LAW", {1}) + bases, kRegisterFound, header() + fresh + bases},
      {"replaces a long record", header() + rawSetRecord(300) + bases, kRegisterFound, header() + fresh + bases},
      {"inserts one", header() + bases, kRegisterFound, header() + fresh + bases},
      {"into an empty register", header(), kRegisterFound, header() + fresh},
      {"file too short", std::string(511, 'x'), kRegisterTooShort, ""},
      {"damaged record", header() + rawSetRecord(100).substr(0, 200), kRegisterTooShort, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    put(c.before);
    EXPECT_EQ(writeInstalledSet(path(), makeInstalledSet("TAX", 3, {1, 2, 3})), c.result);
    // For a refused write the file must be the same as before, byte for byte.
    EXPECT_EQ(get(), c.after.empty() ? c.before : c.after);
  }
  std::filesystem::remove(path());
  EXPECT_EQ(writeInstalledSet(path(), makeInstalledSet("TAX", 3, {1})), kRegisterCannotOpen);
  // A missing register is reported and not created.
  EXPECT_FALSE(std::filesystem::exists(path()));
}

// A record with the same name, whatever its case, is replaced where it stands; otherwise the new
// one goes behind the last whole record. With "xyz" after one record it is written at 540, over
// the 3 stray bytes, and the file ends at 568.
TEST_F(BaseRegister, WriteBaseRecord) {
  const std::string set = setRecord("LAW", {1, 2});
  struct Case {
    const char* what;
    std::string before;
    std::string name;
    int result;
    std::string after;  // empty: unchanged
  } cases[] = {
      {"replaces by name", header() + set + baseRecord("PRIMARY") + baseRecord("law") + baseRecord("TAX"), "LAW",
       kRegisterFound, header() + set + baseRecord("PRIMARY") + baseRecord("LAW", 5) + baseRecord("TAX")},
      {"appends", header() + set + baseRecord("PRIMARY"), "NEW", kRegisterFound,
       header() + set + baseRecord("PRIMARY") + baseRecord("NEW", 5)},
      {"into an empty register", header(), "PRIMARY", kRegisterFound, header() + baseRecord("PRIMARY", 5)},
      {"over a partial record", header() + baseRecord("PRIMARY") + "xyz", "NEW", kRegisterFound,
       header() + baseRecord("PRIMARY") + baseRecord("NEW", 5)},
      {"file too short", std::string(300, 'x'), "NEW", kRegisterTooShort, ""},
      {"damaged set record", header() + rawSetRecord(50).substr(0, 40), "NEW", kRegisterTooShort, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    put(c.before);
    // Has the same values as baseRecord(name, 5), which builds the expected bytes.
    InstalledBaseRecord r;
    r.name = c.name;
    r.strSize = 10;
    r.keySize = 20;
    r.ndtSize = 5;
    r.kind = 3;
    r.primaryValue = 77;
    EXPECT_EQ(writeBaseRecord(path(), r), c.result);
    EXPECT_EQ(get(), c.after.empty() ? c.before : c.after);
  }
}

TEST_F(BaseRegister, MakeBaseRecordFromFiles) {
  std::ofstream(dir_.file("law.ndt"), std::ios::binary) << std::string(100, 'n');
  std::ofstream(dir_.file("law.str"), std::ios::binary) << std::string(30, 's');
  // The path has a backslash and capitals while the files on disk are in lower case, so the sizes
  // are found only if both are translated.
  InstalledBaseRecord r = makeBaseRecord(dir_.path() + "\\LAW.NDT", 4);
  EXPECT_EQ(r.name, "LAW");
  EXPECT_EQ(r.ndtSize, 100);
  EXPECT_EQ(r.strSize, 30);
  EXPECT_EQ(r.keySize, -1);  // missing
  EXPECT_EQ(r.kind, 4);
  // The name is made from the path alone; no such file exists here.
  EXPECT_EQ(makeBaseRecord("..\\DATA\\LONGNAME9.NDT", 0).name, "LONGNAME");

  const auto bytes = encodeBaseRecord(r);
  // The first word of a base record is 0, which keeps it apart from the marker 0x1234 of a set
  // record.
  EXPECT_EQ(le16(bytes.data()), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data() + 2), 8), std::string("LAW\0\0\0\0\0", 8));
  EXPECT_EQ(les32(bytes.data() + 14), -1);
  // An 8-character name has no terminator; it reads back whole.
  r.name = "LONGNAME";
  EXPECT_EQ(decodeBaseRecord(encodeBaseRecord(r).data()).name, "LONGNAME");
}

}  // namespace
}  // namespace veltra::wizard
