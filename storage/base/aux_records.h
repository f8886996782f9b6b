// The fixed-size records of two named streams of "Aux": "Base" (one 512-byte
// BaseInfoRecord per information block, the record of segment 0 describing
// the base as a whole) and "Comp" (256-byte combination records that title a
// base of several blocks).
//
// Every reader and writer of these records goes through the offsets and the
// functions here. Records are little-endian without alignment; a text field
// is NUL-terminated within its width, and a reader takes it up to its NUL or
// its width, whichever comes first.
//
// The decode/encode pairs cover the named fields only: encoding writes those
// fields into a record and leaves every other byte as it was, so a record
// that is read, changed and written keeps its unused bytes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "support/bytes.h"

namespace veltra::storage {

// Text field helpers shared by both records.
inline std::string recordText(const uint8_t* field, int width) {
  const void* nul = std::memchr(field, 0, size_t(width));
  size_t n = nul ? size_t(static_cast<const uint8_t*>(nul) - field) : size_t(width);
  return std::string(reinterpret_cast<const char*>(field), n);
}
// Writes `text` zero-filled into the field, cut so that a NUL always follows.
inline void putRecordText(uint8_t* field, int width, const std::string& text) {
  std::memset(field, 0, size_t(width));
  std::memcpy(field, text.data(), std::min(text.size(), size_t(width - 1)));
}

// ---- "Base": BaseInfoRecord -------------------------------------------------
namespace base_record {
constexpr int kSize = 512;
constexpr int kTitleWidth = 75;  // the three text fields

constexpr int kSegment = 0;        // u16 SegmentId, 0 for the record of the base
constexpr int kTitle = 2;          // text
constexpr int kSecondTitle = 77;   // text
constexpr int kBanner = 152;       // text
constexpr int kDocuments = 227;    // u32 content documents
constexpr int kTextBytes = 231;    // u32 paragraph text bytes of them
constexpr int kCountedDocs = 235;  // u32 documents whose DocInfo flags have 0x80 ("counted")
constexpr int kCountedBytes = 239; // u32 text bytes of those
constexpr int kWeightSum = 299;    // u32 sum of the DocInfo weights
constexpr int kSummed = 311;       // u32 sum of the DocInfo u16 at offset 101
constexpr int kDate = 315;         // BaseDate of the run that stored the record
constexpr int kTime = 319;         // BaseTime of that run
constexpr int kCalendarTopic = 323;  // u32 DocId, "Cale"
constexpr int kUserTopic = 327;      // u32 DocId, "User"
constexpr int kBusinessTopic = 335;  // u32 DocId, "Bus"
constexpr int kWeight = 339;         // u16 weight; in the base's record the sum of the blocks'
constexpr int kStoredTitles = 341;   // u16 flag: the titles of the base's record stand
constexpr int kMenuDocs = 343;      // u32 documents whose DocInfo flags have 0x40 (on the menu)
constexpr int kMenuBytes = 347;     // u32 text bytes of those
constexpr int kSpla = 351;           // u32 value gathered into "Spla"

// The three topic fields that name documents of the base, in the order
// calendar, user, business.
constexpr int kTopicFields[3] = {kCalendarTopic, kUserTopic, kBusinessTopic};
}  // namespace base_record

struct BaseRecord {
  uint16_t segment = 0;
  std::string title, secondTitle, banner;
  uint32_t documents = 0, textBytes = 0, countedDocs = 0, countedBytes = 0;
  uint32_t weightSum = 0, summed = 0;
  uint32_t date = 0, time = 0;  // raw BaseDate/BaseTime fields
  uint32_t calendarTopic = 0, userTopic = 0, businessTopic = 0;
  uint16_t weight = 0, storedTitles = 0;
  uint32_t menuDocs = 0, menuBytes = 0;
  uint32_t spla = 0;
};

inline uint16_t baseRecordSegment(std::span<const uint8_t, base_record::kSize> r) {
  return le16(r.data() + base_record::kSegment);
}

inline BaseRecord decodeBaseRecord(std::span<const uint8_t, base_record::kSize> r) {
  namespace f = base_record;
  const uint8_t* p = r.data();
  BaseRecord b;
  b.segment = le16(p + f::kSegment);
  b.title = recordText(p + f::kTitle, f::kTitleWidth);
  b.secondTitle = recordText(p + f::kSecondTitle, f::kTitleWidth);
  b.banner = recordText(p + f::kBanner, f::kTitleWidth);
  b.documents = le32(p + f::kDocuments);
  b.textBytes = le32(p + f::kTextBytes);
  b.countedDocs = le32(p + f::kCountedDocs);
  b.countedBytes = le32(p + f::kCountedBytes);
  b.weightSum = le32(p + f::kWeightSum);
  b.summed = le32(p + f::kSummed);
  b.date = le32(p + f::kDate);
  b.time = le32(p + f::kTime);
  b.calendarTopic = le32(p + f::kCalendarTopic);
  b.userTopic = le32(p + f::kUserTopic);
  b.businessTopic = le32(p + f::kBusinessTopic);
  b.weight = le16(p + f::kWeight);
  b.storedTitles = le16(p + f::kStoredTitles);
  b.menuDocs = le32(p + f::kMenuDocs);
  b.menuBytes = le32(p + f::kMenuBytes);
  b.spla = le32(p + f::kSpla);
  return b;
}

inline void encodeBaseRecord(const BaseRecord& b, std::span<uint8_t, base_record::kSize> r) {
  namespace f = base_record;
  uint8_t* p = r.data();
  putLe16(p + f::kSegment, b.segment);
  putRecordText(p + f::kTitle, f::kTitleWidth, b.title);
  putRecordText(p + f::kSecondTitle, f::kTitleWidth, b.secondTitle);
  putRecordText(p + f::kBanner, f::kTitleWidth, b.banner);
  putLe32(p + f::kDocuments, b.documents);
  putLe32(p + f::kTextBytes, b.textBytes);
  putLe32(p + f::kCountedDocs, b.countedDocs);
  putLe32(p + f::kCountedBytes, b.countedBytes);
  putLe32(p + f::kWeightSum, b.weightSum);
  putLe32(p + f::kSummed, b.summed);
  putLe32(p + f::kDate, b.date);
  putLe32(p + f::kTime, b.time);
  putLe32(p + f::kCalendarTopic, b.calendarTopic);
  putLe32(p + f::kUserTopic, b.userTopic);
  putLe32(p + f::kBusinessTopic, b.businessTopic);
  putLe16(p + f::kWeight, b.weight);
  putLe16(p + f::kStoredTitles, b.storedTitles);
  putLe32(p + f::kMenuDocs, b.menuDocs);
  putLe32(p + f::kMenuBytes, b.menuBytes);
  putLe32(p + f::kSpla, b.spla);
}

// ---- "Comp": combination record ----------------------------------------------
namespace comp_record {
constexpr int kSize = 256;
constexpr int kTitleWidth = 75;
constexpr int kTargetWidth = 8;  // a base name of at most 8 characters

constexpr int kLower = 0;          // u32 lower bound of the summed block weights
constexpr int kUpper = 4;          // u32 upper bound
constexpr int kTitle = 8;          // text
constexpr int kSecondTitle = 83;   // text
constexpr int kTarget = 158;       // text, the target base name
}  // namespace comp_record

struct CompRecord {
  uint32_t lower = 0, upper = 0;
  std::string title, secondTitle, target;
};

inline CompRecord decodeCompRecord(std::span<const uint8_t, comp_record::kSize> r) {
  namespace f = comp_record;
  const uint8_t* p = r.data();
  CompRecord c;
  c.lower = le32(p + f::kLower);
  c.upper = le32(p + f::kUpper);
  c.title = recordText(p + f::kTitle, f::kTitleWidth);
  c.secondTitle = recordText(p + f::kSecondTitle, f::kTitleWidth);
  c.target = recordText(p + f::kTarget, f::kTargetWidth);
  return c;
}

// The target field is written with room for its NUL (kTargetWidth + 1).
inline void encodeCompRecord(const CompRecord& c, std::span<uint8_t, comp_record::kSize> r) {
  namespace f = comp_record;
  uint8_t* p = r.data();
  putLe32(p + f::kLower, c.lower);
  putLe32(p + f::kUpper, c.upper);
  putRecordText(p + f::kTitle, f::kTitleWidth, c.title);
  putRecordText(p + f::kSecondTitle, f::kTitleWidth, c.secondTitle);
  putRecordText(p + f::kTarget, f::kTargetWidth + 1, c.target);
}

// The record at byte `offset` of a stream, when the stream holds all of it.
template <int Size>
std::span<const uint8_t, Size> recordAt(const std::vector<uint8_t>& stream, size_t offset) {
  return std::span<const uint8_t, Size>(stream.data() + offset, Size);
}

}  // namespace veltra::storage
