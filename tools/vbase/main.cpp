// vbase: looks into a base (its .ndt, .key and .str files).
//
//   vbase create BASE                      a new empty base with its thirty indexes
//   vbase check BASE [--no-texts]          the base's checks and a deep walk of its indexes and
//                                          its documents' texts; exit 1 on a problem
//   vbase indexes BASE                     per index: keys, height, pages
//   vbase dump BASE INDEX [--limit N]      keys decoded by their kind, and their slots' data
//   vbase streams BASE                     the named streams of "Aux"
// Every command takes --json for output meant for scripts.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "storage/base/base_check.h"
#include "storage/base/classifier_index.h"
#include "storage/base/database.h"
#include "storage/btree/index_cursor.h"
#include "support/bytes.h"
#include "support/log/code_page.h"
#include "platform/file.h"
#include "platform/path.h"
#include "tools/common/command_line.h"
#include "tools/common/json.h"
#include "tools/vbase/documents.h"

namespace veltra::tools {
namespace {

using storage::Database;
using storage::Index;
using storage::KeyKind;

// main fills this from the command line before it picks a command, and the options are not tied to
// commands: --limit given with check is accepted and has no effect there. rest holds the words
// after BASE, such as the index name for dump. paras is passed on to documentsCommand unparsed.
struct Options {
  std::string command;
  std::string base;
  std::vector<std::string> rest;
  bool json = false;
  // Keys that dump shows. Zero or a negative number lifts the limit.
  long limit = 50;
  std::string paras;
  bool texts = true;
};

constexpr char kUsage[] =
    "Usage: vbase COMMAND BASE [args] [--json]\n"
    "  create BASE                  create an empty base with its thirty indexes\n"
    "  check BASE [--no-texts]      check the base, walk every index and read every document's\n"
    "                               runs and block heads (not with --no-texts); exit 1 on a problem,\n"
    "                               3 when the base cannot be opened\n"
    "  indexes BASE                 keys, height and pages of each index\n"
    "  dump BASE INDEX [--limit N]  the keys of an index and their data\n"
    "  streams BASE                 the named streams of \"Aux\"\n"
    "  docs BASE                    the documents of the base\n"
    "  doc BASE DOCID [--paras A-B] one document: header, runs, blocks, paragraphs\n"
    "  --help, --version            this text, the program's version\n";

// Exit statuses.
enum Exit : int { kExitOk = 0, kExitProblem = 1, kExitUsage = 2, kExitCannotOpen = 3 };

int usage(const std::string& why = {}) { return usageError("vbase", why, kUsage); }

// Text in a base is in code page 866, while the terminal and JSON output are UTF-8, so base text
// passes through here before it is printed.
std::string utf8(std::string_view cp866) { return support::toUtf8(support::kCp866, cp866); }

// Reads a fixed-width text field. The text ends at the first zero byte or, when it fills the field
// and has no zero, at the width, so strnlen rather than strlen keeps the read inside the key.
std::string textField(const uint8_t* p, size_t width) {
  size_t n = strnlen(reinterpret_cast<const char*>(p), width);
  return utf8(std::string_view(reinterpret_cast<const char*>(p), n));
}

// Opens a base for reading and returns null when its check fails. The message is already on
// standard error by then, so callers just return 1. cmdCheck does not come through here, because
// it has to report on bases that fail this very check.
std::unique_ptr<Database> openBase(const std::string& name) {
  auto db = Database::open(name, platform::kReadOnly);
  if (!db->check()) {
    std::fprintf(stderr, "vbase: %s is not a usable base (check step %d failed)\n", name.c_str(),
                 db->lastCheck());
    return nullptr;
  }
  return db;
}

// Turns the key bytes at the start of an index entry into text, by the kind of the index. The
// numbers in keys are little-endian. The caller must pass a key of this index, since the offsets
// read below rest on its kind and length.
std::string describeKey(const Index& idx, const uint8_t* key) {
  char buf[160];
  switch (idx.kind()) {
    case KeyKind::kAttribute:
      // The document number takes bytes 0 to 3 of the key and the tag bytes 4 and 5.
      std::snprintf(buf, sizeof buf, "doc %d tag %d", les32(key), les16(key + 4));
      return buf;
    case KeyKind::kInt32:
      // Indexes of this kind may have keys of one or two numbers. The second is read only when the
      // key is at least 8 bytes long, since a shorter key ends before it.
      if (idx.keyLength() >= 8)
        std::snprintf(buf, sizeof buf, "%d %d", les32(key), les32(key + 4));
      else
        std::snprintf(buf, sizeof buf, "%d", les32(key));
      return buf;
    case KeyKind::kInt16:
      std::snprintf(buf, sizeof buf, "%d", les16(key));
      return buf;
    case KeyKind::kDate:
      // The day is stored before the month, so the bytes are printed out of order: E8 07 05 03
      // gives the year 0x07E8 = 2024, key[3] = 3 and key[2] = 5, shown as 2024-03-05.
      std::snprintf(buf, sizeof buf, "%04u-%02u-%02u", le16(key), key[3], key[2]);
      return buf;
    case KeyKind::kPair:
      std::snprintf(buf, sizeof buf, "%d %d", les32(key), les32(key + 4));
      return buf;
    case KeyKind::kClassifier:
    case KeyKind::kKeyword: {
      // The level is one signed byte, so 0xFF shows as -1 and not 255. The parent is printed
      // unsigned, unlike the other node numbers.
      std::snprintf(buf, sizeof buf, "level %d parent %u node %d (%d below, %d children) ",
                    int8_t(key[storage::kNodeLevel]), le32(key + storage::kNodeParent),
                    les32(key + storage::kNodeNumber), les32(key + storage::kNodeDescendants),
                    les32(key + storage::kNodeChildren));
      // The name fills the key from kNodeName to its end, so its width follows from the key length
      // of the index. It is joined outside buf, which therefore needs room for the numbers alone.
      return buf + textField(key + storage::kNodeName, size_t(idx.keyLength() - storage::kNodeName));
    }
    default:
      return textField(key, size_t(idx.keyLength()));
  }
}

// Slot data shown as numbers when it is a list of int32s, else as hex. `d`
// holds the first bytes of data `total` bytes long.
std::string describeData(const std::vector<uint8_t>& d, size_t total, bool asNumbers, size_t maxItems) {
  std::string out;
  char buf[32];
  // The choice rests on the whole length and not on d, which may be a cut prefix. Data of 10 bytes
  // goes to hex even when numbers are asked for, as it is no whole count of int32s.
  if (asNumbers && total % 4 == 0) {
    for (size_t i = 0; i < d.size() / 4 && i < maxItems; ++i) {
      std::snprintf(buf, sizeof buf, i ? " %d" : "%d", les32(&d[i * 4]));
      out += buf;
    }
    // With 400 bytes in the slot and maxItems 12, the loop prints 12 numbers and the dots follow,
    // because 400 / 4 = 100 is more than 12.
    if (total / 4 > maxItems) out += " ...";
    return out;
  }
  // The limit counts items of four bytes here too, so 12 items allow 48 bytes of hex.
  for (size_t i = 0; i < d.size() && i < maxItems * 4; ++i) {
    std::snprintf(buf, sizeof buf, "%02x", d[i]);
    out += buf;
  }
  if (total > maxItems * 4) out += "...";
  return out;
}

// The first `most` bytes of a slot's data and its whole length. Only what
// is shown is read: the length of an external reference in a damaged base
// may claim anything.
std::vector<uint8_t> slotData(Index& idx, const uint8_t* entry, int slot, int32_t most, size_t* total) {
  *total = 0;
  // The stream is opened with a writable copy of the entry, so the caller's const bytes stay
  // untouched.
  std::vector<uint8_t> key(entry, entry + idx.entryLength());
  auto s = idx.openSlotStream(key.data(), slot, false);
  // A slot whose stream does not open gives no bytes and a total of 0, which describeData turns
  // into an empty string.
  if (!s) return {};
  *total = size_t(std::max(s->length(), 0));
  // A negative length counts as empty: total is 0 and nothing is read. Otherwise at most `most`
  // bytes are read, however long the stream says it is.
  const int32_t len = std::min(s->length(), most);
  std::vector<uint8_t> d(size_t(len > 0 ? len : 0));
  int32_t got = len > 0 ? s->read(d.data(), len) : 0;
  // After a short or failed read the vector is cut to the bytes that really arrived. total still
  // holds the length the stream claims, so the two may differ and loops over the data must be
  // bounded by d.size().
  d.resize(size_t(got > 0 ? got : 0));
  (void)idx.closeStream(std::move(s));
  return d;
}

int cmdCreate(const Options& o) {
  auto db = Database::open(o.base, platform::kReadWrite | storage::kCreateBase);
  if (!db->check()) {
    std::fprintf(stderr, "vbase: cannot create the base %s (step %d)\n", o.base.c_str(), db->lastCheck());
    return 1;
  }
  // The success message waits for close(), because a failure to write the base can still show up
  // there.
  if (db->close() != 0) {
    std::fprintf(stderr, "vbase: writing the base %s failed\n", o.base.c_str());
    return 1;
  }
  if (o.json)
    std::printf("{\"created\":%s}\n", jsonString(o.base).c_str());
  else
    std::printf("created %s (.ndt, .key, .str with 30 indexes)\n", o.base.c_str());
  return 0;
}

// The file of the base that cannot be opened and the system's reason, or
// false when all three open. A base whose files are missing is not
// damaged: it is not there.
bool unopenable(const std::string& base, std::string* file, std::string* why) {
  // Cuts the extension, so that BASE may be given with or without one. The dot is looked for in
  // the last path component: "/data.v2/law.ndt" becomes "/data.v2/law", 16 - (7 - 3) = 12
  // characters, while "/data.v2/law" has no dot in its name and stays whole.
  std::string stem = base;
  const std::string_view name = platform::baseName(base);
  const size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) stem.resize(base.size() - (name.size() - dot));
  // Stops at the first file that fails and leaves its name in *file. When all three open, *file
  // holds the last name tried and *why is unchanged, so callers should use them only after a true
  // result.
  for (const char* ext : {".ndt", ".key", ".str"}) {
    *file = stem + ext;
    platform::Handle h = platform::openFile(*file, platform::kReadOnly);
    // The system's reason is fetched straight after the failed open, before another call can
    // replace it.
    if (h == platform::kNoHandle) {
      *why = platform::errorText(platform::lastError());
      return true;
    }
    platform::closeFile(h);
  }
  return false;
}

// Separates a base that cannot be opened (exit 3) from one that opens but has problems (exit 1),
// so that scripts can tell a wrong path or missing rights from damage. The files are probed first
// for that reason.
int cmdCheck(const Options& o) {
  std::string file, why;
  // With --json the object goes to standard output and the plain message still goes to standard
  // error, so a script reading the output gets JSON alone.
  if (unopenable(o.base, &file, &why)) {
    if (o.json)
      std::printf("{\"ok\":false,\"opened\":false,\"file\":%s,\"error\":%s}\n", jsonString(file).c_str(),
                  jsonString(why).c_str());
    std::fprintf(stderr, "vbase: %s: the base cannot be opened: %s: %s\n", o.base.c_str(), file.c_str(),
                 why.c_str());
    return kExitCannotOpen;
  }
  // The base goes to deepCheck without a check() test here: a failing base is what this command
  // has to describe, and the report carries the code in checkCode.
  auto db = Database::open(o.base, platform::kReadOnly);
  storage::BaseCheckReport r = storage::deepCheck(*db, 50, o.texts);
  const storage::TextStats& t = r.texts;
  int64_t keys = 0, pages = 0, streams = 0;
  // The report has counts per index; these sums over all indexes are what both output forms print.
  for (const auto& s : r.indexes) keys += s.walked, pages += s.pages, streams += s.streams;
  if (o.json) {
    Json j;
    j.open('{').key("ok").boolean(r.ok()).key("check").num(r.checkCode).key("indexes").num(int64_t(r.indexes.size()));
    j.key("keys").num(keys).key("pages").num(pages).key("streams").num(streams);
    j.key("unreachablePages").num(r.unreachablePages);
    // With --no-texts these fields are left out instead of being written as zeros, so a script can
    // tell "not read" from "nothing found".
    if (o.texts)
      j.key("documents").num(t.documents).key("textPages").num(t.pagesRead).key("blocks").num(t.blocks)
          .key("droppedVolume").num(t.droppedVolume).key("inDroppedVolume").num(t.inDroppedVolume);
    j.key("problems").num(r.problemCount).key("details").open('[');
    for (const auto& p : r.problems) j.str(p);
    j.close(']').close('}');
    std::printf("%s\n", j.text().c_str());
  } else {
    for (const auto& p : r.problems) std::printf("problem: %s\n", p.c_str());
    // problemCount may be larger than the list of details. With 70 problems and 20 of them listed,
    // this prints "... and 50 more".
    if (r.problemCount > int64_t(r.problems.size()))
      std::printf("... and %lld more\n", (long long)(r.problemCount - int64_t(r.problems.size())));
    std::printf("%s: %s: %zu indexes, %lld keys, %lld pages, %lld streams, %lld problems\n",
                o.base.c_str(), r.ok() ? "ok" : "DAMAGED", r.indexes.size(), (long long)keys,
                (long long)pages, (long long)streams, (long long)r.problemCount);
    if (o.texts) {
      std::printf("texts: %d documents, %lld pages read, %d block heads", t.documents, (long long)t.pagesRead,
                  t.blocks);
      // A zero volume number means that no volume was dropped, and the note is left out.
      if (t.droppedVolume)
        std::printf("; volume %d is not kept (%d documents lie there)", t.droppedVolume, t.inDroppedVolume);
      std::printf("\n");
    }
  }
  return r.ok() ? kExitOk : kExitProblem;
}

// One loop serves both output forms. The Json array is opened in either case but is closed and
// printed only with --json.
int cmdIndexes(const Options& o) {
  auto db = openBase(o.base);
  if (!db) return 1;
  auto stats = storage::indexStats(*db);
  Json j;
  j.open('[');
  if (!o.json) std::printf("%-14s %10s %6s %8s %6s\n", "index", "keys", "height", "pages", "entry");
  for (const auto& s : stats) {
    if (o.json)
      j.open('{').key("name").str(s.name).key("keys").num(s.keys).key("height").num(s.height)
          .key("pages").num(s.pages).key("entry").num(s.entryLength).close('}');
    else
      std::printf("%-14s %10d %6d %8d %6d\n", s.name.c_str(), s.keys, s.height, s.pages, s.entryLength);
  }
  if (o.json) std::printf("%s\n", j.close(']').text().c_str());
  return 0;
}

// Walks an index with a cursor and prints the key and the data of its slots for each entry,
// through describeKey, slotData and describeData.
int cmdDump(const Options& o) {
  if (o.rest.empty()) return usage("no index");
  auto db = openBase(o.base);
  if (!db) return 1;
  Index* idx = db->index(o.rest[0]);
  if (!idx) {
    std::fprintf(stderr, "vbase: no index named %s\n", o.rest[0].c_str());
    return 1;
  }
  // Slots of attribute indexes and of "Aux" and "SubName" are shown as hex. For the others numbers
  // are asked for, and describeData still falls back to hex when the length is no multiple of
  // four.
  bool numbers = idx->kind() != KeyKind::kAttribute && idx->name() != "Aux" && idx->name() != "SubName";
  storage::IndexCursor cursor(*idx);
  Json j;
  j.open('[');
  long shown = 0;
  // The walk starts without a key, at the front of the index, and stops at a page failure, at the
  // end or at the limit. shown grows together with the cursor, so it equals the number of entries
  // printed.
  for (int r = cursor.seek(nullptr); r != storage::kIndexPageFailure && !cursor.atEnd() &&
                                     (o.limit <= 0 || shown < o.limit);
       r = cursor.next(), ++shown) {
    // The entry is copied out of the cursor before slot streams are opened on the same index, so
    // the work below does not depend on a pointer into the cursor.
    std::vector<uint8_t> entry(cursor.entry(), cursor.entry() + idx->entryLength());
    std::string key = describeKey(*idx, entry.data());
    if (o.json) j.open('{').key("key").str(key).key("slots").open('[');
    else std::printf("%s", key.c_str());
    for (int s = 0; s < idx->slots(); ++s) {
      // This is the length stored in the entry itself, printed even when the slot's stream does
      // not open. total comes from the opened stream and decides how the data is shown.
      int32_t len = les32(&entry[size_t(idx->slotOffset(s))]);
      // Text output keeps a slot on one line with 12 items, while JSON takes up to 1000. slotData
      // is asked for one item more, so 13 * 4 = 52 bytes at most for text.
      const size_t items = o.json ? 1000 : 12;
      size_t total = 0;
      std::vector<uint8_t> d = slotData(*idx, entry.data(), s, int32_t(items + 1) * 4, &total);
      std::string text = describeData(d, total, numbers, items);
      if (o.json) j.open('{').key("length").num(len).key("data").str(text).close('}');
      else std::printf("  [%d: %d bytes] %s", s, len, text.c_str());
    }
    if (o.json) j.close(']').close('}');
    else std::printf("\n");
  }
  // The hint about further keys belongs to the text form. It appears when the limit ended the walk
  // and keys remain: 50 shown of 120 prints "... 120 keys in all".
  if (o.json) std::printf("%s\n", j.close(']').text().c_str());
  else if (o.limit > 0 && shown >= o.limit && idx->count() > shown)
    std::printf("... %d keys in all (--limit 0 shows every one)\n", idx->count());
  return 0;
}

int cmdStreams(const Options& o) {
  auto db = openBase(o.base);
  if (!db) return 1;
  Index* aux = db->index(storage::kAuxIndex);
  storage::IndexCursor cursor(*aux);
  Json j;
  // The object stays open through the whole function: "here", "base" and "comp" are added as
  // further keys below, and the last line closes it. A stream that does not load leaves its key
  // out.
  j.open('{').key("streams").open('[');
  for (int r = cursor.seek(nullptr); r != storage::kIndexPageFailure && !cursor.atEnd(); r = cursor.next()) {
    // The name takes the first five bytes of the key; shorter names end at a zero byte.
    std::string name = textField(cursor.entry(), 5);
    int32_t len = les32(cursor.entry() + aux->slotOffset(0));
    if (o.json) j.open('{').key("name").str(name).key("length").num(len).close('}');
    else std::printf("%-6s %8d bytes\n", name.c_str(), len);
  }
  j.close(']');

  if (auto here = db->loadNamedStream("Here")) {
    if (o.json) j.key("here").open('[');
    else std::printf("\nHere: segments");
    // Stepping by whole pairs of bytes keeps les16 inside the data. A stream of 5 bytes gives two
    // segments and its last byte is ignored.
    for (size_t i = 0; i + 2 <= here->size(); i += 2) {
      if (o.json) j.num(les16(&(*here)[i]));
      else std::printf(" %d", les16(&(*here)[i]));
    }
    if (o.json) j.close(']');
    else std::printf("\n");
  }
  if (auto base = db->loadNamedStream("Base")) {
    if (o.json) j.key("base").open('[');
    else std::printf("\nBase: %zu records\n", base->size() / storage::base_record::kSize);
    // Only whole records are decoded, so a partial one at the end is skipped. This agrees with the
    // count in the heading, where the division rounds down. "Comp" below is read in the same way.
    for (size_t i = 0; i + storage::base_record::kSize <= base->size(); i += storage::base_record::kSize) {
      const storage::BaseRecord r = storage::decodeBaseRecord(storage::recordAt<storage::base_record::kSize>(*base, i));
      if (o.json)
        j.open('{').key("segment").num(r.segment).key("title").str(r.title).key("title2").str(r.secondTitle)
            .key("weight").num(r.weight).key("calendar").num(r.calendarTopic)
            .key("user").num(r.userTopic).key("business").num(r.businessTopic).close('}');
      else
        std::printf("  %3u  weight %-4u %s | %s  (calendar %u, user %u, business %u)\n", r.segment,
                    r.weight, r.title.c_str(), r.secondTitle.c_str(), r.calendarTopic, r.userTopic, r.businessTopic);
    }
    if (o.json) j.close(']');
  }
  if (auto comp = db->loadNamedStream("Comp")) {
    if (o.json) j.key("comp").open('[');
    else std::printf("\nComp: %zu combinations\n", comp->size() / storage::comp_record::kSize);
    for (size_t i = 0; i + storage::comp_record::kSize <= comp->size(); i += storage::comp_record::kSize) {
      const storage::CompRecord r = storage::decodeCompRecord(storage::recordAt<storage::comp_record::kSize>(*comp, i));
      if (o.json)
        j.open('{').key("low").num(r.lower).key("high").num(r.upper).key("title").str(r.title)
            .key("title2").str(r.secondTitle).key("target").str(r.target).close('}');
      else
        std::printf("  %u..%u  %s | %s -> %s\n", r.lower, r.upper, r.title.c_str(), r.secondTitle.c_str(),
                    r.target.c_str());
    }
    if (o.json) j.close(']');
  }
  if (o.json) std::printf("%s\n", j.close('}').text().c_str());
  return 0;
}

}  // namespace
}  // namespace veltra::tools

int main(int argc, char** argv) {
  using namespace veltra::tools;
  Options o;
  std::vector<std::string> args;
  // Options may stand anywhere among the words. What is not an option is collected in args, where
  // the order matters: command, base, then the rest.
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--json") {
      o.json = true;
    } else if (a == "--no-texts") {
      o.texts = false;
    } else if (a == "--limit" && i + 1 < argc) {
      o.limit = std::strtol(argv[++i], nullptr, 10);
    } else if (a == "--paras" && i + 1 < argc) {
      o.paras = argv[++i];
    } else if (a == "-h" || a == "--help") {
      return printHelp(kUsage);
    } else if (a == "--version") {
      return printVersion("vbase");
    } else if (a == "--limit" || a == "--paras") {
      // Reached when --limit or --paras is the last word, since the branches above take the option
      // only with a word after it.
      return usage(a + " needs a value");
    } else if (a.size() > 2 && a[0] == '-' && a[1] == '-') {
      // Only words that start with two dashes are refused. One such as "-x" is kept as an ordinary
      // argument.
      return usage("unknown option " + a);
    } else {
      args.push_back(a);
    }
  }
  if (args.size() < 2) return usage(args.empty() ? "no command" : "no base");
  o.command = args[0];
  o.base = args[1];
  o.rest.assign(args.begin() + 2, args.end());
  if (o.command == "create") return cmdCreate(o);
  if (o.command == "check") return cmdCheck(o);
  if (o.command == "indexes") return cmdIndexes(o);
  if (o.command == "dump") return cmdDump(o);
  if (o.command == "streams") return cmdStreams(o);
  if (o.command == "docs" || o.command == "doc") return documentsCommand(o.command, o.base, o.rest, o.paras, o.json);
  return usage("unknown command " + o.command);
}
