/*
 * Checks INI text handling at two levels: ProfileText works on bytes held in memory, and
 * readProfileString and writeProfileString do the same through a file on disk. The in-memory tests
 * build a fresh ProfileText for each case, so no edit carries over to the next. Expected texts are
 * compared byte for byte, line ends and NUL bytes included. The file test instead keeps one path
 * through its steps, so their order matters: the defaults are read before the first write creates
 * the file.
 */
#include "wizard/profile_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace veltra::wizard {
namespace {

using namespace std::string_literals;

TEST(ProfileText, Reads) {
  struct Case {
    const char* what;
    // A std::string, so that a case can hold a NUL. Such a literal needs the s suffix: without it
    // the text would end at the first \0 and the case would test something shorter.
    std::string text;
    const char* section;
    const char* key;
    // nullopt means the key was not found, which is not the same as an empty value: "k=" gives ""
    // while a bare "k" gives nullopt.
    std::optional<std::string> value;
  } cases[] = {
      {"plain CRLF", "[Setup]\r\nSource=D:\\VELTRA\r\n", "Setup", "Source", "D:\\VELTRA"},
      {"names without case", "[setup]\nSOURCE=x\n", "SETUP", "source", "x"},
      {"blanks around names and value", "  [ Setup ]  \n \t Source  =   x y \t\r\n", "Setup", "Source", "x y"},
      {"double quotes", "[A]\nk= \"  x  \" \n", "A", "k", "  x  "},
      {"single quotes", "[A]\nk='x'\n", "A", "k", "x"},
      {"unpaired quote", "[A]\nk=\"x\n", "A", "k", "\"x"},
      {"lone quote", "[A]\nk=\"\n", "A", "k", "\""},
      {"cp1251 bytes untouched", "[A]\nData=\\\xC4\xE0\xED\xED\xFB\n", "A", "Data", "\\\xC4\xE0\xED\xED\xFB"},
      {"first section wins", "[A]\nk=1\n[a]\nk=2\n", "A", "k", "1"},
      {"first key wins", "[A]\nk=1\nK=2\n", "A", "k", "1"},
      {"other section", "[A]\nk=1\n[B]\n", "B", "k", std::nullopt},
      {"comment", "[A]\n;k=1\n", "A", "k", std::nullopt},
      {"key before any section", "k=1\n[A]\n", "A", "k", std::nullopt},
      {"'[' without ']' is no section", "[A]\n[B\nk=2\n", "A", "k", "2"},
      {"text after the ']'", "[A] ; note\nk=1\n", "A", "k", "1"},
      {"no final newline", "[A]\nk=v", "A", "k", "v"},
      {"NUL bytes", "[A]\nk=a\0b\n"s, "A", "k", "a\0b"s},
      {"'=' in the value", "[A]\nk=a=b\n", "A", "k", "a=b"},
      {"empty value", "[A]\nk=\n", "A", "k", ""},
      {"line without '='", "[A]\nk\n", "A", "k", std::nullopt},
      {"line of 1 MB", "[A]\nk=" + std::string(1 << 20, 'v') + "\n", "A", "k", std::string(1 << 20, 'v')},
      {"LST disk label", "[LAW.NDT]\r\nDISK=2\r\n[LAW.KEY]\r\nDISK=3\r\n", "LAW.KEY", "DISK", "3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ProfileText(c.text).value(c.section, c.key), c.value);
  }
}

// Added lines take the line end the text already uses, and an empty text gets CRLF. A new key goes
// after the last line of its section but before the blank lines that close it: z=3 lands between
// x=1 and the empty line, not next to [B]. A new section is set off by one blank line unless there
// is one already. The NUL cases show that "A\0" is another name than "A", while a NUL after the
// ']' is ignored.
TEST(ProfileText, Writes) {
  struct Case {
    const char* what;
    std::string before;
    const char* section;
    const char* key;
    std::string value;
    std::string after;
  } cases[] = {
      {"replace, other lines kept",
       "; header\r\n[Setup]\r\nSource=old\r\n\r\n[Environment]\r\nData=\\Data\r\nX=1\r\n", "Environment",
       "Data", "**LOCKED**",
       "; header\r\n[Setup]\r\nSource=old\r\n\r\n[Environment]\r\nData=**LOCKED**\r\nX=1\r\n"},
      {"replace keeps the blanks before the value", "[E]\nData = \\Data  \n", "E", "Data", "X", "[E]\nData = X\n"},
      {"replace keeps the file's spelling", "[SETUP]\nSOURCE=a\n", "Setup", "Source", "b", "[SETUP]\nSOURCE=b\n"},
      {"replace an empty value", "[A]\nk=\nz=1\n", "A", "k", "v", "[A]\nk=v\nz=1\n"},
      {"new key before the blank line", "[A]\nx=1\n\n[B]\ny=2\n", "A", "z", "3", "[A]\nx=1\nz=3\n\n[B]\ny=2\n"},
      {"new key, no final newline", "[A]\r\nx=1", "A", "z", "3", "[A]\r\nx=1\r\nz=3\r\n"},
      {"new key after the header", "[A]\n[B]\n", "A", "z", "3", "[A]\nz=3\n[B]\n"},
      {"new section", "[A]\nx=1\n", "B", "y", "2", "[A]\nx=1\n\n[B]\ny=2\n"},
      {"new section, no final newline", "[A]\nx=1", "B", "y", "2", "[A]\nx=1\n\n[B]\ny=2\n"},
      {"new section after a blank line", "[A]\r\nx=1\r\n\r\n", "B", "y", "2", "[A]\r\nx=1\r\n\r\n[B]\r\ny=2\r\n"},
      {"new file", "", "Setup", "Source", "C:\\x", "[Setup]\r\nSource=C:\\x\r\n"},
      {"cp866 value as given", "[A]\n", "A", "k", "\x8F\xE0\xA0\xA2\xAE", "[A]\nk=\x8F\xE0\xA0\xA2\xAE\n"},
      {"NUL in a section name", "[A\0]\nk=1\n"s, "A", "k", "2", "[A\0]\nk=1\n\n[A]\nk=2\n"s},
      {"NUL after a section", "[A]\0\nk=1\n"s, "A", "k", "2", "[A]\0\nk=2\n"s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProfileText t(c.before);
    ASSERT_TRUE(t.setValue(c.section, c.key, c.value));
    EXPECT_EQ(t.bytes(), c.after);
    // Reading back through the same object shows that the edit also left its own view of the lines
    // up to date, not just the bytes.
    EXPECT_EQ(t.value(c.section, c.key), c.value);
  }
}

// Names and values that would change the meaning of other lines.
TEST(ProfileText, RefusesWhatWouldBreakLines) {
  struct Case {
    const char* section;
    const char* key;
    std::string value;
  } cases[] = {
      {"Setup", "Source", "D:\\x\r\n[Environment]\r\nData=\\evil"},
      {"Setup", "Source", "a\nb"},
      {"Setup", "Source", "a\0b"s},
      {"Se\ntup", "Source", "x"},
      {"Setup", "So=urce", "x"},
      {"Setup", "[Source]", "x"},
      {"Setup", ";Source", "x"},
      {"Setup", "  ", "x"},
      {"", "Source", "x"},
  };
  // The text already holds Setup/Source, so a refusal that came after part of the replacement was
  // done would show as changed bytes.
  const std::string before = "[Setup]\r\nSource=old\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.section) + "/" + c.key);
    ProfileText t(before);
    // Each case would read back as something else: a line break in the value starts a new line,
    // "So=urce" would be read as the key "So", and ";Source" as a comment. Empty or blank names
    // are refused as well.
    EXPECT_FALSE(t.setValue(c.section, c.key, c.value));
    EXPECT_EQ(t.bytes(), before);
  }
}

// Sections are listed as spelled, repeats included, so "A" and "a" both appear. Keys come from the
// first section that matches without case: "a" finds [A] and gives x, never w. The comment and the
// line without '=' are not keys.
TEST(ProfileText, ListsSectionsAndKeys) {
  ProfileText t("[A]\nx=1\n;c=2\ny\n[B]\nz=3\n[a]\nw=4\n");
  EXPECT_EQ(t.sections(), (std::vector<std::string>{"A", "B", "a"}));
  EXPECT_EQ(t.keys("a"), (std::vector<std::string>{"x"}));
  EXPECT_TRUE(t.keys("C").empty());
}

TEST(ProfileFile, ReadsAndWritesFiles) {
  test::TempDir dir;
  const std::string ini = dir.file("veltra.ini");
  // Missing file: the default, cut like any value.
  EXPECT_EQ(readProfileString(ini, "Setup", "Source", "dflt", 1024), "dflt");
  // The last argument limits the length of the result, so 2 cuts "dflt" to "df".
  EXPECT_EQ(readProfileString(ini, "Setup", "Source", "dflt", 2), "df");
  ASSERT_TRUE(writeProfileString(ini, "Environment", "Data", "\\Data"));
  // The same file under another spelling, with a backslash and in capitals. The content compared
  // below holds both sections, which proves that both writes reached one file.
  ASSERT_TRUE(writeProfileString(dir.path() + "\\VELTRA.INI", "Setup", "Source", "E:\\"));
  EXPECT_EQ(readProfileString(ini, "environment", "DATA", "", 1024), "\\Data");
  EXPECT_EQ(readProfileString(ini, "Setup", "Source", "", 1), "E");
  // Binary mode, so that no platform turns CRLF into LF before the comparison.
  std::ifstream in(ini, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
            "[Environment]\r\nData=\\Data\r\n\r\n[Setup]\r\nSource=E:\\\r\n");

  EXPECT_TRUE(writeProfileString(ini, "", "", ""));  // the cache flush: nothing to do

  // The parent folder does not exist, and the write fails rather than creating it.
  EXPECT_FALSE(writeProfileString(dir.file("none/veltra.ini"), "Setup", "Source", "x"));
  std::filesystem::create_directories(dir.file("folder.ini"));  // exists, cannot be read
  EXPECT_FALSE(writeProfileString(dir.file("folder.ini"), "Setup", "Source", "x"));
  EXPECT_EQ(readProfileString(dir.file("folder.ini"), "Setup", "Source", "d", 9), "d");
}

}  // namespace
}  // namespace veltra::wizard
