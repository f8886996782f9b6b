// "Attrs": the attributes of every document, the header (9), runs (13) and
// blocks (14) among them.
#include "distgen/base_writer_impl.h"

#include <algorithm>
#include <cstring>

#include "distgen/cp866.h"
#include "distgen/rng.h"
#include "storage/documents/document_format.h"
#include "support/bytes.h"

namespace veltra::distgen {

// Stores the attributes of the documents under a key made of document id and tag. The two header
// builders supply the value of tag 9; other values come from the plan, from the DocOut at the same
// position in docs_, or from the service documents, so docs_ and services_ must be filled first.
// writeAttrs goes tag by tag, and within a tag takes the service documents before the planned
// ones. A value left empty is not stored at all, and the first entry that cannot be stored ends
// the run with false.
std::vector<uint8_t> Writer::docInfo(const DocPlan& d, const DocOut& o) const {
  std::vector<uint8_t> info(st::kDocumentHeaderSize, 0);
  const int32_t touched = d.changed.empty() ? d.included : d.changed.back();
  // The time of day is drawn from the plan's seed and the document id, so the same plan gives the
  // same header again. The second field stays within 9 to 18.
  const uint64_t t = forSeed(plan_.seed, 8, uint64_t(d.id));
  st::putDocumentHeader(info.data(), d.shortName, uint32_t(o.textBytes), uint32_t(o.paragraphs), st::dateOfDay(touched),
                        st::BaseTime{uint8_t(t % 60), uint8_t(9 + (t >> 8) % 10), 0, uint8_t((t >> 16) % 60)});
  putLe16(info.data() + 101, d.value101);
  putLe16(info.data() + 103, uint16_t(d.weight));
  info[105] = d.flags;
  return info;
}

std::vector<uint8_t> Writer::serviceInfo(const ServiceOut& s) const {
  std::vector<uint8_t> info(st::kDocumentHeaderSize, 0);
  st::putDocumentHeader(info.data(), s.name, uint32_t(s.out.textBytes), uint32_t(s.out.paragraphs),
                        st::dateOfDay(plan_.buildDay), st::BaseTime{15, 3, 0, 0});
  return info;
}

bool Writer::writeAttrs() {
  report("Attrs", ++indexesDone_, st::kIndexCount);
  st::Index* attrs = db_.index(st::kAttrsIndex);
  if (!attrs) return fail("no \"Attrs\" index");
  const int tags[] = {1, 2, 5, 9, 11, 13, 14, 15, 16};
  std::vector<uint8_t> k(size_t(attrs->keyLength()), 0);
  int64_t done = 0;
  // Only planned documents are counted, with every tag whether or not it has a value, to match
  // `done` below.
  const int64_t total = int64_t(plan_.docs.size()) * int64_t(std::size(tags));
  auto put = [&](DocId id, int tag, const std::vector<uint8_t>& value) {
    if (value.empty()) return true;
    // The id takes bytes 0 to 3 and the tag bytes 4 and 5. The buffer is shared by all calls, and
    // what follows byte 5 stays zero.
    putLe32(k.data(), uint32_t(id));
    putLe16(k.data() + 4, uint16_t(tag));
    std::span<const uint8_t> slot(value);
    if (putEntry(*attrs, k.data(), std::span<const std::span<const uint8_t>>(&slot, 1)) != 0)
      return fail(fmt("attribute %d of document %d cannot be stored", tag, int(id)));
    return true;
  };
  for (int tag : tags) {
    for (const ServiceOut& s : services_) {
      std::vector<uint8_t> v;
      switch (tag) {
        case 1:
          // An attr1 of 0 stores no name, 1 stores it bare and 2 adds a closing NUL.
          if (s.attr1) v.assign(s.name.begin(), s.name.end());
          if (s.attr1 == 2) v.push_back(0);
          break;
        case 9: v = serviceInfo(s); break;
        case 13: v = s.out.runs; break;
        case 14: v = s.out.blocks; break;
        default:
          if (auto it = s.extra.find(tag); it != s.extra.end()) v = it->second;
          break;
      }
      if (!put(s.id, tag, v)) return false;
    }
    for (size_t i = 0; i < plan_.docs.size(); ++i) {
      const DocPlan& d = plan_.docs[i];
      const DocOut& o = docs_[i];
      std::vector<uint8_t> v;
      switch (tag) {
        case 1: v.assign(d.fullName.begin(), d.fullName.end()); break;
        case 2:
          if (d.adopted) v.resize(4), putDate(v.data(), d.adopted);
          break;
        case 5:
          if (d.style != Style::kDictionary) appendLe16(v, uint16_t(d.status));
          break;
        case 9: v = docInfo(d, o); break;
        case 11:
          for (const SubNameOut& s : o.subNames) appendLe32(v, uint32_t(s.number)), appendLe32(v, uint32_t(s.paragraph));
          break;
        case 13: v = o.runs; break;
        case 14: v = o.blocks; break;
        case 15:
          for (uint16_t s : d.segments) appendLe16(v, s);
          break;
        case 16:
          // The number is stored with a closing NUL, unlike the full name under tag 1.
          if (!d.number.empty()) v.assign(d.number.begin(), d.number.end()), v.push_back(0);
          break;
      }
      if (!put(d.id, tag, v)) return false;
      if ((++done & 0x3FFF) == 0) report("Attrs", done, total);
    }
  }
  return true;
}

}  // namespace veltra::distgen
