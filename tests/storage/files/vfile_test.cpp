// The vfile tool, run as a program (skipped when it has not been built).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>

#include "platform/file.h"
#include "storage/files/file_fixtures.h"
#include "storage/files/paged_file.h"
#include "support/temp_dir.h"

namespace veltra::storage {
namespace {

// Builds a small paged file in a temporary directory and then drives the tool over it through a
// shell, judging it by exit status, printed text and the file it leaves. vfile() forms the path
// from VELTRA_BIN and gives an empty string when the variable is unset or no such file exists,
// which is what makes the test skip. run() puts that path before the arguments, so the skip check
// has to come first.
std::string vfile() {
  const char* bin = std::getenv("VELTRA_BIN");
  std::string path = std::string(bin ? bin : "") + "/vfile";
  return bin && platform::fileExists(path) ? path : std::string();
}

struct ToolRun {
  int status = -1;
  std::string out;
};

// Stderr is dropped, so out holds standard output alone. A status of -1 means that the pipe did
// not open or the process did not exit normally.
ToolRun run(const std::string& args) {
  ToolRun r;
  FILE* p = ::popen((vfile() + " " + args + " 2>/dev/null").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int w = ::pclose(p);
  r.status = WIFEXITED(w) ? WEXITSTATUS(w) : -1;
  return r;
}

TEST(VfileTest, InfoPackAndCopy) {
  if (vfile().empty()) GTEST_SKIP() << "vfile not built";
  test::TempDir dir;
  const std::string src = dir.file("t.key");
  {
    PagedFile f(src, platform::kReadWrite);
    ASSERT_EQ(f.create(2048), 0);
    ASSERT_EQ(f.allocPages(30), 1);
    for (int p = 1; p <= 30; ++p) ASSERT_GE(f.writePage(p, test::sortedEntriesPage(2048, uint32_t(p)).data()), 0);
    // The first two bytes are 0x07E8, or 2024, in little-endian order; 17, 3, 14, 5 and 9 follow,
    // and info must print them as a date and time.
    ASSERT_EQ(f.setValue("HSTS", "\xe8\x07\x11\x03\x0e\x05\x09\x00", 8), 1);
    ASSERT_EQ(f.close(), 0);
  }
  ToolRun info = run("info " + src);
  EXPECT_EQ(info.status, 0);
  EXPECT_NE(info.out.find("page count      30"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("2024-03-17 14:05:09"), std::string::npos) << info.out;

  EXPECT_EQ(run("pack " + src).status, 0);
  ToolRun json = run("info --json " + src);
  EXPECT_EQ(json.status, 0);
  EXPECT_NE(json.out.find("\"packed\":true"), std::string::npos) << json.out;
  EXPECT_EQ(json.out.back(), '\n');

  const std::string dst = dir.file("u.key");
  EXPECT_EQ(run("copy " + src + " " + dst + " --unpack").status, 0);
  PagedFile copy(dst, platform::kReadOnly);
  ASSERT_TRUE(copy.isValid());  // marked complete
  EXPECT_FALSE(copy.isPacked());
  std::vector<uint8_t> page(2048);
  ASSERT_GE(copy.readPage(30, page.data()), 0);
  EXPECT_EQ(page, test::sortedEntriesPage(2048, 30));

  EXPECT_NE(run("info " + dir.file("missing.key")).status, 0);
  EXPECT_NE(run("pack").status, 0);
  EXPECT_NE(run("frobnicate " + src).status, 0);
}

}  // namespace
}  // namespace veltra::storage
