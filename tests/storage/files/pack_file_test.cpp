/*
 * Checks that packFile replaces a paged file by its packed form completely or not at all. The
 * reference is packedInPlace, which packs a scratch copy with PagedFile::pack; the tests compare
 * whole files byte for byte with that result or with the bytes read beforehand. othersIn then
 * shows what is left in the folder, such as a temporary. The last two tests pack in a child
 * process, where a file size limit or a SIGKILL can stop the work without harming the test
 * program.
 */
#include "storage/files/pack_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/file.h"
#include "storage/files/file_fixtures.h"
#include "storage/files/paged_file.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace veltra::storage {
namespace {

using test::readFileBytes;
using test::TempDir;

// Page p: mostly B-tree-like (packs well), every fifth random.
std::vector<uint8_t> contentOf(int pageSize, int p) {
  return p % 5 == 0 ? test::randomPage(pageSize, uint32_t(p)) : test::sortedEntriesPage(pageSize, uint32_t(p));
}

// A failed ASSERT here leaves only this helper, not the test that called it. The value Ready
// contains zero bytes, so its length 4 is passed explicitly, and expectReadable looks for that
// length later.
void makeFile(const std::string& path, int pageSize, int n, uint32_t maxVolume = kDefaultMaxVolumeSize) {
  PagedFile f(path, platform::kReadWrite, maxVolume);
  ASSERT_EQ(f.create(pageSize), 0);
  ASSERT_EQ(f.allocPages(n), 1);
  for (int p = 1; p <= n; ++p) ASSERT_GE(f.writePage(p, contentOf(pageSize, p).data()), 0);
  ASSERT_EQ(f.setValue("Ready", "\x01\x00\x00\x00", 4), 1);
  ASSERT_EQ(f.close(), 0);
}

// The bytes an in-place pack leaves.
std::vector<uint8_t> packedInPlace(const std::string& original, const std::string& scratch) {
  // Works on a copy, so the original stays unpacked for the packFile call under test. The scratch
  // file is removed below, or othersIn would list it.
  test::writeFileBytes(scratch, readFileBytes(original));
  PagedFile f(scratch, platform::kReadWrite);
  EXPECT_EQ(f.pack(f.pageCount()), 0);
  EXPECT_EQ(f.close(), 0);
  auto bytes = readFileBytes(scratch);
  std::filesystem::remove(scratch);
  return bytes;
}

// Every `step`-th page of the file at `path` (and its last) reads back as
// written.
void expectReadable(const std::string& path, int pageSize, int n, int step = 1) {
  PagedFile f(path, platform::kReadOnly);
  ASSERT_TRUE(f.isValid()) << path;
  ASSERT_EQ(f.pageCount(), n);
  EXPECT_EQ(f.valueLength("Ready"), 4);
  std::vector<uint8_t> page(size_t(pageSize), 0);
  // Goes to page n when the next step would pass it: with n = 400 and step 29 the pages are 1, 30
  // and so on to 378, then 400 instead of 407.
  for (int p = 1; p <= n; p = p < n && p + step > n ? n : p + step) {
    ASSERT_GE(f.readPage(p, page.data()), 0) << p;
    ASSERT_EQ(page, contentOf(pageSize, p)) << p;
  }
}

// Names in the folder other than `keep`.
std::vector<std::string> othersIn(const TempDir& dir, const std::string& keep) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    if (e.path().filename().string() != keep) out.push_back(e.path().filename().string());
  return out;
}

TEST(PackFileTest, GivesTheBytesOfAnInPlacePackAndLeavesNothingBeside) {
  TempDir dir;
  const std::string path = dir.file("b.str");
  makeFile(path, 4096, 60);
  const auto expected = packedInPlace(path, dir.file("scratch"));
  test::RecordingSink sink;
  const support::Status s = packFile(path, &sink);
  ASSERT_TRUE(s.ok()) << s.text();
  EXPECT_EQ(readFileBytes(path), expected);
  EXPECT_TRUE(othersIn(dir, "b.str").empty());
  ASSERT_FALSE(sink.numberedLines.empty());
  EXPECT_NE(sink.numberedLines.front().find("Packing " + path), std::string::npos);
  expectReadable(path, 4096, 60);

  // A packed file is left as it is.
  ASSERT_TRUE(packFile(path, nullptr).ok());
  EXPECT_EQ(readFileBytes(path), expected);
}

TEST(PackFileTest, RefusalsLeaveTheFileAsItWasAndNameIt) {
  TempDir dir;
  // Reaches a second volume of 64 pages: never packed.
  const std::string big = dir.file("w.key");
  {
    PagedFile f(big, platform::kReadWrite);
    ASSERT_EQ(f.create(512), 0);
    ASSERT_EQ(f.setVolumeSize(64), 1);
    ASSERT_EQ(f.allocPages(70), 1);
    for (int p = 1; p <= 70; ++p) ASSERT_GE(f.writePage(p, contentOf(512, p).data()), 0);
    ASSERT_EQ(f.close(), 0);
  }
  const std::string junk = dir.file("junk.str");
  test::writeFileBytes(junk, std::vector<uint8_t>(5000, 0x5A));

  struct Case {
    std::string path;
    int code;
  } cases[] = {{big, kPackFileSplit}, {junk, kPackFileFailed}, {dir.file("missing.str"), kPackFileFailed}};
  for (const Case& c : cases) {
    const auto before = readFileBytes(c.path);
    const support::Status s = packFile(c.path, nullptr);
    EXPECT_EQ(s.code(), c.code) << c.path;
    EXPECT_NE(s.text().find(c.path), std::string_view::npos) << s.text();
    EXPECT_EQ(readFileBytes(c.path), before) << c.path;
  }
  // The count also shows that the failed call did not create missing.str.
  EXPECT_EQ(othersIn(dir, "").size(), 3u);  // w.key, w.ke0, junk.str, nothing else
}

TEST(PackFileTest, TakesNoTemporaryNameThatExists) {
  TempDir dir;
  const std::string path = dir.file("b.key");
  makeFile(path, 2048, 30);
  const auto expected = packedInPlace(path, dir.file("scratch"));
  // The name contains this process's id, so packFile has to be called in this process, not in a
  // child, to run into it.
  const std::string taken = path + ".~" + std::to_string(long(::getpid())) + ".0";
  test::writeFileBytes(taken, {1, 2, 3});
  ASSERT_TRUE(packFile(path, nullptr).ok());
  EXPECT_EQ(readFileBytes(path), expected);
  EXPECT_EQ(readFileBytes(taken), (std::vector<uint8_t>{1, 2, 3}));
}

// A pack that cannot write past a size limit fails naming the file and the
// system's error, and leaves the original byte for byte with no temporary.
TEST(PackFileTest, AFailedWriteLeavesTheOriginal) {
  TempDir dir;
  const std::string path = dir.file("b.str");
  makeFile(path, 4096, 200);
  const auto before = readFileBytes(path);
  const std::string report = dir.file("report");
  // The size limit and the ignored signal apply to a whole process, and an unprivileged process
  // cannot raise a lowered hard limit again, so this runs in a child. The default action of
  // SIGXFSZ would kill the child; with the signal ignored, the write fails with EFBIG instead, and
  // the message can be checked.
  const test::ChildResult r = test::runInChild([&] {
    // The report goes out before the limit is set.
    const platform::Handle out = platform::openFile(report, platform::kReadWrite | platform::kCreate, 0644);
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = rlim_t(before.size() / 4);
    // The exit codes tell the failures apart: 3 if the limit could not be set, 1 if the pack
    // succeeded in spite of it.
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 3;
    const support::Status s = packFile(path, nullptr);
    if (s.ok()) return 1;
    const std::string text(s.text());
    (void)platform::writeAt(out, text.data(), text.size(), 0);
    (void)platform::closeFile(out);
    return 0;
  });
  ASSERT_TRUE(r.exited);
  ASSERT_EQ(r.status, 0);
  const auto text = readFileBytes(report);
  const std::string said(text.begin(), text.end());
  EXPECT_NE(said.find(path), std::string::npos) << said;
  EXPECT_NE(said.find(platform::errorText(EFBIG)), std::string::npos) << said;
  EXPECT_EQ(readFileBytes(path), before);
  EXPECT_EQ(othersIn(dir, "b.str"), std::vector<std::string>{"report"});
}

// A pack killed at any moment leaves the original or the packed file, each
// whole and readable; at most a temporary beside it that no base file is
// named like.
TEST(PackFileTest, AKilledPackLeavesTheOriginalOrThePackedFile) {
  TempDir dir;
  const std::string path = dir.file("b.str");
  const int pages = 400;
  makeFile(path, 4096, pages);
  const auto original = readFileBytes(path);
  // The measured time includes copying and reading the file, so it is only a rough guide to one
  // pack. The kills below come after a random delay of up to 1.5 times this value: 20000 us gives
  // 0 to 30000 us, to reach moments before, during and after the pack.
  const auto start = std::chrono::steady_clock::now();
  const auto packed = packedInPlace(path, dir.file("scratch"));
  const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  ASSERT_NE(packed, original);

  std::mt19937 rng(7);
  int sawOriginal = 0, sawPacked = 0;
  for (int round = 0; round < 16; ++round) {
    test::writeFileBytes(path, original);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // _exit skips the exit handlers and stream buffers that fork copied from the test program.
    if (child == 0) ::_exit(packFile(path, nullptr).ok() ? 0 : 1);
    ::usleep(useconds_t(rng() % uint32_t(took.count() * 3 / 2 + 1)));
    ::kill(child, SIGKILL);
    int status = 0;
    // Waiting makes sure the child is gone before the file is read. A child that ended early stays
    // a zombie until this call, so the kill cannot hit a reused process id.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const auto now = readFileBytes(path);
    ASSERT_TRUE(now == original || now == packed) << "round " << round << ": " << now.size() << " bytes";
    (now == original ? sawOriginal : sawPacked) += 1;
    expectReadable(path, 4096, pages, 29);
    for (const std::string& name : othersIn(dir, "b.str")) {
      EXPECT_EQ(name.rfind("b.str.~", 0), 0u) << name;
      std::filesystem::remove(dir.file(name));
    }
  }
  // How the rounds divide depends on timing, so only the sum is required and the split is printed.
  EXPECT_EQ(sawOriginal + sawPacked, 16);
  std::printf("killed packs: %d left the original, %d the packed file (a pack takes %lld us)\n", sawOriginal,
              sawPacked, static_cast<long long>(took.count()));
}

}  // namespace
}  // namespace veltra::storage
