// vmkdist: writes a distribution folder of generated source bases.
//
//   vmkdist --out DIR [--seed S] [--docs N] [--sets K] [--threads T] [--quiet]
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "distgen/generator.h"
#include "tools/common/command_line.h"

namespace {

// The defaults quoted here are not set in main(): an option left out keeps what
// DistributionOptions starts with, so a default changed there must be changed here too.
const char kUsage[] =
    "usage: vmkdist --out DIR [--seed S] [--docs N] [--sets K] [--threads T] [--quiet]\n"
    "  Writes a distribution folder of generated source bases into DIR (which\n"
    "  must not exist or be empty):\n"
    "    DIR/veltra.ini, DIR/bases.org, DIR/Data/, DIR/veltra4x/data/SET.{ndt,key,str,blb}\n"
    "  --seed S     seed of everything generated (default 1)\n"
    "  --docs N     content documents per set (default 300)\n"
    "  --sets K     number of sets (default 1)\n"
    "  --threads T  text packing threads (default 2)\n"
    "  --quiet      no progress line\n"
    "  --help, --version  this text, the program's version\n";

// Accepts a whole decimal number from lo to hi, both included, and writes *out only on success.
// Null is refused like empty text, so main() can pass the missing value of a last option straight
// in.
bool parseNumber(const char* text, long long lo, long long hi, long long* out) {
  if (!text || !*text) return false;
  char* end = nullptr;
  // strtoll reports overflow through errno but does not clear it on success, so an old error would
  // otherwise refuse a good number.
  errno = 0;
  long long v = std::strtoll(text, &end, 10);
  // The end check refuses trailing text: "12x" stops at the x.
  if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
  *out = v;
  return true;
}

bool parseSeed(const char* text, unsigned long long* out) {
  // strtoull would accept a minus sign and wrap the value, turning "-1" into 18446744073709551615.
  if (!text || !*text || *text == '-') return false;
  char* end = nullptr;
  errno = 0;
  // Base 0 lets the prefix choose the base: "0x10" is 16 and "010" is 8, unlike in parseNumber().
  unsigned long long v = std::strtoull(text, &end, 0);
  if (errno != 0 || *end != '\0') return false;
  *out = v;
  return true;
}

}  // namespace

// Exit status: 0 when the distribution was written or a help or version text was asked for and
// printed without trouble, 1 when generating failed, 2 for a bad command line.
int main(int argc, char** argv) {
  using namespace veltra::distgen;
  DistributionOptions options;
  bool quiet = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Fetched before it is known whether the option takes a value; the branches that use it step i
    // past it, so that it is not read as an option next.
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    long long n = 0;
    if (a == "-h" || a == "--help") {
      return veltra::tools::printHelp(kUsage);
    } else if (a == "--version") {
      return veltra::tools::printVersion("vmkdist");
    } else if (a == "--quiet") {
      quiet = true;
    } else if (a == "--out") {
      // The comma expression prints the message and then returns 2; the branches below do the
      // same.
      if (!value || !*value) return std::fprintf(stderr, "vmkdist: --out needs a folder\n%s", kUsage), 2;
      options.outDir = value, ++i;
    } else if (a == "--seed") {
      unsigned long long s = 0;
      if (!parseSeed(value, &s)) return std::fprintf(stderr, "vmkdist: --seed needs a number, not '%s'\n", value ? value : ""), 2;
      options.seed = s, ++i;
    } else if (a == "--docs") {
      if (!parseNumber(value, 1, kMaxDocs, &n))
        return std::fprintf(stderr, "vmkdist: --docs needs a number of documents from 1 to %d, not '%s'\n", int(kMaxDocs),
                            value ? value : ""), 2;
      options.docs = int32_t(n), ++i;
    } else if (a == "--sets") {
      if (!parseNumber(value, 1, kMaxSets, &n))
        return std::fprintf(stderr, "vmkdist: --sets needs a number from 1 to %d, not '%s'\n", kMaxSets, value ? value : ""), 2;
      options.sets = int(n), ++i;
    } else if (a == "--threads") {
      if (!parseNumber(value, 1, 16, &n))
        return std::fprintf(stderr, "vmkdist: --threads needs a number from 1 to 16, not '%s'\n", value ? value : ""), 2;
      options.threads = int(n), ++i;
    } else {
      std::fprintf(stderr, "vmkdist: unknown argument '%s'\n%s", a.c_str(), kUsage);
      return 2;
    }
  }
  if (options.outDir.empty()) {
    std::fprintf(stderr, "vmkdist: no output folder (--out DIR)\n%s", kUsage);
    return 2;
  }

  const auto start = std::chrono::steady_clock::now();
  // Set a second back so that the first report passes the 250 ms check instead of being held off.
  auto last = start - std::chrono::seconds(1);
  bool shown = false;
  ProgressFn progress;
  // With --quiet the function stays empty and is handed to the generator that way.
  if (!quiet) {
    progress = [&](const Progress& p) {
      auto now = std::chrono::steady_clock::now();
      // Limits the line to about four updates a second, but lets a stage's last report through:
      // 500 of 500 is shown even 10 ms after 499.
      if (now - last < std::chrono::milliseconds(250) && !(p.total > 0 && p.done == p.total)) return;
      last = now;
      double seconds = std::chrono::duration<double>(now - start).count();
      // Without a total there are no counts to show; the other form pads with 30 blanks to cover
      // those left by an earlier line, as the carriage return only moves back and erases nothing.
      if (p.total > 0)
        std::fprintf(stderr, "\rvmkdist: set %d/%d  %-10s %lld/%lld  %.0f MB of text  %.0f s   ", p.set + 1, p.sets, p.stage,
                     (long long)p.done, (long long)p.total, double(p.textBytes) / 1e6, seconds);
      else
        std::fprintf(stderr, "\rvmkdist: set %d/%d  %-10s %30s %.0f s   ", p.set + 1, p.sets, p.stage, "", seconds);
      std::fflush(stderr);
      shown = true;
    };
  }
  DistributionSummary summary;
  std::string error;
  int rc = generateDistribution(options, progress, &summary, &error);
  // The progress line has no line break of its own, so one is added before an error or the summary
  // follows.
  if (shown) std::fputc('\n', stderr);
  if (rc != kMkOk) {
    std::fprintf(stderr, "vmkdist: %s\n", error.c_str());
    return 1;
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("distribution: %s\n", summary.distribution.c_str());
  std::printf("initialisation file: %s\nregister: %s\ninstall folder: %s\n", summary.iniPath.c_str(),
              summary.registerPath.c_str(), summary.installFolder.c_str());
  // Megabytes here are millions of bytes, so 2500000 prints as 2.5. The line is left open for the
  // segment numbers, which the inner loop appends.
  for (const BaseSummary& s : summary.sets) {
    std::printf("set %s: %d documents (%d..%d), %d service documents, %.1f MB of text, %d objects (%d external), "
                "%.1f MB on disk, segments",
                s.path.c_str(), s.documents, s.firstDoc, s.lastDoc, s.serviceDocuments, double(s.textBytes) / 1e6,
                s.blobs, s.externalBlobs, double(s.fileBytes) / 1e6);
    for (uint16_t seg : s.segments) std::printf(" %u", unsigned(seg));
    std::printf("\n");
  }
  std::printf("done in %.1f s\n", seconds);
  return 0;
}
