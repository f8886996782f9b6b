// Reading documents paragraph by paragraph, against the inflate floor.
//
//   bench_docs [--quick] [--docs N] [--dir D] [--keep] [--reuse]
//
// Writes N generated documents (10,000, or 1,000 with --quick) into a new
// base through DocumentWriter: Russian cp866 text drawn from a vocabulary,
// paragraphs of a few words to a few kilobytes, documents of one to a dozen
// blocks. Then, with the base reopened read-only, it measures in turns:
//   - ours: open every document and fetch every paragraph with its text;
//   - the floor: the same blocks' stored bytes read with pread from the
//     .ndt file (page numbers worked out beforehand) and inflated with
//     libdeflate into a block buffer, with no checks, no paragraph indexing
//     and no document opening.
// Each side runs several rounds and keeps its best; the last line is one
// JSON object with vs_inflate_floor = our time / the floor's time. --keep
// leaves the base in D; --reuse reads the base an earlier --keep left there
// (of the same N) instead of writing it again.
#include <libdeflate.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/temp_folder.h"
#include "storage/base/database.h"
#include "storage/documents/document.h"
#include "storage/documents/document_writer.h"
#include "support/bytes.h"

namespace {

using namespace veltra;
using storage::Document;
using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

constexpr storage::DocId kFirstDoc = 100000;

// A vocabulary of cp866 words; drawn with a skew, as in real text.
std::vector<std::string> vocabulary(std::mt19937& rng) {
  std::vector<std::string> words;
  std::uniform_int_distribution<int> letter(0, 31), length(2, 12);
  for (int i = 0; i < 3000; ++i) {
    std::string w;
    int n = length(rng);
    for (int k = 0; k < n; ++k) {
      int c = letter(rng);
      w += char(c < 16 ? 0xA0 + c : 0xE0 + (c - 16));
    }
    if (i % 7 == 0) w[0] = char(uint8_t(w[0]) >= 0xE0 ? uint8_t(w[0]) - 0x50 : uint8_t(w[0]) - 0x20);
    words.push_back(w);
  }
  return words;
}

std::string sentence(std::mt19937& rng, const std::vector<std::string>& words, size_t length) {
  std::string s;
  while (s.size() < length) {
    // Squaring a uniform draw favours the front of the vocabulary.
    double u = std::uniform_real_distribution<double>(0, 1)(rng);
    s += words[size_t(u * u * double(words.size() - 1))];
    s += (rng() % 12 == 0) ? ", " : " ";
  }
  s.resize(length);
  return s;
}

struct Options {
  int docs = 10000;
  std::string dir;
  bool keep = false;
  bool reuse = false;
};

// The pages of one stored block, as the floor reads them.
struct FloorBlock {
  std::vector<std::pair<int32_t, int>> pieces;  // first page, page count
};

int64_t generate(storage::Database& db, int docs) {
  std::mt19937 rng(20240517);
  const auto words = vocabulary(rng);
  std::vector<uint8_t> data;
  int64_t text = 0;
  for (int i = 0; i < docs; ++i) {
    storage::DocumentWriter w;
    std::string name = "Document " + std::to_string(i);
    if (w.open(db, kFirstDoc + i, name, storage::BaseDate{2024, 17, 5}, storage::BaseTime{}, storage::kMethodZlib) != 1)
      return -1;
    const int blocksWanted = 1 + int(rng() % 3);
    const size_t target = size_t(blocksWanted) * 15000 - rng() % 12000;
    size_t written = 0;
    while (written < target) {
      const int kind = int(rng() % 10);
      const size_t len = kind == 0 ? 0 : kind < 7 ? 40 + rng() % 400 : 500 + rng() % 3000;
      std::string s = sentence(rng, words, len);
      data.assign(5 + s.size(), 0);
      data[0] = 8;
      std::memcpy(data.data() + 5, s.data(), s.size());
      if (w.addParagraph(10, int(data.size()), data.data()) != 1) return -1;
      written += data.size() + 3;
      text += int64_t(s.size());
    }
    if (w.close() != 1) return -1;
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--quick") {
      o.docs = 1000;
    } else if (a == "--docs" && i + 1 < argc) {
      o.docs = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--dir" && i + 1 < argc) {
      o.dir = argv[++i];
    } else if (a == "--keep") {
      o.keep = true;
    } else if (a == "--reuse") {
      o.reuse = o.keep = true;
    } else {
      std::fprintf(stderr, "usage: bench_docs [--quick] [--docs N] [--dir D] [--keep] [--reuse]\n");
      return 2;
    }
  }
  std::string dir = o.dir;
  if (dir.empty()) {
    dir = platform::makeTemporaryFolder(std::filesystem::temp_directory_path().string(), "veltra-bench-docs-");
    if (dir.empty()) return 1;
  }
  std::filesystem::create_directories(dir);
  const std::string name = dir + "/docs";

  auto t0 = Clock::now();
  int64_t textBytes = 0;
  if (o.reuse && std::filesystem::exists(name + ".ndt")) {
    auto db = storage::Database::open(name, platform::kReadOnly);
    for (int i = 0; i < o.docs && db->check(); ++i) {
      auto doc = storage::openDocument(*db, kFirstDoc + i);
      if (!doc) return 1;
      for (int32_t n = 0; n < doc->paragraphCount(); ++n)
        if (const uint8_t* r = doc->paragraph(n)) textBytes += int64_t(Document::text(r).size());
    }
  } else {
    auto db = storage::Database::open(name, platform::kReadWrite | storage::kCreateBase);
    if (!db->check()) {
      std::fprintf(stderr, "bench_docs: cannot create %s\n", name.c_str());
      return 1;
    }
    textBytes = generate(*db, o.docs);
    if (textBytes < 0 || db->close() != 0) {
      std::fprintf(stderr, "bench_docs: writing the documents failed\n");
      return 1;
    }
  }
  std::fprintf(stderr, "generated %d documents (%.1f MB of text) in %.1f s\n", o.docs, double(textBytes) / 1e6,
               seconds(t0));

  auto db = storage::Database::open(name, platform::kReadOnly);
  if (!db->check()) {
    std::fprintf(stderr, "bench_docs: cannot open %s (check step %d)\n", name.c_str(), db->lastCheck());
    return 1;
  }

  // The floor's plan: each block's pages, from the documents' attributes.
  std::vector<FloorBlock> plan;
  std::vector<int> textLengths;
  int64_t paragraphs = 0;
  for (int i = 0; i < o.docs; ++i) {
    auto doc = storage::openDocument(*db, kFirstDoc + i);
    if (!doc) {
      std::fprintf(stderr, "bench_docs: no document %d\n", kFirstDoc + i);
      return 1;
    }
    paragraphs += doc->paragraphCount();
    std::vector<int32_t> pages;
    for (const auto& r : doc->runs())
      for (int k = 0; k < r.pageCount; ++k) pages.push_back(r.firstPage + k);
    for (const auto& b : doc->blocks()) {
      FloorBlock fb;
      for (int32_t ord = b.firstOrdinal; ord <= b.lastOrdinal; ++ord) {
        const int32_t p = pages[size_t(ord)];
        if (!fb.pieces.empty() && fb.pieces.back().first + fb.pieces.back().second == p)
          ++fb.pieces.back().second;
        else
          fb.pieces.push_back({p, 1});
      }
      plan.push_back(fb);
    }
  }

  const platform::Handle fd = platform::openFile(name + ".ndt", platform::kReadOnly);
  if (fd == platform::kNoHandle) {
    std::fprintf(stderr, "bench_docs: cannot open %s.ndt\n", name.c_str());
    return 1;
  }
  libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
  std::vector<uint8_t> raw(storage::kMaxStoredBlock), out(storage::kBlockAreaSize);

  // The floor: read each block's bytes, inflate them.
  auto floorRound = [&]() -> double {
    auto start = Clock::now();
    uint64_t sum = 0;
    for (const FloorBlock& fb : plan) {
      size_t off = 0;
      for (const auto& [page, count] : fb.pieces) {
        const size_t want = size_t(count) * storage::kNdtPageSize;
        if (platform::readAt(fd, raw.data() + off, want, int64_t(page) * storage::kNdtPageSize) != int64_t(want))
          return -1;
        off += want;
      }
      const size_t textLength = size_t(le16(raw.data() + storage::kStoredTextLength));
      const size_t storedLength = size_t(le16(raw.data() + storage::kStoredLength));
      if (raw[0] == storage::kMethodZlib) {
        if (libdeflate_zlib_decompress(inflater, raw.data() + storage::kStoredData, storedLength, out.data(),
                                       textLength, nullptr) != LIBDEFLATE_SUCCESS)
          return -1;
      } else {
        std::memcpy(out.data(), raw.data() + storage::kStoredData, textLength);
      }
      sum += out[textLength / 2];
    }
    static volatile uint64_t sink;
    sink = sum;
    (void)sink;
    return seconds(start);
  };

  // Ours: every paragraph of every document, with its text.
  auto oursRound = [&]() -> double {
    auto start = Clock::now();
    uint64_t sum = 0;
    int64_t seen = 0;
    for (int i = 0; i < o.docs; ++i) {
      auto doc = storage::openDocument(*db, kFirstDoc + i);
      if (!doc) return -1;
      const int32_t count = doc->paragraphCount();
      for (int32_t n = 0; n < count; ++n) {
        const uint8_t* r = doc->paragraph(n);
        if (!r) return -1;
        sum += Document::text(r).size();
        ++seen;
      }
    }
    static volatile uint64_t sink;
    sink = sum;
    (void)sink;
    return seen == paragraphs ? seconds(start) : -1;
  };

  // Warm the OS cache, then alternate rounds and keep each side's best.
  if (floorRound() < 0 || oursRound() < 0) {
    std::fprintf(stderr, "bench_docs: reading failed\n");
    return 1;
  }
  const int rounds = o.docs >= 5000 ? 5 : 7;
  double best = 1e30, bestFloor = 1e30;
  for (int r = 0; r < rounds; ++r) {
    bestFloor = std::min(bestFloor, floorRound());
    best = std::min(best, oursRound());
  }
  libdeflate_free_decompressor(inflater);
  platform::closeFile(fd);
  db.reset();
  if (!o.keep && o.dir.empty()) std::filesystem::remove_all(dir);

  const double mb = double(textBytes) / 1e6;
  std::printf("documents %d, blocks %zu, paragraphs %lld, text %.1f MB\n", o.docs, plan.size(),
              (long long)paragraphs, mb);
  std::printf("ours:  %.3f s  %.0f MB/s of text (open, every paragraph)\n", best, mb / best);
  std::printf("floor: %.3f s  %.0f MB/s of text (pread + libdeflate per block)\n", bestFloor, mb / bestFloor);
  std::printf(
      "{\"docs\":%d,\"blocks\":%zu,\"paragraphs\":%lld,\"text_mb\":%.2f,\"read_s\":%.4f,\"floor_s\":%.4f,"
      "\"read_text_mb_per_s\":%.1f,\"floor_text_mb_per_s\":%.1f,\"vs_inflate_floor\":%.3f}\n",
      o.docs, plan.size(), (long long)paragraphs, mb, best, bestFloor, mb / best, mb / bestFloor, best / bestFloor);
  return 0;
}
