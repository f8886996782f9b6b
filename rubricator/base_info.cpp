/*
 * Works on the fixed-size records of the "Base" stream and on run.headerRecord, the copy in memory
 * that the three steps share. readBaseIdentity() fills its titles and weight, mergeServiceTopics()
 * adds the ids of the topics, and storeHeaderRecord() writes it back as segment 0. The store has
 * to come last, since fields set after it would not reach the stream. Each step returns a step
 * code and leaves it to the caller to stop the run.
 */
#include "rubricator/base_info.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "rubricator/rubricator_messages.h"
#include "rubricator/service_document.h"
#include "support/bytes.h"
#include "support/log/logger.h"

namespace veltra::rubricator {
namespace {

using support::gLog;
using support::kError;
using support::kLogKoi8r;

namespace f = storage::base_record;
namespace comp_record = storage::comp_record;
constexpr int kRecordSize = f::kSize;
constexpr int32_t kMaxTopicText = 800;

void copyTitles(uint8_t* header, const uint8_t* title, const uint8_t* secondTitle) {
  std::memcpy(header + f::kTitle, title, f::kTitleWidth);
  std::memcpy(header + f::kSecondTitle, secondTitle, f::kTitleWidth);
}

// The segment record of `id` among `count` records from `records` (sorted
// by segment), or none.
const uint8_t* findSegment(const uint8_t* records, size_t count, uint16_t id) {
  // Binary search over the half-open range [lo, hi). It relies on ascending segment numbers; a
  // record out of order may not be found.
  size_t lo = 0, hi = count;
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    uint16_t s = le16(records + mid * kRecordSize + f::kSegment);
    if (s == id) return records + mid * kRecordSize;
    if (s < id) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return nullptr;
}

// Reads a stream that the step cannot do without; logs and fails when it is
// missing or reads short.
bool readRequired(RubricatorRun& run, std::string_view name, std::vector<uint8_t>& out) {
  int r = readAuxStream(*run.base, name, out);
  if (r == 1) return true;
  gLog.message(kError, kLogKoi8r, r == 0 ? msg::kNoBaseInfo : msg::kBaseListReadError);
  return false;
}

bool storeDocIdStream(RubricatorRun& run, const char* name, uint32_t value) {
  uint8_t v[4];
  putLe32(v, value);
  // A store of fewer than four bytes counts as a failure.
  if (run.base->storeNamedStream(name, v, 4) == 4) return true;
  gLog.message(kError, kLogKoi8r, msg::kStreamOpenError);
  return false;
}

// How one kind of topic is merged: type is the id of the document created for it, stream the named
// stream that receives the resulting id, and field the offset of that id in the header record.
// title points at a string owned elsewhere, so that string must outlive the Topic.
struct Topic {
  DocId type;
  const std::string* title;
  const char* stream;
  int field;
};

// Writes one merged topic from the topic documents of the segments.
int writeTopic(RubricatorRun& run, const Topic& topic, const std::vector<uint32_t>& list) {
  // The result depends on how many topics there are. None gives 0, a single one is used directly
  // without a new document, and several get a document of links: the list {700} stores 700, while
  // {700, 701} stores topic.type.
  uint32_t result = 0;
  if (list.size() == 1) {
    result = list[0];
  } else if (list.size() > 1) {
    if (createServiceDocument(run, topic.type, *topic.title) != 1) {
      gLog.message(kError, kLogKoi8r, msg::kCreateDocumentError);
      return kStepFailed;
    }
    for (uint32_t d : list) {
      uint8_t text[kMaxTopicText];
      int32_t n = run.base->readAttribute(DocId(d), kAttrName, text, kMaxTopicText);
      // A document whose name is empty or cannot be read still gets its link, with a single NUL
      // byte as the text.
      if (n <= 0) {
        text[0] = 0;
        n = 1;
      }
      (void)blankParagraph(*run.writer, 1);
      (void)writeLink(*run.writer, kParaTopicLink,
                      std::string_view(reinterpret_cast<const char*>(text), size_t(n)), DocId(d));
    }
    if (!closeServiceDocument(run)) return kStepFailed;
    result = uint32_t(topic.type);
  }
  // Zero is written as well, replacing an id left by an earlier run.
  putLe32(run.headerRecord.data() + topic.field, result);
  return storeDocIdStream(run, topic.stream, result) ? kStepOk : kStepFailed;
}

// Zero means that the segment has no such topic. The order of first appearance is kept, and it
// becomes the order of the links.
void addOnce(std::vector<uint32_t>& list, uint32_t value) {
  if (value != 0 && std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
}

}  // namespace

int readBaseIdentity(RubricatorRun& run) {
  uint8_t* header = run.headerRecord.data();
  // Cleared first, so an early failure leaves no old weight behind.
  putLe16(header + f::kWeight, 0);

  std::vector<uint8_t> base, here;
  if (!readRequired(run, "Base", base)) return kStepFailed;
  // The division drops an incomplete record at the end.
  const size_t n = base.size() / kRecordSize;
  bool first0 = false;
  if (n > 0 && le16(&base[f::kSegment]) == 0) {
    first0 = true;
    // Titles stored in the old header win over those of the segments and combinations. Any nonzero
    // flag is written back as 1.
    if (le16(&base[f::kStoredTitles]) != 0) {
      copyTitles(header, &base[f::kTitle], &base[f::kSecondTitle]);
      putLe16(header + f::kStoredTitles, 1);
    } else {
      putLe16(header + f::kStoredTitles, 0);
    }
  } else {
    putLe16(header + f::kStoredTitles, 0);
  }
  const bool storedTitles = le16(header + f::kStoredTitles) != 0;

  if (!readRequired(run, "Here", here)) return kStepFailed;
  const size_t k = here.size() / 2;
  // The header is left out of the search, which is meant for segment records alone.
  const uint8_t* records = first0 ? base.data() + kRecordSize : base.data();
  const size_t count = first0 ? n - 1 : n;

  if (k == 1) {
    const uint16_t id = le16(here.data());
    const uint8_t* r = findSegment(records, count, id);
    if (!r) {
      gLog.message(kError, kLogKoi8r, msg::kNoSegmentRecord, int(id));
      return kStepAbort;
    }
    // A base of one segment takes the titles and weight straight from that segment's record.
    if (!storedTitles) copyTitles(header, r + f::kTitle, r + f::kSecondTitle);
    putLe16(header + f::kWeight, le16(r + f::kWeight));
    return kStepOk;
  }

  // With several segments the weights are added up, and the sum selects the title. An empty "Here"
  // passes through the loop with weight 0.
  uint16_t weight = 0;
  for (size_t i = 0; i < k; ++i) {
    const uint16_t id = le16(&here[2 * i]);
    const uint8_t* r = findSegment(records, count, id);
    if (!r) {
      gLog.message(kError, kLogKoi8r, msg::kNoSegmentRecord, int(id));
      return kStepAbort;
    }
    // The sum is kept to 16 bits, the width of the field in the record.
    weight = uint16_t(weight + le16(r + f::kWeight));
  }
  putLe16(header + f::kWeight, weight);
  if (!storedTitles) {
    std::vector<uint8_t> comp;
    (void)readAuxStream(*run.base, "Comp", comp);
    for (size_t off = 0; off + comp_record::kSize <= comp.size(); off += comp_record::kSize) {
      // The first record whose upper limit reaches the weight is used, so the order of the records
      // matters. Segment weights 3 and 5 give 8, and with limits 4, 10 and 20 the second record
      // supplies the titles. When none reaches it, the header keeps the titles it had.
      if (le32(&comp[off + comp_record::kUpper]) >= weight) {
        copyTitles(header, &comp[off + comp_record::kTitle], &comp[off + comp_record::kSecondTitle]);
        break;
      }
    }
  }
  return kStepOk;
}

int mergeServiceTopics(RubricatorRun& run) {
  std::vector<uint8_t> base, here;
  if (readAuxStream(*run.base, "Base", base) < 0) base.clear();
  if (readAuxStream(*run.base, "Here", here) < 0) here.clear();
  // This failure is returned without a log message.
  if (base.empty()) return kStepFailed;
  if (base.size() < size_t(kRecordSize)) {
    gLog.message(kError, kLogKoi8r, msg::kBaseInfoReadError);
    return kStepFailed;
  }
  auto present = [&here](uint16_t id) {
    for (size_t off = 0; off + 2 <= here.size(); off += 2)
      if (le16(&here[off]) == id) return true;
    return false;
  };
  std::vector<uint32_t> calendar, business, user, spla;
  for (size_t off = 0; off + kRecordSize <= base.size(); off += kRecordSize) {
    const uint8_t* r = &base[off];
    const uint16_t id = le16(r + f::kSegment);
    // Segment 0 is the header, whose topic fields may hold the merged ids of an earlier run;
    // taking them in could make a merged topic link to itself.
    if (id == 0 || !present(id)) continue;
    addOnce(calendar, le32(r + f::kCalendarTopic));
    addOnce(business, le32(r + f::kBusinessTopic));
    addOnce(user, le32(r + f::kUserTopic));
    addOnce(spla, le32(r + f::kSpla));
  }

  const Topic topics[] = {
      {kCalendarTopicDoc, &run.texts.calendarTopic, "Cale", f::kCalendarTopic},
      {kBusinessTopicDoc, &run.texts.businessTopic, "Bus", f::kBusinessTopic},
      {kUserTopicDoc, &run.texts.userTopic, "User", f::kUserTopic},
  };
  // Paired with topics by position, so both arrays must keep the same order.
  const std::vector<uint32_t>* lists[] = {&calendar, &business, &user};
  for (int i = 0; i < 3; ++i)
    if (writeTopic(run, topics[i], *lists[i]) != kStepOk) return kStepFailed;

  // These ids get no merged document. They are stored as a plain array, three ids making 12 bytes,
  // and with no ids the existing stream is left untouched.
  if (!spla.empty()) {
    std::vector<uint8_t> bytes(spla.size() * 4);
    for (size_t i = 0; i < spla.size(); ++i) putLe32(&bytes[4 * i], spla[i]);
    if (run.base->storeNamedStream("Spla", bytes.data(), int32_t(bytes.size())) != int32_t(bytes.size())) {
      gLog.message(kError, kLogKoi8r, msg::kStreamOpenError);
      return kStepFailed;
    }
  }
  return kStepOk;
}

int storeHeaderRecord(RubricatorRun& run) {
  std::vector<uint8_t> base;
  int r = readAuxStream(*run.base, "Base", base);
  if (r == 0) {
    gLog.message(kError, kLogKoi8r, msg::kNoBaseInfo);
    return kStepFailed;
  }
  if (r < 0) {
    gLog.message(kError, kLogKoi8r, msg::kBaseListReadError);
    return kStepFailed;
  }
  // One record per segment, in ascending order; the first of a repeated
  // segment is kept.
  std::map<uint16_t, std::array<uint8_t, kRecordSize>> records;
  for (size_t off = 0; off + kRecordSize <= base.size(); off += kRecordSize) {
    std::array<uint8_t, kRecordSize> rec;
    std::memcpy(rec.data(), &base[off], kRecordSize);
    records.emplace(le16(rec.data() + f::kSegment), rec);
  }
  // emplace does not replace an existing key, so the old header must go before the new one can be
  // added.
  records.erase(0);
  putLe16(run.headerRecord.data() + f::kSegment, 0);
  records.emplace(0, run.headerRecord);

  std::vector<uint8_t> out;
  out.reserve(records.size() * kRecordSize);
  // The map iterates by ascending segment number, which puts key 0, the header, first.
  for (const auto& [id, rec] : records) out.insert(out.end(), rec.begin(), rec.end());
  if (run.base->storeNamedStream("Base", out.data(), int32_t(out.size())) != int32_t(out.size())) {
    gLog.message(kError, kLogKoi8r, msg::kStreamOpenError);
    return kStepFailed;
  }
  return kStepOk;
}

}  // namespace veltra::rubricator
