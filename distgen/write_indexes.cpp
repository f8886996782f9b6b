// The flat indexes (a key and its documents) and the record indexes
// ("SubName", "Respondent", "Correspondent").
#include "distgen/base_writer_impl.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "distgen/cp866.h"
#include "distgen/lexicon.h"
#include "storage/btree/key_compare.h"
#include "support/bytes.h"

namespace veltra::distgen {

// Fills the indexes whose entries are a key with one data slot. Postings are gathered from the
// plan and from docs_, given zero-padded keys of the index's own length, then sorted by the
// index's key comparison and stored in that order. writeFlatOf finds the index first because its
// callback needs the key length, and then hands the postings to writeFlat. "Context" is the
// exception: its lists come from context_ and are emptied as they are read, so writeFlatIndexes
// can serve it only once.
bool Writer::writeFlat(const char* name, std::vector<Posting>& postings) {
  report(name, ++indexesDone_, st::kIndexCount);
  st::Index* ix = db_.index(name);
  if (!ix) return fail(std::string("no index ") + name);
  const st::KeyKind kind = ix->kind();
  const int length = ix->keyLength();
  std::sort(postings.begin(), postings.end(), [&](const Posting& a, const Posting& b) {
    return st::compareKeys(kind, a.key.data(), b.key.data(), length) < 0;
  });
  for (const Posting& p : postings) {
    std::span<const uint8_t> slot(p.data);
    int rc = putEntry(*ix, p.key.data(), std::span<const std::span<const uint8_t>>(&slot, 1));
    if (rc != 0) return fail(fmt("a key of \"%s\" cannot be stored (code %d)", name, rc));
  }
  return true;
}

// The postings of an index whose keys and data `make` builds for it.
template <typename Make>
bool Writer::writeFlatOf(const char* name, Make&& make) {
  st::Index* ix = db_.index(name);
  if (!ix) return fail(std::string("no index ") + name);
  std::vector<Posting> postings = make(*ix);
  return writeFlat(name, postings);
}

namespace {

// Takes its argument by value, so the lists in the callers' maps stay as they are.
template <typename T>
std::vector<T> sortedUnique(std::vector<T> v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
  return v;
}

// One posting per map entry. The key is zeroed before keyOf writes to it, so a short value is
// padded with zeros. The map's order need not be that of the key bytes; writeFlat sorts again.
template <typename K>
std::vector<Posting> postingsOf(const st::Index& ix, const std::map<K, std::vector<DocId>>& lists,
                                void (*keyOf)(const K&, uint8_t*, int)) {
  std::vector<Posting> out;
  out.reserve(lists.size());
  for (const auto& [k, ids] : lists) {
    Posting p;
    p.key.assign(size_t(ix.keyLength()), 0);
    keyOf(k, p.key.data(), ix.keyLength());
    p.data = docIdBytes(sortedUnique(ids));
    out.push_back(std::move(p));
  }
  return out;
}

void dateKey(const int32_t& day, uint8_t* key, int) { putDate(key, day); }
// Copies at most length - 1 bytes, so the zeroed key keeps a closing NUL. With a length of 8, a
// ten-byte text leaves 7 bytes here but 8 in shortKey.
void textKey(const std::string& text, uint8_t* key, int length) {
  std::memcpy(key, text.data(), std::min<size_t>(text.size(), size_t(length - 1)));
}
// May fill the key to its last byte, leaving no NUL after a text of full length.
void shortKey(const std::string& text, uint8_t* key, int length) {
  std::memcpy(key, text.data(), std::min<size_t>(text.size(), size_t(length)));
}
void int16Key(const int& v, uint8_t* key, int) { putLe16(key, uint16_t(v)); }
void int32Key(const int& v, uint8_t* key, int) { putLe32(key, uint32_t(v)); }

}  // namespace

bool Writer::writeFlatIndexes() {
  const int32_t tracked = int32_t(storage::daysFromCivil(1998, 1, 1));
  std::map<int32_t, std::vector<DocId>> date, rdate, sortDate, included, changed, abolished, anonced, lcontrol;
  std::map<std::string, std::vector<DocId>> number, rcode, category, nameContext, skippedDocs;
  std::map<int, std::vector<DocId>> status, segment, skippedRevs;
  for (const DocPlan& d : plan_.docs) {
    if (d.adopted) date[d.adopted].push_back(d.id);
    // A document without an adoption date is filed under its inclusion day, so every document has
    // an entry in "SortDate", while "Date" leaves it out.
    sortDate[d.adopted ? d.adopted : d.included].push_back(d.id);
    if (d.registered) rdate[d.registered].push_back(d.id);
    // Documents included before 1998 get no entry in "VIncluded"; writePeriodDocs applies the same
    // bound.
    if (d.included >= tracked) included[d.included].push_back(d.id);
    // A document is filed under each day it changed. Two changes on one day push its id twice, and
    // sortedUnique later reduces them to one.
    for (int32_t c : d.changed) changed[c].push_back(d.id);
    if (d.abolished) abolished[d.abolished].push_back(d.id);
    if (d.anonced) anonced[d.anonced].push_back(d.id);
    if (d.lcontrol) lcontrol[d.lcontrol].push_back(d.id);
    if (!d.number.empty()) number[d.number].push_back(d.id);
    if (!d.rcode.empty()) rcode[d.rcode].push_back(d.id);
    for (int c : d.categories) category[plan_.categoryNames[size_t(c)]].push_back(d.id);
    forEachWord(d.fullName, [&](const std::string& w) { nameContext[w].push_back(d.id); });
    // Dictionary documents have no status here, just as writeAttrs gives them no attribute 5.
    if (d.style != Style::kDictionary) status[d.status].push_back(d.id);
    for (uint16_t s : d.segments) segment[s].push_back(d.id);
    if (d.skippedRev) {
      skippedRevs[d.skippedRev].push_back(d.id);
      // Revision 40 falls on the build day and each lower number a week earlier: 39 is 7 days
      // before it, 1 is 273 days before it.
      storage::BaseDate rd = storage::dateOfDay(plan_.buildDay - 7 * (40 - d.skippedRev));
      skippedDocs[fmt("%04d-%02d-%02d", rd.year, rd.month, rd.day)].push_back(d.id);
    }
  }
  auto dates = [&](const char* name, const std::map<int32_t, std::vector<DocId>>& m) {
    return writeFlatOf(name, [&](const st::Index& ix) { return postingsOf<int32_t>(ix, m, dateKey); });
  };
  auto texts = [&](const char* name, const std::map<std::string, std::vector<DocId>>& m, bool shortName) {
    return writeFlatOf(name, [&](const st::Index& ix) { return postingsOf<std::string>(ix, m, shortName ? shortKey : textKey); });
  };
  // The chain stops at the first index that fails, and the ones after it are not written.
  if (!dates("Date", date) || !texts("Number", number, false) ||
      !writeFlatOf("Status", [&](const st::Index& ix) { return postingsOf<int>(ix, status, int16Key); }) ||
      !texts("RCode", rcode, false) || !dates("RDate", rdate))
    return false;
  // "Context": the words of the first part of each text.
  {
    st::Index* ix = db_.index("Context");
    if (!ix) return fail("no index Context");
    std::vector<Posting> postings;
    const std::vector<std::string>& words = Lexicon::get().words();
    // context_ runs parallel to the lexicon's word list: position w is the same word in both.
    for (size_t w = 0; w < context_.size(); ++w) {
      if (context_[w].empty()) continue;
      Posting p;
      p.key.assign(size_t(ix->keyLength()), 0);
      shortKey(words[w], p.key.data(), ix->keyLength());
      // This list goes to docIdBytes as it stands, without the sortedUnique pass the other lists
      // get.
      p.data = docIdBytes(context_[w]);
      postings.push_back(std::move(p));
      // Swapping with an empty vector releases the list's memory at once, which clear() would not
      // do.
      std::vector<DocId>().swap(context_[w]);
    }
    if (!writeFlat("Context", postings)) return false;
  }
  if (!texts("NameContext", nameContext, true) || !dates("VIncluded", included) || !dates("VChanged", changed) ||
      !dates("VAbolished", abolished) || !dates("VAnonced", anonced) || !dates("VLControl", lcontrol) ||
      !dates("SortDate", sortDate) ||
      !writeFlatOf("Segment", [&](const st::Index& ix) { return postingsOf<int>(ix, segment, int16Key); }) ||
      !texts("SkippedDocs", skippedDocs, false) ||
      !writeFlatOf("SkippedRevs", [&](const st::Index& ix) { return postingsOf<int>(ix, skippedRevs, int32Key); }) ||
      !texts("Category", category, false))
    return false;
  return true;
}

// The indexes with many short values come first, while the `.str` file is
// small: each new record is placed by a walk over the file's pages.
bool Writer::writeRecordIndexes() {
  std::map<DocId, std::vector<Ref>> respondent, correspondent;
  for (const DocPlan& d : plan_.docs) {
    if (!d.refsOut.empty()) respondent[d.id] = d.refsOut;
    // The reverse of the line above, with the sub-name still that of the target: if document 5
    // refers to sub-name 3 of document 9, respondent[5] holds {9, 3} and correspondent[9] holds
    // {5, 3}.
    for (const Ref& r : d.refsOut) correspondent[r.doc].push_back(Ref{d.id, r.sub});
  }
  auto refs = [&](const char* name, const std::map<DocId, std::vector<Ref>>& m) {
    return writeFlatOf(name, [&](const st::Index& ix) {
      std::vector<Posting> out;
      for (const auto& [id, list] : m) {
        Posting p;
        p.key.assign(size_t(ix.keyLength()), 0);
        putLe32(p.key.data(), uint32_t(id));
        p.data = refBytes(sortedUnique(list));
        out.push_back(std::move(p));
      }
      return out;
    });
  };
  // "SubName": the name of each sub-name.
  bool ok = writeFlatOf("SubName", [&](const st::Index& ix) {
    std::vector<Posting> out;
    for (size_t i = 0; i < plan_.docs.size(); ++i) {
      for (const SubNameOut& s : docs_[i].subNames) {
        Posting p;
        p.key.assign(size_t(ix.keyLength()), 0);
        // The key is the document id followed by the sub-name number, four bytes each, so it must
        // be at least 8 bytes long.
        putLe32(p.key.data(), uint32_t(plan_.docs[i].id));
        putLe32(p.key.data() + 4, uint32_t(s.number));
        p.data.assign(s.name.begin(), s.name.end());
        p.data.push_back(0);
        out.push_back(std::move(p));
      }
    }
    return out;
  });
  return ok && refs("Respondent", respondent) && refs("Correspondent", correspondent);
}

}  // namespace veltra::distgen
