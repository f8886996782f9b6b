// vfile: looks into, packs and copies paged base files.
//
//   vfile info FILE [--json]       header fields, volumes and named values
//   vfile pack FILE                packs FILE (beside it, then renamed over it)
//   vfile copy SRC DST [--unpack]  copies SRC to DST (unpacked with --unpack)
//
// Exit status 0 on success, 1 on a failure, 2 on a usage error.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"
#include "storage/files/pack_file.h"
#include "storage/files/page_io.h"
#include "storage/files/paged_file.h"
#include "support/bytes.h"
#include "support/console/progress_sink.h"
#include "support/log/code_page.h"
#include "tools/common/command_line.h"

namespace {

using veltra::storage::PagedFile;
namespace storage = veltra::storage;
namespace platform = veltra::platform;

constexpr char kUsage[] =
    "usage: vfile info FILE [--json]\n"
    "       vfile pack FILE\n"
    "       vfile copy SRC DST [--unpack]\n"
    "       vfile --help | --version\n";

int usage(const std::string& why = {}) { return veltra::tools::usageError("vfile", why, kUsage); }

// Bytes are separated by single spaces with none in front, so 1, 10 and 255 give "01 0a ff". The
// result needs no escaping inside a JSON string.
std::string hex(const std::vector<uint8_t>& bytes) {
  std::string out;
  char b[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(b, sizeof b, i ? " %02x" : "%02x", bytes[i]);
    out += b;
  }
  return out;
}

// What a value means, for the values the bases use; empty when unknown.
std::string decode(const std::string& name, const std::vector<uint8_t>& v) {
  char text[96];
  // This value carries no data; its presence alone is the mark.
  if (name == "*PACKED*" && v.empty()) return "file is packed";
  // The size is tested together with the name here and below, so a value of an unexpected length
  // is not read past its end. It falls through to the tests that follow.
  if (name == "Ready" && v.size() == 4) {
    std::snprintf(text, sizeof text, "base state 0x%08" PRIx32, veltra::le32(v.data()));
    return text;
  }
  if ((name == "FatSize" || name == "Optimized") && v.size() == 2) {
    std::snprintf(text, sizeof text, "%u", unsigned(veltra::le16(v.data())));
    return text;
  }
  // The day comes before the month, so v[3] is printed before v[2]: E8 07 05 03 0E 1E 00 00 gives
  // 2024-03-05 14:30:00.
  if (name == "HSTS" && v.size() == 8) {
    // year (16 bits), day, month, hour, minute, second, 0
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", unsigned(veltra::le16(v.data())), unsigned(v[3]),
                  unsigned(v[2]), unsigned(v[4]), unsigned(v[5]), unsigned(v[6]));
    return text;
  }
  // Recognised by size alone, whatever the name, so it must stay after the tests by name.
  if (v.size() == 24) return "index-info record";
  return {};
}

// Texts handed in are UTF-8 already; only quotes and control bytes are escaped.
std::string jsonString(std::string_view s) {
  std::string out = "\"";
  char b[8];
  // The characters are taken as unsigned. With a signed char the bytes of multi-byte UTF-8 letters
  // would be negative, fall under 0x20 and be escaped as control bytes.
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20 || c == 0x7F) {
      std::snprintf(b, sizeof b, "\\u%04x", unsigned(c));
      out += b;
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

std::string magicText(int32_t magic) {
  if (magic == storage::kMagicValid) return "valid";
  if (magic == storage::kMagicCopying) return "copy in progress";
  return "not a valid base file";
}

struct VolumeInfo {
  int volume;
  std::string name;
  bool exists;
  int32_t first = -1, last = -1;  // explicit table entries only
};

// Lists the volumes from 1 up to the last one, with their names and whether they are on disk. The
// list is empty for a packed file, and info then prints no volumes section.
std::vector<VolumeInfo> volumesOf(const PagedFile& f) {
  std::vector<VolumeInfo> out;
  if (f.isPacked()) return out;
  const bool table = storage::isVolumeTable(f.volumeWord());
  for (int v = 1; v <= f.lastVolume(); ++v) {
    std::string name = storage::volumeName(f.path(), v);
    // Volumes count from 1 and table entries from 0, so volume 3 has entry 2. Without an explicit
    // table there is no entry to ask for, and a default one stands in.
    const storage::VolumeEntry e = table ? f.volumeEntry(v - 1) : storage::VolumeEntry{};
    out.push_back({v, name, platform::fileExists(name), e.first, e.last});
  }
  return out;
}

// Prints the header of one file, as a single JSON object or as aligned text. Everything is
// gathered before the two forms part, so both show the same state of the file.
int info(const std::string& path, bool json) {
  PagedFile f(path, platform::kReadOnly);
  if (!f.isOpen()) {
    std::fprintf(stderr, "vfile: %s: cannot open, or not a paged base file (damaged header)\n", path.c_str());
    return 1;
  }
  auto h = f.header();
  // One byte longer than the field and zeroed first, so the text is terminated even when the
  // identification fills its whole width.
  char ident[storage::kHeaderIdentLength + 1] = {};
  std::memcpy(ident, h.data() + storage::kHeaderIdent, storage::kHeaderIdentLength);
  const int32_t magic = f.magic();
  const int32_t w = f.volumeWord();
  const auto values = f.namedValues();
  const auto volumes = volumesOf(f);
  const int64_t fileSize = platform::fileSize(path);
  // The volume word has three readings: 0 leaves the volume size to the opener, 64 or more is the
  // size in pages, and a smaller number counts table entries. So 100 means volumes of 100 pages
  // and 3 means a table with 3 entries.
  std::string mode = w == 0 ? "fixed-size volumes (opener's size)"
                     : w >= 64 ? "fixed-size volumes of " + std::to_string(w) + " pages"
                               : "explicit volume table, " + std::to_string(w) + " entries";

  // The JSON is printed piece by piece, so the commas between list items are written by hand, in
  // front of each item but the first. Names and the identification are converted from code page
  // 866 before they are escaped.
  if (json) {
    std::printf("{\"path\":%s,\"magic\":%" PRId32 ",\"valid\":%s,\"ident\":%s,\"pageSize\":%d,\"valueOffset\":%d,"
                "\"pageCount\":%" PRId32 ",\"freeHead\":%" PRId32 ",\"freeTail\":%" PRId32 ",\"volumeWord\":%" PRId32
                ",\"packed\":%s,\"sizeKb\":%" PRId32 ",\"fileBytes\":%" PRId64 ",\"volumes\":[",
                jsonString(path).c_str(), magic, f.isValid() ? "true" : "false",
                jsonString(veltra::support::toUtf8(veltra::support::kCp866, ident)).c_str(),
                f.pageSize(), f.valueOffset(), f.pageCount(), f.freeListHead(), f.freeListTail(), w,
                f.isPacked() ? "true" : "false", f.sizeInKb(), fileSize);
    for (size_t i = 0; i < volumes.size(); ++i) {
      const auto& v = volumes[i];
      std::printf("%s{\"volume\":%d,\"name\":%s,\"exists\":%s,\"first\":%" PRId32 ",\"last\":%" PRId32 "}",
                  i ? "," : "", v.volume, jsonString(v.name).c_str(), v.exists ? "true" : "false", v.first, v.last);
    }
    std::printf("],\"values\":[");
    for (size_t i = 0; i < values.size(); ++i) {
      const auto& v = values[i];
      std::printf("%s{\"name\":%s,\"length\":%zu,\"hex\":\"%s\",\"decoded\":%s}", i ? "," : "",
                  jsonString(veltra::support::toUtf8(veltra::support::kCp866, v.name)).c_str(), v.value.size(),
                  hex(v.value).c_str(),
                  jsonString(decode(v.name, v.value)).c_str());
    }
    std::printf("]}\n");
    return 0;
  }

  std::printf("file            %s\n", path.c_str());
  std::printf("magic           %" PRId32 " (%s)\n", magic, magicText(magic).c_str());
  std::printf("identification  \"%s\"\n", ident);
  std::printf("page size       %d\n", f.pageSize());
  std::printf("values at       %d\n", f.valueOffset());
  std::printf("page count      %" PRId32 "\n", f.pageCount());
  std::printf("free list       head %" PRId32 ", tail %" PRId32 "\n", f.freeListHead(), f.freeListTail());
  std::printf("volume word     %" PRId32 " (%s)\n", w, mode.c_str());
  std::printf("packed          %s\n", f.isPacked() ? "yes" : "no");
  std::printf("size            %" PRId32 " KB of data (%" PRId32 " KB unpacked), %" PRId64 " bytes on disk\n",
              f.sizeInKb(), f.sizeInKb(true), fileSize);
  if (!volumes.empty()) {
    std::printf("volumes\n");
    for (const auto& v : volumes) {
      std::printf("  %2d  %s%s", v.volume, v.name.c_str(), v.exists ? "" : "  (missing)");
      // -1 in both fields stands for no explicit range, and nothing is printed then.
      if (v.first != -1 || v.last != -1) std::printf("  pages %" PRId32 "..%" PRId32, v.first, v.last);
      std::printf("\n");
    }
  }
  std::printf("named values    %zu\n", values.size());
  for (const auto& v : values) {
    std::string shown = veltra::support::toUtf8(veltra::support::kCp866, v.name);
    std::printf("  %-20s %3zu  %s", shown.c_str(), v.value.size(), hex(v.value).c_str());
    std::string meaning = decode(v.name, v.value);
    // The two spaces set the meaning apart from the hex digits. An empty value has no digits, so
    // the gap is left out.
    if (!meaning.empty()) std::printf("%s= %s", v.value.empty() ? "" : "  ", meaning.c_str());
    std::printf("\n");
  }
  return 0;
}

// Shows the packing or copying progress on one line of the terminal.
class LineSink : public veltra::support::ProgressSink {
 public:
  // Progress texts arrive in KOI8-R and are converted to UTF-8 in showLine, just before they reach
  // the terminal.
  LineSink() : ProgressSink(veltra::support::kKoi8r, veltra::support::kKoi8r) {}
  void showLine(const char* text, int) override {
    line_ = veltra::support::toUtf8(veltra::support::kKoi8r, text);
    draw();
  }
  // Called when only the percentage has moved; the last text from showLine is drawn again with the
  // new number.
  void drawProgress() override { draw(); }
  void finish() {
    // Ends the progress line, if one was drawn. Call it before printing a result or an error, or
    // that message would continue on the same line.
    if (shown_) std::fputc('\n', stderr);
  }

 private:
  void draw() {
    // The carriage return makes each drawing overwrite the one before. No newline follows, so the
    // flush is needed to make the line visible at once. Standard error keeps the progress out of
    // redirected output.
    std::fprintf(stderr, "\r%s  %3d%%", line_.c_str(), percent());
    std::fflush(stderr);
    shown_ = true;
  }
  std::string line_;
  bool shown_ = false;
};

int pack(const std::string& path) {
  int32_t before = 0;
  {
    // This block closes the file again before packFile runs, which replaces it by a rename. Only
    // the size before packing is carried out of it.
    PagedFile f(path, platform::kReadOnly);
    // A file that is packed already counts as success and is left alone.
    if (f.isOpen() && f.isPacked()) {
      std::printf("%s is packed already\n", path.c_str());
      return 0;
    }
    before = f.sizeInKb(true);
  }
  LineSink sink;
  const veltra::support::Status packed = storage::packFile(path, &sink);
  sink.finish();
  if (!packed) {
    // The text is printed with an explicit length, so it does not need a terminating zero.
    std::fprintf(stderr, "vfile: %.*s; the file is as it was\n", int(packed.text().size()), packed.text().data());
    return 1;
  }
  // The file is opened anew, because the size wanted here is that of the packed file now standing
  // under the same name.
  PagedFile f(path, platform::kReadOnly);
  std::printf("%s packed: %" PRId32 " KB -> %" PRId32 " KB\n", path.c_str(), before, f.sizeInKb());
  return 0;
}

// Copies through PagedFile and marks the copy valid as the last step, so the valid mark is not set
// on a copy that broke off.
int copy(const std::string& from, const std::string& to, bool unpack) {
  PagedFile f(from, platform::kReadOnly);
  if (!f.isOpen()) {
    std::fprintf(stderr, "vfile: %s: cannot open, or not a paged base file\n", from.c_str());
    return 1;
  }
  LineSink sink;
  // The sink has to be in place before copyTo starts, or no progress would be shown.
  f.setSink(&sink);
  auto dest = f.copyTo(to, storage::kDefaultMaxVolumeSize, unpack);
  sink.finish();
  if (!dest) {
    std::fprintf(stderr, "vfile: cannot copy %s to %s\n", from.c_str(), to.c_str());
    return 1;
  }
  // The copy is complete: mark it valid.
  dest->setMagic(storage::kMagicValid);
  // The copy counts as done only when close() succeeds, since the valid mark set just before may
  // still have to reach the disk.
  if (dest->close() != 0) {
    std::fprintf(stderr, "vfile: %s: cannot write the header\n", to.c_str());
    return 1;
  }
  // "(unpacked)" is added only when it was asked for and the source was really packed; --unpack on
  // an unpacked file is no error.
  std::printf("%s -> %s%s\n", from.c_str(), to.c_str(), unpack && f.isPacked() ? " (unpacked)" : "");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  bool json = false, unpack = false;
  std::vector<std::string> words;
  // Options may stand before, between or after the words. Help and version return as soon as they
  // are met, so a wrong word after them is not noticed.
  for (const auto& a : args) {
    if (a == "--json")
      json = true;
    else if (a == "--unpack")
      unpack = true;
    else if (a == "-h" || a == "--help")
      return veltra::tools::printHelp(kUsage);
    else if (a == "--version")
      return veltra::tools::printVersion("vfile");
    else if (a.size() > 1 && a[0] == '-' && a[1] == '-')
      return usage("unknown option " + a);
    else
      words.push_back(a);
  }
  if (words.empty()) return usage();
  const std::string& command = words[0];
  // Each command checks its exact number of words and refuses options it has no use for, so "pack
  // FILE --json" ends with the usage text instead of ignoring the option.
  if (command == "info" && words.size() == 2 && !unpack) return info(words[1], json);
  if (command == "pack" && words.size() == 2 && !json && !unpack) return pack(words[1]);
  if (command == "copy" && words.size() == 3 && !json) return copy(words[1], words[2], unpack);
  return usage();
}
