// make_corpus OUT: writes the fuzz targets' seed inputs into OUT/<target>/
// from a generated distribution (one small set) and from the bases the
// base and documents targets build for themselves. The same program gives
// the same files; fuzz/make_corpus.sh builds it and runs it over
// fuzz/corpus. Each seed is what its target reads, in that target's input
// form (see the comment at the top of each *_fuzz.cpp):
//   paged_file        the first pages of the set's .key, .str and .ndt
//   packed_page       real .key and .ndt pages as packed items and pages
//   allocation_table  a .str built from the set's runs, blocks and texts
//   btree             the set's index entries in trees of 512-byte pages
//   base, documents   patches aimed at the templates' headers, index
//                     descriptors and page heads
//   set_description   the set's description record in every line form
//   version_registry, register, profile
//                     the distribution's version.rps, bases.org, veltra.ini
// Exit status 0, or 1 with a message.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "distgen/generator.h"
#include "fuzz/base_template.h"
#include "fuzz/documents_template.h"
#include "fuzz/fuzz_files.h"
#include "platform/file.h"
#include "storage/base/database.h"
#include "storage/btree/index.h"
#include "storage/btree/index_catalogue.h"
#include "storage/btree/index_cursor.h"
#include "storage/btree/index_format.h"
#include "storage/files/compression.h"
#include "storage/files/page_allocation_table.h"
#include "storage/files/page_stream.h"
#include "storage/files/paged_file.h"
#include "storage/files/paged_file_format.h"
#include "support/bytes.h"

namespace {

using namespace veltra;
using namespace veltra::storage;
using Bytes = std::vector<uint8_t>;

std::string gOut;
int gSeeds = 0;

void put(const std::string& target, const std::string& name, const Bytes& bytes) {
  const std::string dir = gOut + "/" + target;
  if (!platform::isDirectory(dir) && !platform::makeDirectory(dir)) {
    std::fprintf(stderr, "make_corpus: cannot make %s\n", dir.c_str());
    std::exit(1);
  }
  fuzz::writeAll(dir + "/" + name, bytes);
  ++gSeeds;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes le32Bytes(uint32_t v) {
  Bytes b(4);
  putLe32(b.data(), v);
  return b;
}

int headerPageSize(const Bytes& file) { return file.size() >= 84 ? le16(file.data() + kHeaderPageSize) : 0; }

// Page `p` of a file read whole (zeros past its end).
Bytes page(const Bytes& file, int pageSize, int32_t p) {
  Bytes out(size_t(pageSize), 0);
  const size_t at = size_t(p) * size_t(pageSize);
  if (at < file.size()) std::copy_n(file.begin() + long(at), std::min(file.size() - at, out.size()), out.begin());
  return out;
}

// --- paged_file: byte 0 picks the volume size, the rest is the file.
void pagedFileSeeds(const std::string& base) {
  struct Part {
    const char* ext;
    int pages;  // kept after the header page
  };
  for (Part part : {Part{"key", 2}, Part{"str", 1}, Part{"ndt", 8}}) {
    const Bytes file = fuzz::readAll(base + "." + part.ext);
    const int ps = headerPageSize(file);
    if (ps <= 0) continue;
    Bytes head(file.begin(), file.begin() + long(std::min(file.size(), size_t(ps) * size_t(part.pages + 1))));
    put("paged_file_fuzz", std::string(part.ext) + "_head", cat({{0}, head}));
    // The same pages with a header that claims just them and no free list.
    Bytes whole = head;
    putLe32(whole.data() + kHeaderPageCount, uint32_t(part.pages));
    putLe32(whole.data() + kHeaderFreeHead, uint32_t(-1));
    putLe32(whole.data() + kHeaderFreeTail, uint32_t(-1));
    put("paged_file_fuzz", std::string(part.ext) + "_whole", cat({{0}, whole}));
    // Fixed-size volumes of 8 pages of 512 bytes.
    if (ps == kNdtFilePageSize) put("paged_file_fuzz", std::string(part.ext) + "_volumes", cat({{1}, whole}));
  }
}

// --- packed_page: mode, item count, then per item a length pair and its
// bytes (mode 0x10: a whole page per item, then the spoilt byte and flip).
void packedPageSeeds(const std::string& base) {
  Compressor compressor;
  struct Part {
    const char* ext;
    uint8_t sizeBits;  // page size 512 << bits
    int count;  // pages taken
  };
  for (Part part : {Part{"key", 2, 4}, Part{"ndt", 0, 10}}) {
    const Bytes file = fuzz::readAll(base + "." + part.ext);
    const int ps = headerPageSize(file);
    if (ps != 512 << part.sizeBits) continue;
    // The pages with the most bytes set, in file order.
    std::vector<std::pair<int, int32_t>> fill;
    for (int32_t p = 1; size_t(p + 1) * size_t(ps) <= file.size(); ++p) {
      const Bytes b = page(file, ps, p);
      fill.emplace_back(-int(std::count_if(b.begin(), b.end(), [](uint8_t x) { return x != 0; })), p);
    }
    std::sort(fill.begin(), fill.end());
    fill.resize(std::min(fill.size(), size_t(part.count)));
    std::vector<int32_t> chosen;
    for (const auto& f : fill) chosen.push_back(f.second);
    std::sort(chosen.begin(), chosen.end());
    Bytes items, near;
    std::vector<int32_t> offsets{ps};
    for (int32_t p : chosen) {
      const Bytes plain = page(file, ps, p);
      Bytes packed(static_cast<size_t>(ps));
      size_t c = compressor.compress(plain.data(), plain.size(), packed.data(), packed.size() - 1);
      const Bytes& item = c == 0 ? plain : (packed.resize(c), packed);
      const uint16_t lengthPair = uint16_t(item.size() - 1);  // read as 1 + pair % page size
      items.push_back(uint8_t(lengthPair));
      items.push_back(uint8_t(lengthPair >> 8));
      items.insert(items.end(), item.begin(), item.end());
      offsets.push_back(offsets.back() + int32_t(item.size()));
      near.insert(near.end(), {0, 0});
      near.insert(near.end(), plain.begin(), plain.end());
      near.insert(near.end(), {0, 0});  // no byte spoilt
    }
    const uint8_t n = uint8_t(chosen.size());
    const std::string ext = part.ext;
    put("packed_page_fuzz", ext + "_items", cat({{part.sizeBits, n}, items}));
    put("packed_page_fuzz", ext + "_items_unpacked", cat({{uint8_t(part.sizeBits | 0x40), n}, items}));
    put("packed_page_fuzz", ext + "_pages", cat({{uint8_t(part.sizeBits | 0x10), n}, near}));
    Bytes table;
    for (int32_t o : offsets) {
      Bytes b = le32Bytes(uint32_t(o));
      table.insert(table.end(), b.begin(), b.end());
    }
    table.push_back(0);  // the table's last value is taken only before the end
    put("packed_page_fuzz", ext + "_table", cat({{uint8_t(part.sizeBits | 0x20), n}, items, table}));
  }
}

// --- allocation_table: flags, FatSize, page count, free list ends, three
// descriptors (inline 4 granule 1, inline 8 granule 12, inline 8 granule
// 23), then the pages from page 1. The objects are a document's runs and
// blocks and a stretch of text from the set.
void allocationTableSeeds(const std::string& base, const std::string& scratch, const distgen::BaseSummary& set) {
  Bytes runs, blocks, longText;
  {
    auto db = Database::open(base, platform::kReadOnly);
    for (DocId d = set.firstDoc; d <= set.lastDoc && longText.size() < 6000; ++d) {
      Bytes r = db->loadAttribute(d, 13), b = db->loadAttribute(d, 14);
      if (runs.empty()) runs = r;
      if (b.size() > blocks.size() && b.size() < 900) blocks = b;
      longText.insert(longText.end(), b.begin(), b.end());
      longText.insert(longText.end(), r.begin(), r.end());
    }
  }
  const Bytes ndt = fuzz::readAll(base + ".ndt");
  if (longText.size() < 3000) longText.insert(longText.end(), ndt.begin() + 512, ndt.begin() + long(std::min<size_t>(ndt.size(), 4096)));
  if (runs.empty() || blocks.empty()) {
    std::fprintf(stderr, "make_corpus: the set has no runs or blocks\n");
    std::exit(1);
  }

  for (int ps : {1024, 512}) {
    const std::string path = scratch + "/at" + std::to_string(ps) + ".str";
    Bytes descriptors(3 * 16, 0);
    {
      auto file = std::make_unique<PagedFile>(path, platform::kReadWrite);
      if (file->create(ps) != 0) std::exit(1);
      PageAllocationTable table(std::move(file));
      if (table.createTable() != 1) std::exit(1);
      const Bytes* contents[] = {&runs, &blocks, &longText};
      for (int i = 0; i < 3; ++i) {
        std::span<uint8_t> d(descriptors.data() + i * 16, 16);
        PageStream s(table, d, i == 0 ? 4 : 8, 1 + i * 11);
        (void)s.write(contents[i]->data(), int32_t(contents[i]->size()));
        (void)s.close();
      }
      // A freed object leaves room in a shared page and a free page behind.
      Bytes scrap(16, 0);
      {
        PageStream s(table, scrap, 8, 12);
        (void)s.write(longText.data(), int32_t(std::min<size_t>(longText.size(), size_t(ps) * 2)));
        (void)s.close();
      }
      (void)table.freeObject(ObjectHandle(le32(scrap.data() + kObjectInline)));
      (void)table.saveTable();
    }
    const Bytes file = fuzz::readAll(path);
    platform::removeFile(path);
    Bytes head(9, 0);
    putLe16(&head[1], 1);
    {
      // The header's FatSize, page count and free list ends.
      const Bytes header = page(file, ps, 0);
      int at = le16(header.data() + kHeaderValueOffset);
      while (at > 0 && at + 1 < ps && header[size_t(at)] != 0) {
        const int length = int8_t(header[size_t(at)]);
        if (length <= 0) break;
        if (std::strcmp(reinterpret_cast<const char*>(&header[size_t(at) + 1]), kFatSizeValueName) == 0)
          std::copy_n(&header[size_t(at) + 1 + sizeof kFatSizeValueName], kFatSizeValueLength, &head[1]);
        at += length;
      }
      putLe16(&head[3], uint16_t(le32(header.data() + kHeaderPageCount)));
      putLe16(&head[5], uint16_t(le32(header.data() + kHeaderFreeHead)));
      putLe16(&head[7], uint16_t(le32(header.data() + kHeaderFreeTail)));
    }
    const Bytes body(file.begin() + ps, file.end());
    const uint8_t sizeBit = ps == 1024 ? 1 : 0;
    const std::string name = "streams_" + std::to_string(ps);
    head[0] = uint8_t(sizeBit | 4);
    put("allocation_table_fuzz", name, cat({head, descriptors, body}));
    head[0] = uint8_t(sizeBit | 4 | 8);
    put("allocation_table_fuzz", name + "_changed", cat({head, descriptors, body}));
  }
}

// --- btree: raw mode, the kind, the tree's own descriptor and its pages,
// then operations on keys the tree holds.
void btreeSeeds(const std::string& base, const std::string& scratch) {
  // The harness's kinds, by position, and an index of the set of each.
  struct Pick {
    int kindPosition;
    const char* index;
  };
  constexpr Pick kPicks[] = {{0, "Attrs"},  {1, "Respondent"}, {2, "Status"},   {3, "Date"},
                             {4, "SubName"}, {5, "Context"},    {6, "Number"},   {6, "Category"},
                             {7, "Type"},    {8, "KeyWord"}};
  auto db = Database::open(base, platform::kReadOnly);
  for (const Pick& pick : kPicks) {
    const IndexCatalogueRow* row = nullptr;
    for (const auto& r : kIndexCatalogue)
      if (std::string_view(r.name) == pick.index) row = &r;
    Index* source = db->index(pick.index);
    if (row == nullptr || source == nullptr) continue;

    const std::string keyPath = scratch + "/bt.key", strPath = scratch + "/bt.str";
    auto strFile = std::make_unique<PagedFile>(strPath, platform::kReadWrite);
    if (strFile->create(4096) != 0) std::exit(1);
    PageAllocationTable table(std::move(strFile));
    if (table.createTable() != 1) std::exit(1);
    PagedFile key(keyPath, platform::kReadWrite);
    if (key.create(512) != 0) std::exit(1);

    std::vector<Bytes> keys;
    {
      Index index(key, "Fuzz", &table, row->kind);
      if (index.setup(row->keyLength, row->granule, row->slots, row->inlineSize) != 0 ||
          index.entryLength() != source->entryLength()) {
        std::fprintf(stderr, "make_corpus: no tree like %s (entries of %d bytes, here %d)\n", pick.index,
                     source->entryLength(), index.entryLength());
        continue;
      }
      IndexCursor cursor(*source);
      (void)cursor.seek(nullptr);
      for (int n = 0; !cursor.atEnd() && key.pageCount() < 8 && n < 400; ++n) {
        Bytes entry(cursor.entry(), cursor.entry() + source->entryLength());
        // Slot contents live in the set's .str, not here: keep inline ones only.
        for (int s = 0; s < index.slots(); ++s) {
          uint8_t* slot = entry.data() + index.slotOffset(s);
          if (les32(slot) > index.inlineSize()) std::fill_n(slot, index.inlineSize() + kObjectHeaderSize, 0);
        }
        (void)index.insert(entry.data());
        keys.emplace_back(entry.begin(), entry.begin() + std::min(std::max(index.keyLength(), 1), 32));
        (void)cursor.next();
      }
      if (index.flush() != 0) continue;
    }
    if (keys.empty()) {
      std::fprintf(stderr, "make_corpus: %s is empty\n", pick.index);
      continue;
    }
    Bytes descriptor(kIndexDescriptorSize);
    if (key.getValue("Fuzz", descriptor.data(), kIndexDescriptorSize) < 0) continue;
    const int32_t pages = std::min<int32_t>(key.pageCount(), 48);
    // In the harness's order: the control byte, the page count, then the
    // descriptor and the pages.
    Bytes in{uint8_t(pick.kindPosition << 2)};
    in.push_back(uint8_t(pages - 1));
    in.insert(in.end(), descriptor.begin(), descriptor.end());
    Bytes buffer(512);
    for (int32_t p = 1; p <= pages; ++p) {
      if (key.readPage(p, buffer.data()) < 0) std::fill(buffer.begin(), buffer.end(), 0);
      in.push_back(0);  // a whole page follows
      in.insert(in.end(), buffer.begin(), buffer.end());
    }
    const Bytes& first = keys.front();
    const Bytes& middle = keys[keys.size() / 2];
    const Bytes& last = keys.back();
    Bytes fresh = middle;
    fresh.back() ^= 0x01;
    const Bytes ops = cat({{0x11}, first,            // walk from the start
                           {0x21}, last,             // walk back from the end
                           {0}, middle,              // search
                           {6}, last,                // find
                           {8}, first, {4, 0},       // read a slot
                           {2}, fresh,               // insert
                           {7}, middle, fresh,       // rename
                           {4}, first,               // erase
                           {9}, last,                // remove a slot
                           {5}, middle,              // update
                           {0x11}, first});
    put("btree_fuzz", std::string("tree_") + pick.index, cat({in, ops}));
    platform::removeFile(keyPath);
    platform::removeFile(strPath);
  }
  // Patch mode: a tree built here from a seed, a few bytes damaged.
  put("btree_fuzz", "patched_attribute", {0x01, 60, 0x39, 0x05, 2, 1, 0x10, 0, 3, 0xFF, 0xFF, 0xFF, 2, 0x80, 0x01, 1, 0,
                                          0x11, 0, 0, 0, 0, 0, 0, 0x21, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  put("btree_fuzz", "patched_classifier", {0x6D, 120, 0x01, 0x00, 0, 0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                           0x21, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
}

// --- base, documents: patches (offset into the files laid end to end, then
// the byte) aimed at the parts a reader meets first.
struct Patch {
  size_t offset;
  uint8_t byte;
};

Bytes encode(const std::vector<Patch>& patches) {
  Bytes out;
  for (const Patch& p : patches) {
    Bytes o = le32Bytes(uint32_t(p.offset));
    out.insert(out.end(), o.begin(), o.end());
    out.push_back(p.byte);
  }
  return out;
}

// Where each named value's bytes start in a header page.
std::vector<std::pair<std::string, size_t>> namedValueOffsets(const Bytes& file) {
  std::vector<std::pair<std::string, size_t>> out;
  const int ps = headerPageSize(file);
  if (ps <= 0 || file.size() < size_t(ps)) return out;
  size_t at = le16(file.data() + kHeaderValueOffset);
  while (at + 2 < size_t(ps) && file[at] != 0) {
    const int length = int8_t(file[at]);
    if (length <= 0) break;
    const char* name = reinterpret_cast<const char*>(&file[at + 1]);
    const size_t nameLength = strnlen(name, size_t(ps) - at - 1);
    out.emplace_back(std::string(name, nameLength), at + 1 + nameLength + 1);
    at += size_t(length);
  }
  return out;
}

// `files` laid end to end; each patch seed names the file it aims at.
void patchSeeds(const std::string& target, const std::vector<std::pair<std::string, const Bytes*>>& files,
                int maxPageSeeds) {
  size_t start = 0;
  put(target, "sound", encode({{0, files.front().second->front()}}));  // the byte it already has
  for (const auto& [ext, bytes] : files) {
    const Bytes& file = *bytes;
    const int ps = headerPageSize(file);
    // The header: page size, page count, free list.
    put(target, ext + "_page_count", encode({{start + kHeaderPageCount + 1, 0x7F}}));
    put(target, ext + "_free_head", encode({{start + kHeaderFreeHead, 0x01}, {start + kHeaderFreeHead + 1, 0},
                                            {start + kHeaderFreeHead + 2, 0}, {start + kHeaderFreeHead + 3, 0}}));
    put(target, ext + "_page_size", encode({{start + kHeaderPageSize + 1, 0x01}}));
    // Index descriptors and other named values.
    for (const auto& [name, at] : namedValueOffsets(file)) {
      if (name.empty() || name.find_first_of("/\\*.") != std::string::npos) continue;
      const size_t v = start + at;
      if (target == "documents_fuzz" && name != "Attrs" && name != "FatSize") continue;
      if (ext == "key") {
        put(target, ext + "_" + name + "_root", encode({{v + kDescriptorRoot, uint8_t(file[at] + 1)}}));
        put(target, ext + "_" + name + "_height", encode({{v + kDescriptorHeight, 9}}));
        put(target, ext + "_" + name + "_count", encode({{v + kDescriptorCount + 3, 0x40}}));
      } else {
        put(target, ext + "_" + name, encode({{v, 0xFF}, {v + 1, 0x7F}}));
      }
    }
    // The head of each page (a node's count, a table entry, a block's head).
    const int32_t pages = ps > 0 ? int32_t(file.size() / size_t(ps)) : 0;
    const int32_t step = std::max<int32_t>(1, pages / std::max(maxPageSeeds, 1));
    for (int32_t p = 1; p < pages; p += step) {
      const size_t at = start + size_t(p) * size_t(ps);
      put(target, ext + "_page" + std::to_string(p), encode({{at, 0xFF}, {at + 1, 0x7F}, {at + 6, 0x00}}));
    }
    start += file.size();
  }
}

// --- set_description: byte 0 says whether an output folder is given.
void setDescriptionSeeds(const std::string& setFile, const distgen::BaseSummary& set) {
  std::string record;
  if (platform::readWholeFile(setFile, record) != 0) std::exit(1);
  record = record.substr(0, record.find_first_of("\r\n"));
  const std::string line = record.substr(record.find('|') + 1);
  const size_t colon = line.find(':');
  const std::string name = line.substr(0, colon), items = line.substr(colon + 1);
  std::string segments[3];
  {
    size_t at = 0;
    for (auto& s : segments) {
      at = items.find_first_not_of(' ', at);
      if (at == std::string::npos) break;
      size_t end = items.find(' ', at);
      s = items.substr(at, end - at);
      at = end;
    }
  }
  const std::string a = segments[0], b = segments[1].empty() ? a : segments[1], c = segments[2].empty() ? b : segments[2];
  const std::string doc = std::to_string(set.firstDoc), doc2 = std::to_string(set.firstDoc + 1);
  struct Form {
    const char* seed;
    uint8_t outputFolder;
    std::string text;
  };
  const Form forms[] = {
      {"plain", 0, line},
      {"plain_in_folder", 1, line},
      {"menu", 1, name + "*:" + items},
      {"menu_packed", 1, name + "*?:" + items},
      {"sized", 0, "{65536}" + name + "?:" + items},
      {"tolerant", 0, name + ":#" + items},
      {"cd", 0, "{CD}" + name + ":" + a + " " + b + "S " + c + "T"},
      {"cd_objects", 0, "{CD+}" + name + ":" + a + " " + b + "<PIC " + doc},
      {"demo", 1, "{CD}" + name + "*:&" + doc + " " + doc2 + "<RTF"},
      {"demo_keyword", 0, "{CD}" + name + "*:&MP3 " + a},
      {"two_sets", 0, "; the sets\r\n" + line + "\r\n" + name + "2*:" + a + " " + b + ";" + c + "\n{CD}" + name +
                          "3:" + a + " " + b + "S\n"},
      {"with_path", 0, "C:\\BASES\\" + name + "*:" + items},
  };
  for (const Form& f : forms) put("set_description_fuzz", f.seed, cat({{f.outputFolder}, text(f.text)}));
}

// --- version_registry, register, profile: the distribution's own files.
void workstationSeeds(const distgen::DistributionSummary& dist) {
  Bytes registry = fuzz::readAll(dist.root + "/version.rps");
  put("version_registry_fuzz", "generated", cat({{0}, registry}));
  put("version_registry_fuzz", "generated_files", cat({{0x08}, registry}));
  put("version_registry_fuzz", "generated_other_module", cat({{0x0E}, registry}));

  Bytes bases = fuzz::readAll(dist.registerPath);
  put("register_fuzz", "generated", cat({{0x80 | 3}, bases}));
  put("register_fuzz", "generated_law", cat({{0x80 | 0x20 | 21}, bases}));

  // The distribution's folder, a scratch name, becomes a fixed one.
  std::string iniText;
  if (platform::readWholeFile(dist.iniPath, iniText) != 0) std::exit(1);
  for (size_t at; (at = iniText.find(dist.root)) != std::string::npos;) iniText.replace(at, dist.root.size(), "/srv/veltra");
  const Bytes ini = text(iniText);
  put("profile_fuzz", "generated", cat({{0, 0}, ini}));
  put("profile_fuzz", "generated_own_key", cat({{0x07, 6}, ini, text("\\DATA2")}));
  put("profile_fuzz", "generated_file", cat({{0xF1, 8}, ini, text(" \"x y\" ")}));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_corpus OUT\n");
    return 2;
  }
  gOut = argv[1];
  if (!platform::isDirectory(gOut) && !platform::makeDirectory(gOut)) {
    std::fprintf(stderr, "make_corpus: cannot make %s\n", gOut.c_str());
    return 1;
  }
  const std::string scratch = fuzz::scratchFolder("corpus");

  distgen::DistributionOptions options;
  options.outDir = scratch + "/dist";
  options.seed = 7;
  options.docs = 40;
  options.threads = 1;
  distgen::DistributionSummary dist;
  std::string error;
  if (distgen::generateDistribution(options, nullptr, &dist, &error) != distgen::kMkOk || dist.sets.empty()) {
    std::fprintf(stderr, "make_corpus: %s\n", error.c_str());
    return 1;
  }
  const distgen::BaseSummary& set = dist.sets.front();

  pagedFileSeeds(set.path);
  packedPageSeeds(set.path);
  allocationTableSeeds(set.path, scratch, set);
  btreeSeeds(set.path, scratch);
  setDescriptionSeeds(set.path + ".set", set);
  workstationSeeds(dist);
  {
    platform::makeDirectory(scratch + "/base");
    const fuzz::BaseTemplate t(scratch + "/base");
    patchSeeds("base_fuzz", {{"key", &t.key}, {"str", &t.str}}, 24);
  }
  {
    platform::makeDirectory(scratch + "/documents");
    const fuzz::DocumentsTemplate t(scratch + "/documents");
    patchSeeds("documents_fuzz", {{"ndt", &t.ndt}, {"key", &t.key}, {"str", &t.str}}, 16);
  }
  std::printf("make_corpus: %d seeds in %s\n", gSeeds, gOut.c_str());
  return 0;
}
