// bench_collections [--quick]: times the document collections and the
// ordered set on sets of half a million documents (a tenth with --quick). Each
// line names an operation and its milliseconds; the last line is JSON.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "storage/collections/doc_sets.h"
#include "storage/collections/ordered_set.h"
#include "storage/files/stream.h"

namespace {

using namespace veltra::storage;
using Clock = std::chrono::steady_clock;

// A growable in-memory stream.
class VectorStream : public Stream {
 public:
  int32_t read(void* buffer, int32_t n) override {
    // The count is limited to the bytes left after pos_, so a read at the end returns 0, and a
    // negative n is treated as 0.
    int32_t take = std::max(0, std::min(n, int32_t(bytes_.size()) - pos_));
    std::memcpy(buffer, bytes_.data() + pos_, size_t(take));
    pos_ += take;
    return take;
  }
  int32_t write(const void* data, int32_t n) override {
    // Grows only when the write runs past the end; overwriting in the middle keeps the bytes after
    // it. The resize must come before data() is taken below, since it may move the buffer.
    if (size_t(pos_) + size_t(n) > bytes_.size()) bytes_.resize(size_t(pos_) + size_t(n));
    std::memcpy(bytes_.data() + pos_, data, size_t(n));
    pos_ += n;
    return n;
  }
  // Clamping keeps pos_ within 0..length, which read and truncate rely on.
  int32_t seek(int32_t offset) override { return pos_ = std::clamp(offset, 0, int32_t(bytes_.size())); }
  int32_t truncate() override {
    bytes_.resize(size_t(pos_));
    return pos_;
  }
  int32_t tell() const override { return pos_; }
  int32_t length() const override { return int32_t(bytes_.size()); }

 private:
  std::vector<uint8_t> bytes_;
  int32_t pos_ = 0;
};

std::vector<std::pair<std::string, double>> gResults;

// Runs f once and takes the time before printing, so output costs are not counted. The result also
// goes to gResults for the JSON line.
template <typename F>
void timed(const std::string& name, F&& f) {
  auto start = Clock::now();
  f();
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  std::printf("%-34s %10.1f ms\n", name.c_str(), ms);
  gResults.emplace_back(name, ms);
}

// Draws from 4n consecutive values starting at 100000, so repeats occur: n = 500000 gives ids
// 100000 to 2099999. A fixed seed gives the same ids on each run.
std::vector<int32_t> randomIds(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<int32_t> v(n);
  for (auto& x : v) x = 100000 + int32_t(rng() % (n * 4));
  return v;
}

int fill(DocIdSet& s, const std::vector<int32_t>& v) {
  int ok = 1;
  // Bitwise and keeps only the lowest bit of each result and does not stop at a failure, so the
  // full list is added either way.
  for (int32_t x : v) ok &= s.addId(x);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  size_t n = quick ? 50000 : 500000;
  auto big = randomIds(n, 1);
  auto half = randomIds(n / 2, 2);
  auto small = randomIds(n / 5, 3);
  int ok = 1;

  DocIdSet a;
  timed("DocIdSet add, random order", [&] { ok &= fill(a, big); });
  DocIdSet b;
  ok &= fill(b, half);
  DocIdSet c;
  ok &= fill(c, small);

  timed("DocIdSet Sect", [&] { ok &= a.Sect(b); });
  // Refilled from big, so that subtract starts from the full set rather than from what Sect left
  // in a.
  DocIdSet d;
  ok &= fill(d, big);
  timed("DocIdSet subtract", [&] { ok &= d.subtract(b); });
  timed("DocIdSet join (a fifth)", [&] { ok &= d.join(c); });
  timed("DocIdSet intersects (disjoint)", [&] {
    DocIdSet none;
    // Id 1 lies below the 100000 where randomIds starts, so it cannot be in d.
    ok &= none.addId(1);
    ok &= d.intersects(none) == 0;
  });

  VectorStream stream;
  timed("DocIdSet writeTo", [&] { ok &= d.writeTo(stream); });
  // Writing left the position after the last byte; without the rewind readFrom would get nothing.
  stream.seek(0);
  DocIdSet back;
  timed("DocIdSet readFrom", [&] { ok &= back.readFrom(stream); });
  ok &= back.total() == d.total();

  IdSet tree;
  timed("IdSet add, random order", [&] {
    for (int32_t x : big) ok &= tree.add(x) != nullptr;
  });
  size_t hits = 0;  // reported, so that the lookups are not optimised away
  timed("IdSet contains", [&] {
    // half is drawn from 100000 to 100000 + 2n - 1, the lower half of big's range, so lookups both
    // hit and miss.
    for (int32_t x : half) hits += tree.contains(x);
  });
  timed("IdSet seek", [&] {
    for (int32_t x : half) hits += tree.seek(x) != nullptr;
  });
  timed("IdSet walk and check", [&] { ok &= tree.check(); });

  std::printf("{\"n\": %zu, \"hits\": %zu, \"ok\": %s", n, hits, ok ? "true" : "false");
  // Names are printed unescaped, so those passed to timed must not contain quotes or backslashes.
  for (auto& [name, ms] : gResults) std::printf(", \"%s\": %.1f", name.c_str(), ms);
  std::printf("}\n");
  return ok ? 0 : 1;
}
