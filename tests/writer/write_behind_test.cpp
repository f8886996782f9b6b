#include "writer/write_behind.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/file.h"
#include "support/temp_dir.h"
#include "writer/writer_fixtures.h"

namespace veltra::writer {
namespace {

std::vector<uint8_t> fill(size_t n, uint8_t v) { return std::vector<uint8_t>(n, v); }

// Writes of one queue land in the order they were handed over: later
// writes over the same bytes win, and wait() sees the whole file.
TEST(WriteBehindTest, WritesLandInOrder) {
  test::TempDir dir;
  const std::string path = dir.path() + "/order.bin";
  const platform::Handle h =
      platform::openFile(path, platform::kReadWrite | platform::kCreate | platform::kTruncate | platform::kBinary, 0600);
  ASSERT_NE(h, platform::kNoHandle);
  std::vector<std::vector<uint8_t>> buffers;
  for (int i = 0; i < 40; ++i) buffers.push_back(fill(65536, uint8_t(i)));
  WriteThread thread;
  WriteQueue q;
  // Each buffer i covers [i * 32 KB, i * 32 KB + 64 KB): half of it is
  // overwritten by the next one.
  for (int i = 0; i < 40; ++i)
    q.submit(thread, h, buffers[size_t(i)].data(), 65536, int64_t(i) * 32768, i % 2 ? 65536 : 0);
  ASSERT_TRUE(q.wait());
  platform::closeFile(h);
  const std::vector<uint8_t> got = test::readFileBytes(path);
  ASSERT_EQ(got.size(), size_t(41 * 32768));
  for (int i = 0; i < 41; ++i) EXPECT_EQ(got[size_t(i) * 32768 + 100], uint8_t(i < 40 ? i : 39)) << i;
}

// A failed write is reported by the next wait and by every wait after it,
// with the system's error number; later writes of the queue still run.
TEST(WriteBehindTest, FailureIsReportedByEveryLaterWait) {
  test::TempDir dir;
  const std::string path = dir.path() + "/ro.bin";
  test::writeFileBytes(path, fill(16, 1));
  const platform::Handle ro = platform::openFile(path, platform::kReadOnly);
  ASSERT_NE(ro, platform::kNoHandle);
  const std::vector<uint8_t> data = fill(4096, 7);
  WriteThread thread;
  WriteQueue q;
  EXPECT_TRUE(q.wait());  // nothing queued
  q.submit(thread, ro, data.data(), data.size(), 0, 0);
  errno = 0;
  EXPECT_FALSE(q.wait());
  EXPECT_EQ(errno, EBADF);
  EXPECT_TRUE(q.failed());
  EXPECT_FALSE(q.wait());
  platform::closeFile(ro);
}

// A child process made by fork() writes through a background thread of its
// own, also with the write thread object the parent had started.
TEST(WriteBehindTest, ForkedChildWritesToo) {
  test::TempDir dir;
  const std::vector<uint8_t> data = fill(8192, 3);
  const std::string parentPath = dir.path() + "/parent.bin";
  const platform::Handle h = platform::openFile(
      parentPath, platform::kReadWrite | platform::kCreate | platform::kTruncate | platform::kBinary, 0600);
  WriteThread thread;
  WriteQueue parent;
  parent.submit(thread, h, data.data(), data.size(), 0, 0);  // the thread runs in this process
  ASSERT_TRUE(parent.wait());
  platform::closeFile(h);
  const std::string childPath = dir.path() + "/child.bin";
  const int status = test::runWithFileLimit(1 << 20, [&] {
    const platform::Handle c = platform::openFile(
        childPath, platform::kReadWrite | platform::kCreate | platform::kTruncate | platform::kBinary, 0600);
    if (c == platform::kNoHandle) return 1;
    WriteQueue q;
    q.submit(thread, c, data.data(), data.size(), 4096, 0);
    const bool ok = q.wait();
    platform::closeFile(c);
    return ok ? 0 : 2;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(platform::fileSize(childPath), 4096 + 8192);
}

// A thread ends once its object is gone: a long-lived process that writes
// base after base does not gather threads.
TEST(WriteBehindTest, ThreadEndsWithItsObject) {
  const auto threads = [] {
    std::vector<platform::DirectoryEntry> tasks;
    return platform::listDirectory("/proc/self/task", tasks) ? int(tasks.size()) : -1;
  };
  const int before = threads();
  ASSERT_GT(before, 0);
  test::TempDir dir;
  const std::vector<uint8_t> data = fill(4096, 5);
  const platform::Handle h = platform::openFile(
      dir.path() + "/t.bin", platform::kReadWrite | platform::kCreate | platform::kTruncate | platform::kBinary, 0600);
  for (int round = 0; round < 5; ++round) {
    WriteThread thread;
    WriteQueue q;
    q.submit(thread, h, data.data(), data.size(), int64_t(round) * 4096, 0);
    ASSERT_TRUE(q.wait());
  }
  platform::closeFile(h);
  for (int i = 0; i < 300 && threads() > before; ++i) ::usleep(10000);
  EXPECT_EQ(threads(), before);
}

}  // namespace
}  // namespace veltra::writer
