/*
 * Runs the compression wrappers against zlib itself, against damaged or cut input, and from
 * several threads at once. The free functions compressZlib and inflateZlib are used in the first
 * and last tests, while the second also works with a Compressor and one Decompressor that is
 * reused after failures. Compressing returns a length, 0 if the output does not fit; inflating
 * returns a code.
 */
#include "storage/files/compression.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <thread>
#include <vector>

#include "storage/files/file_fixtures.h"

namespace veltra::storage {
namespace {

TEST(CompressionTest, InteroperatesWithZlibBothWays) {
  const auto text = test::sortedEntriesPage(4096, 3);
  std::vector<uint8_t> packed(4096);
  const size_t n = compressZlib(text.data(), text.size(), packed.data(), packed.size());
  ASSERT_GT(n, 2u);
  ASSERT_LT(n, text.size());
  EXPECT_EQ(packed[0], 0x78);
  EXPECT_EQ(packed[1], 0xDA);  // level 9
  std::vector<uint8_t> out(4096);
  // uncompress reads this as the room available and overwrites it with the length produced, so it
  // must be set before the call.
  uLongf outLength = uLongf(out.size());
  ASSERT_EQ(uncompress(out.data(), &outLength, packed.data(), uLong(n)), Z_OK);
  EXPECT_EQ(out, text);

  // zlib's own output inflates here, exactly or into a larger buffer.
  std::vector<uint8_t> z(compressBound(uLong(text.size())));
  uLongf zLength = uLongf(z.size());
  ASSERT_EQ(compress2(z.data(), &zLength, text.data(), uLong(text.size()), 9), Z_OK);
  // Clears the text that uncompress left, so the next comparison cannot pass on old bytes.
  std::fill(out.begin(), out.end(), 0);
  ASSERT_EQ(inflateZlib(z.data(), zLength, out.data(), out.size()), kInflateOk);
  EXPECT_EQ(out, text);
  std::vector<uint8_t> bigger(8192);
  size_t produced = 0;
  ASSERT_EQ(inflateZlib(z.data(), zLength, bigger.data(), bigger.size(), &produced), kInflateOk);
  EXPECT_EQ(produced, text.size());
  // Exact length required: a larger buffer without `produced` is a short output.
  EXPECT_EQ(inflateZlib(z.data(), zLength, bigger.data(), bigger.size()), kInflateShort);
  EXPECT_EQ(inflateZlib(z.data(), zLength, out.data(), 100), kInflateNoRoom);

  EXPECT_EQ(adler32(1, text.data(), text.size()), ::adler32(1, text.data(), uInt(text.size())));
}

TEST(CompressionTest, FailuresAreReported) {
  const auto noise = test::randomPage(4096, 1);
  std::vector<uint8_t> out(4095);
  EXPECT_EQ(compressZlib(noise.data(), noise.size(), out.data(), out.size()), 0u);  // does not fit
  Compressor c;
  ASSERT_TRUE(c.ok());
  EXPECT_GE(c.bound(noise.size()), noise.size());

  const auto text = test::sortedEntriesPage(2048, 5);
  std::vector<uint8_t> packed(2048);
  size_t n = c.compress(text.data(), text.size(), packed.data(), packed.size());
  ASSERT_GT(n, 10u);
  std::vector<uint8_t> page(2048);
  Decompressor d;
  // The cut at n - 1 loses just the last checksum byte. Any failure code will do, since the cuts
  // end in different parts of the stream.
  for (size_t cut : {size_t(0), size_t(1), n / 2, n - 1}) EXPECT_NE(d.decompress(packed.data(), cut, page.data(), page.size()), kInflateOk) << cut;
  auto bad = packed;
  bad[n - 1] ^= 1;  // checksum
  EXPECT_EQ(d.decompress(bad.data(), n, page.data(), page.size()), kInflateBadData);
  bad = packed;
  // The low four bits name the method and must be 8 for deflate; 0x1F has 15 there.
  bad[0] = 0x1F;  // header
  EXPECT_EQ(d.decompress(bad.data(), n, page.data(), page.size()), kInflateBadData);
}

TEST(CompressionTest, OneStatePerThread) {
  std::vector<std::thread> threads;
  std::vector<int> ok(4, 0);
  for (int t = 0; t < 4; ++t) {
    // Each thread writes only its own slot of a vector sized beforehand, and the counts are
    // checked after the joins, so no lock is needed.
    threads.emplace_back([t, &ok] {
      int good = 0;
      for (int i = 0; i < 50; ++i) {
        auto page = test::sortedEntriesPage(2048, uint32_t(t * 100 + i));
        std::vector<uint8_t> packed(2048), back(2048);
        size_t n = compressZlib(page.data(), page.size(), packed.data(), packed.size());
        if (n && inflateZlib(packed.data(), n, back.data(), back.size()) == kInflateOk && back == page) ++good;
      }
      ok[size_t(t)] = good;
    });
  }
  for (auto& th : threads) th.join();
  for (int g : ok) EXPECT_EQ(g, 50);
}

}  // namespace
}  // namespace veltra::storage
