/*
 * Checks parseSetDescription, which turns the text describing the split targets into a
 * SetDescription, with one entry in `names` and one in `sets` for each accepted line. A positive
 * result is the number of targets, while zero or less means nothing was parsed and `sets` must be
 * empty. Most rules are rows of a table run through one parameterised test. Separate tests cover
 * what a row cannot show: several lines together, the sub-file table of CD lines, and odd or
 * oversized input.
 */
#include "splitter/set_description.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace veltra::splitter {
namespace {

using Items = std::vector<uint32_t>;

// One row of the table. Fields left at their defaults are still compared when the text parses, so
// a row also proves that no unexpected flag, size or object was set.
struct Case {
  // Printed only when the result check fails. A later mismatch has to be traced through the case's
  // index in the list, which starts at 0.
  const char* what;
  std::string text;
  bool outputDir;
  int result;
  // For the first target line when result > 0:
  std::string name = {};
  Items items = {};
  // Stays 0 for a line without braces, takes the number from a form like {2048}, and is 1 for {CD}
  // and {CD+}.
  uint32_t sizeKb = 0;
  int buildMenu = 0, pack = 0, missingOk = 0, demo = 0, cdPlus = 0;
  Items objects = {};
};

class ParseCases : public ::testing::TestWithParam<Case> {};

TEST_P(ParseCases, GivesResultAndFirstRecord) {
  const Case& c = GetParam();
  SetDescription d;
  // A wrong result must stop the test here, because the branch below and the access to the first
  // record both depend on it.
  int r = parseSetDescription(c.text, c.outputDir, d);
  ASSERT_EQ(r, c.result) << c.what;
  if (r <= 0) {
    EXPECT_TRUE(d.sets.empty()) << "nothing is kept after an error";
    return;
  }
  ASSERT_EQ(d.names.size(), size_t(r));
  const SplitSet& s = d.sets[0];
  EXPECT_EQ(d.names[0], c.name);
  // Order matters in this comparison: "{2048}A:3 1 2" must give 1, 2, 3, and the demo items "MP3
  // 5" must give 5, 683.
  EXPECT_EQ(s.items, c.items);
  EXPECT_EQ(s.count(), int(c.items.size()));
  EXPECT_EQ(s.sizeKb, c.sizeKb);
  EXPECT_EQ(s.buildMenu, c.buildMenu);
  EXPECT_EQ(s.pack, c.pack);
  EXPECT_EQ(s.missingOk, c.missingOk);
  EXPECT_EQ(s.demo, c.demo);
  EXPECT_EQ(s.cdPlus, c.cdPlus);
  EXPECT_EQ(s.objects, c.objects);
  EXPECT_EQ(s.kind, 3);
  // Demo items are document ids such as 10000001, which need four bytes. Segment numbers are
  // reduced modulo 256, so two bytes are enough.
  EXPECT_EQ(s.itemSize, c.demo ? 4 : 2);
}

// Builds a row that must yield exactly one target, parsed without an output directory. Anything
// beyond name and items is added through with().
Case ok(const char* what, std::string text, std::string name, Items items) {
  Case c{what, std::move(text), false, 1};
  c.name = std::move(name);
  c.items = std::move(items);
  return c;
}
Case fails(const char* what, std::string text, int result, bool outputDir = false) {
  return Case{what, std::move(text), outputDir, result};
}
// Takes the row by value and returns the edited copy, so calls can nest inside the Values list.
// The plain function pointer accepts only lambdas that capture nothing.
Case with(Case c, void (*edit)(Case&)) {
  edit(c);
  return c;
}

// Several rows sit on either side of a limit. 257 becomes segment 1, but 256 becomes 0 and is
// refused, and 1000 is refused for its fourth digit. {1000} falls short of 1 MB, which is 1024 KB.
// Keywords stand for fixed ids: PIC is 678, RTF 679 and MP3 683. The "too long" text has 4104
// characters, nearly all of them spaces, so blanks count towards the length.
INSTANTIATE_TEST_SUITE_P(
    Lines, ParseCases,
    ::testing::Values(
        with(ok("path with drive letter and menu mark", "C:\\BASES\\LAW*:1 2 3", "C:\\BASES\\LAW",
                {1, 2, 3}),
             [](Case& c) { c.buildMenu = 1; }),
        fails("backslash with an output directory", "C:\\BASES\\LAW*:1 2 3", kPathInNames, true),
        // Under an output directory a name is a bare file name, also in a
        // set file, which is not normalised as the command line is.
        fails("slash with an output directory", "../A:1", kPathInNames, true),
        fails("parent folder as a name with an output directory", "..*:1", kPathInNames, true),
        fails("this folder as a name with an output directory", "{2048}.:1", kPathInNames, true),
        fails("colon in a name with an output directory", ":x:5", kPathInNames, true),
        with(ok("dots inside a bare name with an output directory", "A..b:1", "A..b", {1}),
             [](Case& c) { c.outputDir = true; }),
        ok("slashes without an output directory are the user's path", "../x/A:1", "../x/A", {1}),
        with(ok("size form sorts segments", "{2048}A:3 1 2", "A", {1, 2, 3}),
             [](Case& c) { c.sizeKb = 2048; }),
        fails("size below 1 MB", "{1000}A:1", kSizeTooSmall),
        fails("size not a number", "{XY}A:1", kSizeTooSmall),
        fails("brace without its end", "{2048A:1", kDuplicateName),
        with(ok("CD with S and T", "{CD}A:1 2S 3T", "A", {1, 2, 3}),
             [](Case& c) { c.sizeKb = 1; }),
        fails("CD with every segment marked", "{CD}A:1S", kBadCdSubfiles),
        fails("CD with T but no S", "{CD}A:1 2T", kBadCdSubfiles),
        with(ok("CD+ object list", "{CD+}A:1 2<PIC 12345678", "A", {1, 2}),
             [](Case& c) { c.sizeKb = 1; c.cdPlus = 1; c.objects = {678, 12345678}; }),
        fails("object list only in CD+", "{CD}A:1 2<PIC", kBadSegment),
        fails("object list before the first segment", "{CD+}A:<PIC 1", kBadSegment),
        with(ok("demo line", "{CD}A:&10000001 10000002<RTF", "A", {10000001, 10000002}),
             [](Case& c) { c.sizeKb = 1; c.demo = 1; c.objects = {679}; }),
        with(ok("demo keyword stands for its document", "{CD}A:&MP3 5", "A", {5, 683}),
             [](Case& c) { c.sizeKb = 1; c.demo = 1; }),
        fails("demo id of nine digits", "{CD}A:&123456789", kBadSegment),
        ok("semicolon starts a comment", "A:1,2;3", "A", {1, 2}),
        ok("leading zeros skipped", "A:007", "A", {7}),
        ok("modulo 256", "A:257", "A", {1}),
        fails("256 is segment 0", "A:256", kBadSegment),
        fails("four-digit segment", "A:1000", kBadSegment),
        fails("keyword in a segment list", "A:1 PIC", kBadSegment),
        ok("S letter is a separator in the plain form", "A:1S2", "A", {1, 2}),
        with(ok("both marks, either order", "A?*:1", "A", {1}),
             [](Case& c) { c.buildMenu = 1; c.pack = 1; }),
        with(ok("repeated mark stays in the name", "A**:1", "A*", {1}),
             [](Case& c) { c.buildMenu = 1; }),
        with(ok("missing segments tolerated", "A:#4", "A", {4}),
             [](Case& c) { c.missingOk = 1; }),
        fails("duplicate name", "A:1\nA:2", kDuplicateName),
        fails("name without items", "A:", kEmptyLine),
        fails("items without a name", "*:1", kEmptyLine),
        fails("nothing but comments and blank lines", ";x:1\n\n:1 2\nno separator\n", 0),
        ok("colon as first character is not a separator", ":x:5", ":x", {5}),
        fails("too long", std::string(4000, ' ') + "\nA:1" + std::string(100, ' '),
              kTooLong)));

TEST(ParseSetDescription, SeveralLinesKeepOrderAndTextPasses) {
  SetDescription d;
  ASSERT_EQ(parseSetDescription("A:1\r\nno colon here\na:2 3\n{CD}B:1 2S\n", false, d), 3);
  // The line without a colon is skipped and not counted, and the carriage return does not disturb
  // the first line. "A" and "a" are different names, whereas "A" twice would be a duplicate.
  EXPECT_EQ(d.names, (std::vector<std::string>{"A", "a", "B"}));
  EXPECT_EQ(d.sets[0].items, Items{1});
  EXPECT_EQ(d.sets[1].items, (Items{2, 3}));
  EXPECT_EQ(d.textPasses, 2);

  // A last line without a line feed parses the same.
  SetDescription e;
  ASSERT_EQ(parseSetDescription("A:1\na:2 3", false, e), 2);
  EXPECT_EQ(e.sets[1].items, (Items{2, 3}));
  EXPECT_EQ(e.textPasses, 1);
}

// The line mixes its marks on purpose: 4T comes before 2S and 3S, yet the table puts the S
// segments first. Segment 1 has no mark and does not appear in it.
TEST(ParseSetDescription, CdSubfileTable) {
  SetDescription d;
  ASSERT_EQ(parseSetDescription("{CD}A:1 4T 2S 3S 5T", false, d), 1);
  ASSERT_TRUE(d.sets[0].cdTable.has_value());
  const CdTable& t = *d.sets[0].cdTable;
  EXPECT_EQ(t[0], 4);                    // marked segments
  EXPECT_EQ(t[1], 2);                    // S segments in line order
  EXPECT_EQ(t[2], 3);
  EXPECT_EQ(t[3], 4);                    // then T segments
  EXPECT_EQ(t[4], 5);
  // This slot is a count, not a segment: 2 for the T segments 4 and 5, which follow it. Slot 0
  // counts both kinds, hence 4.
  EXPECT_EQ(t[255], 2);                  // T segments again from 256
  EXPECT_EQ(t[256], 4);
  EXPECT_EQ(t[257], 5);

  // Unmarked CD lines keep no table; a demo line keeps an empty one.
  ASSERT_EQ(parseSetDescription("{CD}A:1 2\n{CD}B:&100000", false, d), 2);
  // `d` still held the previous parse, whose first set had a table, so this also shows that a new
  // parse replaces old records instead of adding to them.
  EXPECT_FALSE(d.sets[0].cdTable.has_value());
  ASSERT_TRUE(d.sets[1].cdTable.has_value());
  EXPECT_EQ((*d.sets[1].cdTable)[0], 0);
}

TEST(ParseSetDescription, HostileTextsGiveResultsNotCrashes) {
  // Many marked segments cannot run past the sub-file table.
  std::string many = "{CD}A:1";
  // Segment 1 stays unmarked because a line with every segment marked gives the same error, which
  // would hide the overflow being tested.
  for (int i = 0; i < 300; ++i) many += " 2S";
  SetDescription d;
  EXPECT_EQ(parseSetDescription(many, false, d), kBadCdSubfiles);

  // Bytes above 127 in names are taken as they are.
  ASSERT_EQ(parseSetDescription("\xe2\xc1\xda\xc1:1", false, d), 1);
  // Where char is signed these bytes are negative, so code that uses them as an index or in a
  // character class test must convert them first.
  EXPECT_EQ(d.names[0], "\xe2\xc1\xda\xc1");

  // Every byte value in every position of a short line.
  for (int b = 1; b < 256; ++b) {
    std::string t = "A:1 ";
    t += char(b);
    t += "2<";
    t += char(b);
    // The exact result varies with the byte, since some are separators and ";" starts a comment.
    // The check therefore accepts any result from kEmptyLine upwards.
    EXPECT_GE(parseSetDescription(t, false, d), kEmptyLine);
  }
  // An embedded NUL ends the text.
  EXPECT_EQ(parseSetDescription(std::string("A:1\0B:2", 7), false, d), 1);
}

}  // namespace
}  // namespace veltra::splitter
