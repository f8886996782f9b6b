// vbase docs BASE                     the documents: DocId, name, paragraphs, text bytes
// vbase doc BASE DOCID [--paras A-B]  one document: header, runs, blocks, paragraphs
// Names and texts are shown in UTF-8 (the base holds cp866).
#include "tools/vbase/documents.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "storage/base/database.h"
#include "storage/btree/index_cursor.h"
#include "storage/documents/document.h"
#include "support/bytes.h"
#include "support/log/code_page.h"
#include "tools/common/json.h"

namespace veltra::tools {
namespace {

using storage::Database;
using storage::Document;

std::string utf8(std::string_view cp866) { return support::toUtf8(support::kCp866, cp866); }

// Text for a terminal: control bytes (the link markers among them) as \xNN.
std::string shown(std::string_view cp866) {
  // Printable bytes gather in run and are converted a stretch at a time; the escapes are plain
  // ASCII and go straight to out.
  std::string out, run;
  for (char c : cp866) {
    // Tabs and line ends count as control bytes too, so a newline comes out as \x0a and a
    // paragraph stays on one terminal line. The cast keeps cp866 letters, 0x80 and up, from
    // looking negative and being escaped.
    if (uint8_t(c) < 0x20) {
      out += utf8(run);
      run.clear();
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", uint8_t(c));
      out += buf;
    } else {
      run += c;
    }
  }
  return out + utf8(run);
}

const char* blockStatus(int error) {
  switch (error) {
    case storage::kBlockOk: return "ok";
    case storage::kBlockBadArgument: return "no such block";
    case storage::kBlockBadOrdinals: return "ordinals past the runs";
    case storage::kBlockPageOutside: return "page outside the file";
    case storage::kBlockReadFailed: return "read failed";
    case storage::kBlockBadHead: return "bad lengths";
    case storage::kBlockUnknownMethod: return "unknown method";
    case storage::kBlockBadChecksum: return "checksum mismatch";
    case storage::kBlockUnpackFailed: return "unpacking failed";
    case storage::kBlockNoMemory: return "no memory";
    case storage::kBlockBadParagraphs: return "bad paragraph records";
  }
  return "?";
}

// Null means the reason is already on standard error; callers just return exit status 1.
std::unique_ptr<Database> openBase(const std::string& name) {
  auto db = Database::open(name, platform::kReadOnly);
  if (!db->check()) {
    std::fprintf(stderr, "vbase: %s is not a usable base (check step %d failed)\n", name.c_str(), db->lastCheck());
    return nullptr;
  }
  return db;
}

// The whole text must be a number, though strtol still allows leading blanks and a sign. The
// callers check the range themselves before they narrow the value to 32 bits.
bool parseNumber(const std::string& s, long* value) {
  if (s.empty()) return false;
  char* end = nullptr;
  *value = std::strtol(s.c_str(), &end, 10);
  return end && *end == '\0';
}

// "A-B", "A-" or "A": the paragraphs A to B inclusive.
bool parseRange(const std::string& s, int32_t* from, int32_t* to) {
  *from = 0;
  *to = INT32_MAX;
  // No range given means every paragraph; showDocument cuts the upper end down to the real count.
  if (s.empty()) return true;
  const size_t dash = s.find('-');
  long a = 0, b = 0;
  // With no dash, substr takes the whole text. A leading dash, as in "-5", leaves an empty first
  // part, which parseNumber refuses, so negative numbers never get through.
  if (!parseNumber(s.substr(0, dash), &a) || a < 0 || a > INT32_MAX) return false;
  *from = int32_t(a);
  if (dash == std::string::npos) {
    *to = *from;
  } else if (dash + 1 < s.size()) {
    // "3-7" gives 3 and 7, "7-3" is refused because the end lies before the start, and "3-" skips
    // this branch and keeps INT32_MAX as its open end.
    if (!parseNumber(s.substr(dash + 1), &b) || b < a || b > INT32_MAX) return false;
    *to = int32_t(b);
  }
  return true;
}

// Seeks to the first header entry in the attribute index and walks on from there, reading each
// document's header through the database. Returns 1 when the base or the index cannot be used or a
// page fails on the way.
int listDocuments(const std::string& base, bool json) {
  auto db = openBase(base);
  if (!db) return 1;
  storage::Index* attrs = db->index(storage::kAttrsIndex);
  if (!attrs) return 1;
  // Attribute keys order by tag first, so the headers (tag 9) lie together.
  std::vector<uint8_t> key(size_t(attrs->keyLength()) + 8, 0);
  // A key holds the DocId in bytes 0 to 3 and the tag in bytes 4 and 5. The lowest possible id
  // makes the seek start ahead of the headers of all documents, those with negative ids included.
  putLe32(key.data(), uint32_t(INT32_MIN));
  putLe16(key.data() + 4, uint16_t(storage::kAttrHeader));
  storage::IndexCursor cursor(*attrs);
  Json j;
  j.open('[');
  if (!json) std::printf("%10s %10s %12s  %s\n", "docid", "paragraphs", "text bytes", "name");
  int count = 0;
  int r = cursor.seek(key.data());
  // The page failure is tested before the cursor is used, and r outlives the loop so that damage
  // can be told from a normal end below.
  for (; r != storage::kIndexPageFailure && !cursor.atEnd(); r = cursor.next()) {
    const uint8_t* e = cursor.entry();
    // Headers are contiguous, so the first entry with another tag ends the list.
    if (les16(e + 4) != storage::kAttrHeader) break;
    const storage::DocId id = les32(e);
    // Zeroed for each document, so a short header shows zeros in its missing fields and not
    // leftovers of the one before. The spare byte leaves room to notice a header that is longer
    // than expected.
    uint8_t header[storage::kDocumentHeaderSize + 1] = {};
    const int32_t got = db->readAttribute(id, storage::kAttrHeader, header, sizeof header);
    // The name field may be filled to its last byte without a terminator, so the length is bounded
    // by the field size.
    const std::string name =
        utf8(std::string_view(reinterpret_cast<const char*>(header), strnlen(reinterpret_cast<const char*>(header),
                                                                            storage::kDocNameField)));
    const int32_t paragraphs = les32(header + storage::kDocParagraphCount);
    const int32_t bytes = les32(header + storage::kDocTextBytes);
    // Documents whose header has the wrong size are counted as well; the table shows their size in
    // place of the fields, and JSON carries it as headerBytes.
    ++count;
    if (json)
      j.open('{').key("id").num(id).key("name").str(name).key("paragraphs").num(paragraphs)
          .key("textBytes").num(bytes).key("headerBytes").num(got).close('}');
    else if (got != storage::kDocumentHeaderSize)
      std::printf("%10d  (header of %d bytes)\n", id, got);
    else
      std::printf("%10d %10d %12d  %s\n", id, paragraphs, bytes, name.c_str());
  }
  // The array is closed and printed even after a page failure, so the output still parses; only
  // standard error and the exit status tell that it is incomplete.
  if (json) std::printf("%s\n", j.close(']').text().c_str());
  else std::printf("%d documents\n", count);
  if (r == storage::kIndexPageFailure) {
    std::fprintf(stderr, "vbase: the index \"Attrs\" is damaged\n");
    return 1;
  }
  return 0;
}

// Exit status 2 stands for bad arguments, 1 for an unusable base, an unknown document or at least
// one damaged block, and 0 for the rest. Arguments are checked before the base is opened.
int showDocument(const std::string& base, const std::vector<std::string>& args, const std::string& paras, bool json) {
  long idValue = 0;
  int32_t from = 0, to = 0;
  // Negative ids are accepted; the range test makes the later cast to DocId lossless.
  if (args.empty() || !parseNumber(args[0], &idValue) || idValue < INT32_MIN || idValue > INT32_MAX) {
    std::fprintf(stderr, "Usage: vbase doc BASE DOCID [--paras A-B]\n");
    return 2;
  }
  if (!parseRange(paras, &from, &to)) {
    std::fprintf(stderr, "vbase: --paras wants A-B, A- or A (paragraph numbers from 0)\n");
    return 2;
  }
  auto db = openBase(base);
  if (!db) return 1;
  const storage::DocId id = storage::DocId(idValue);
  auto doc = storage::openDocument(*db, id);
  if (!doc) {
    std::fprintf(stderr, "vbase: no document %d in %s\n", id, base.c_str());
    return 1;
  }

  char date[32], time[32];
  const storage::BaseDate d = doc->date();
  const storage::BaseTime t = doc->time();
  std::snprintf(date, sizeof date, "%04u-%02u-%02u", d.year, d.month, d.day);
  std::snprintf(time, sizeof time, "%02u:%02u:%02u.%02u", t.hour, t.minute, t.second, t.hundredths);
  const std::string name = utf8(doc->name());
  Json j;
  if (json) {
    // This object stays open while runs, sub-names, blocks and paragraphs are added, and is closed
    // just before printing at the end. Nothing of the JSON appears earlier, so an early return
    // leaves standard output empty.
    j.open('{').key("id").num(id).key("name").str(name).key("textBytes").num(doc->textBytes())
        .key("paragraphs").num(doc->paragraphCount()).key("date").str(date).key("time").str(time);
    j.key("runs").open('[');
    for (const auto& r : doc->runs()) j.open('{').key("first").num(r.firstPage).key("pages").num(r.pageCount).close('}');
    j.close(']').key("subNames").open('[');
    for (const auto& s : doc->subNames()) j.open('{').key("number").num(s.number).key("value").num(s.value).close('}');
    j.close(']');
  } else {
    std::printf("document %d: %s\n", id, name.c_str());
    std::printf("  text bytes %d, paragraphs %d, date %s, time %s, sub-names %zu\n", doc->textBytes(),
                doc->paragraphCount(), date, time, doc->subNames().size());
    std::printf("runs (%zu):\n", doc->runs().size());
    for (const auto& r : doc->runs())
      std::printf("  pages %d-%d (%d)\n", r.firstPage, r.firstPage + r.pageCount - 1, r.pageCount);
  }

  // Blocks with their heads, each read and checked.
  int damaged = 0;
  // One buffer serves all blocks; the unpacked bytes are not shown, since the blocks are read here
  // only for their heads and their status.
  std::vector<uint8_t> area(storage::kBlockAreaSize);
  if (json) j.key("blocks").open('[');
  else std::printf("blocks (%d):\n", doc->blockCount());
  for (int b = 0; b < doc->blockCount(); ++b) {
    const storage::DocumentBlock& blk = doc->blocks()[size_t(b)];
    storage::BlockHead head;
    const int length = doc->readBlock(b, area, &head);
    // lastBlockError has to be asked before the next readBlock, as it tells about the latest read
    // only.
    const char* status = blockStatus(length > 0 ? storage::kBlockOk : doc->lastBlockError());
    // A damaged block does not stop the listing: the remaining blocks and the paragraphs still
    // follow, and the count decides the exit status.
    if (length <= 0) ++damaged;
    const char* method = head.method == storage::kMethodZlib ? "zlib" : head.method == storage::kMethodStored ? "stored" : "?";
    if (json)
      j.open('{').key("firstOrdinal").num(blk.firstOrdinal).key("lastOrdinal").num(blk.lastOrdinal)
          .key("firstParagraph").num(blk.firstParagraph).key("method").num(head.method)
          .key("textLength").num(head.textLength).key("storedLength").num(head.storedLength)
          .key("status").str(status).close('}');
    else
      std::printf("  %d: ordinals %d-%d, first paragraph %d, %s (%d), text %d, stored %d: %s\n", b, blk.firstOrdinal,
                  blk.lastOrdinal, blk.firstParagraph, method, head.method, head.textLength, head.storedLength, status);
  }
  if (json) j.close(']');

  // Paragraphs of the range that exist.
  const int64_t last = std::min<int64_t>(to, int64_t(doc->paragraphCount()) - 1);
  if (json) j.key("paras").open('[');
  else if (from <= last) std::printf("paragraphs %d-%lld:\n", from, (long long)last);
  for (int64_t k = from; k <= last; ++k) {
    const int32_t n = int32_t(k);
    const uint8_t* r = doc->paragraph(n);
    // An unreadable paragraph is marked in the output and skipped, but does not by itself change
    // the exit status, which follows the blocks alone.
    if (!r) {
      if (json) j.open('{').key("n").num(n).key("missing").boolean(true).close('}');
      else std::printf("  %d  (cannot be read)\n", n);
      continue;
    }
    // The top bit is not part of the type number shown: 0x83 prints as 3.
    const int type = Document::type(r) & 0x7F;
    const bool blank = Document::isBlank(r);
    const std::string_view text = Document::text(r);
    // The length counts the bytes of the paragraph's data as stored, so it need not match the
    // length of the UTF-8 text beside it. Control bytes are left to the JSON escaping here, while
    // the terminal form goes through shown().
    if (json)
      j.open('{').key("n").num(n).key("type").num(type).key("blank").boolean(blank)
          .key("length").num(int64_t(Document::data(r).size())).key("text").str(utf8(text)).close('}');
    else
      std::printf("  %d [%d%s] %s\n", n, type, blank ? " blank" : "", shown(text).c_str());
  }
  if (json) std::printf("%s\n", j.close(']').close('}').text().c_str());
  return damaged ? 1 : 0;
}

}  // namespace

// Returns the exit status of the program. The docs command takes no notice of args and paras.
int documentsCommand(const std::string& command, const std::string& base, const std::vector<std::string>& args,
                     const std::string& paras, bool json) {
  if (command == "docs") return listDocuments(base, json);
  if (command == "doc") return showDocument(base, args, paras, json);
  std::fprintf(stderr, "vbase: unknown command '%s'\n", command.c_str());
  return 2;
}

}  // namespace veltra::tools
