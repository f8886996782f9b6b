// Generating a distribution with vmkdist, against a plain write of as many
// bytes as the generated files hold.
//
//   bench_mkdist [--quick] [--docs N] [--threads T] [--dir D] [--keep]
//
// Writes one set of N documents (200000, about 1 GB of paragraph text; 20000
// with --quick) into a fresh folder under D (default $TMPDIR), then writes
// the same number of bytes to one file in 1 MB pieces, as the peer. Both
// sides are timed to the page cache and then to the disk, the same way: the
// time of the writing, then the time to sync every file written (vmkdist
// itself never syncs). The folder is removed unless --keep. The last line
// is one JSON object: docs_per_s, mb_per_s (paragraph text), seconds and
// synced_s, and the peer's cached and synced times.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "distgen/generator.h"
#include "platform/temp_folder.h"
#include "platform/file.h"

namespace {

using Clock = std::chrono::steady_clock;
double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Syncs every file under `dir` to the disk.
void syncAll(const std::string& dir) {
  using namespace veltra;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    platform::Handle h = platform::openFile(e.path().string(), platform::kReadOnly);
    if (h == platform::kNoHandle) continue;
    (void)platform::syncFile(h);
    (void)platform::closeFile(h);
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace veltra;
  int docs = 200000;
  int threads = 2;
  bool keep = false;
  std::string root = std::filesystem::temp_directory_path().string();
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--quick") docs = 20000;
    else if (a == "--docs" && i + 1 < argc) docs = std::atoi(argv[++i]);
    else if (a == "--threads" && i + 1 < argc) threads = std::atoi(argv[++i]);
    else if (a == "--dir" && i + 1 < argc) root = argv[++i];
    else if (a == "--keep") keep = true;
    else {
      std::fprintf(stderr, "usage: bench_mkdist [--quick] [--docs N] [--threads T] [--dir D] [--keep]\n");
      return 2;
    }
  }
  const std::string dir = platform::makeTemporaryFolder(root, "veltra-bench-mkdist-");
  if (dir.empty()) {
    std::fprintf(stderr, "bench_mkdist: cannot make a folder under %s\n", root.c_str());
    return 1;
  }

  distgen::DistributionOptions o;
  o.outDir = dir + "/dist";
  o.docs = docs;
  o.threads = threads;
  distgen::DistributionSummary summary;
  std::string error;
  auto last = Clock::now();
  const auto start = Clock::now();
  std::string stage;
  int rc = distgen::generateDistribution(
      o,
      [&](const distgen::Progress& p) {
        if (stage != p.stage) {
          // Each stage on a line of its own, with the time it started.
          stage = p.stage;
          std::fprintf(stderr, "\n%7.1f s  %s", since(start), p.stage);
        }
        if (since(last) < 1.0) return;
        last = Clock::now();
        std::fprintf(stderr, "\r%-10s %lld/%lld  %.0f MB of text  %.0f s   ", p.stage, (long long)p.done,
                     (long long)p.total, double(p.textBytes) / 1e6, since(start));
      },
      &summary, &error);
  const double seconds = since(start);
  std::fprintf(stderr, "\n");
  if (rc != distgen::kMkOk) {
    std::fprintf(stderr, "bench_mkdist: %s\n", error.c_str());
    std::filesystem::remove_all(dir);
    return 1;
  }
  const distgen::BaseSummary& s = summary.sets[0];
  const auto syncStart = Clock::now();
  syncAll(dir + "/dist");
  const double synced = seconds + since(syncStart);

  // The peer: the same bytes written plainly.
  const std::string plain = dir + "/plain.bin";
  std::vector<uint8_t> chunk(1 << 20);
  for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = uint8_t(i * 2654435761u >> 13);
  const auto peerStart = Clock::now();
  platform::Handle h = platform::openFile(plain, platform::kWriteOnly | platform::kCreate | platform::kTruncate);
  int64_t left = s.fileBytes;
  while (h != platform::kNoHandle && left > 0) {
    size_t n = size_t(std::min<int64_t>(left, int64_t(chunk.size())));
    if (platform::writeFile(h, chunk.data(), n) != int64_t(n)) break;
    left -= int64_t(n);
  }
  const double peer = since(peerStart);
  if (h != platform::kNoHandle) platform::syncFile(h), platform::closeFile(h);
  const double peerSynced = since(peerStart);

  const double textMb = double(s.textBytes) / 1e6, fileMb = double(s.fileBytes) / 1e6;
  std::printf("set: %s, %d documents, %.1f MB of text, %.1f MB of files (%d objects)\n", s.path.c_str(), s.documents,
              textMb, fileMb, s.blobs);
  std::printf("vmkdist: %.1f s, %.0f documents/s, %.1f MB/s of text, %.1f MB/s of files\n", seconds,
              s.documents / seconds, textMb / seconds, fileMb / seconds);
  std::printf("vmkdist and a sync of its files: %.1f s\n", synced);
  std::printf("plain write of %.1f MB: %.2f s, %.1f MB/s; with its sync %.2f s\n", fileMb, peer, fileMb / peer,
              peerSynced);
  std::printf("vmkdist against the plain write: %.1fx cached, %.1fx synced\n", seconds / peer, synced / peerSynced);
  if (!keep) std::filesystem::remove_all(dir);
  else std::printf("kept %s\n", dir.c_str());
  std::printf("{\"bench\":\"mkdist\",\"docs\":%d,\"threads\":%d,\"seconds\":%.2f,\"docs_per_s\":%.0f,\"mb_per_s\":%.2f,"
              "\"text_mb\":%.1f,\"file_mb\":%.1f,\"file_mb_per_s\":%.2f,\"peer_plain_write_s\":%.2f,"
              "\"peer_mb_per_s\":%.1f,\"synced_s\":%.2f,\"peer_synced_s\":%.2f,\"vs_plain_cached\":%.2f,"
              "\"vs_plain_synced\":%.2f}\n",
              s.documents, threads, seconds, s.documents / seconds, textMb / seconds, textMb, fileMb, fileMb / seconds,
              peer, fileMb / peer, synced, peerSynced, seconds / peer, synced / peerSynced);
  return 0;
}
