// The byte layouts of a document: its 128-byte header (attribute 9), its
// page runs (13) and blocks (14) in "Attrs", the stored block in `.ndt`
// pages and the paragraph record inside an unpacked block. The reader
// (document.h) and the writer of service documents use these names only.
//
// A document's text is divided into blocks of whole paragraphs. Each block
// is stored in consecutive ordinals of the document's page sequence (the
// concatenation of its runs), packed with zlib or stored as is, behind a
// 7-byte head: method, text length, stored length, CRC-16/ARC of the stored
// bytes.
#pragma once

#include <cstdint>

#include "support/bytes.h"

namespace veltra::storage {

// Document header (attribute 9), 128 bytes.
constexpr int kDocName = 0;            // NUL-terminated name
constexpr int kDocNameField = 75;      // width of the name field
constexpr int kDocNameMax = 74;        // characters kept of a name
constexpr int kDocTextBytes = 75;      // int32: sum of the paragraph data lengths
constexpr int kDocParagraphCount = 79; // int32
constexpr int kDocDate = 83;           // BaseDate
constexpr int kDocTime = 87;           // BaseTime

// Block record of attribute 14, 8 bytes.
constexpr int kBlockRecordSize = 8;
constexpr int kBlockFirstOrdinal = 0;  // int16
constexpr int kBlockLastOrdinal = 2;   // int16
constexpr int kBlockFirstParagraph = 4;  // int32
// Run record of attribute 13 (kRunRecordSize bytes, database.h).
constexpr int kRunFirstPage = 0;       // int32
constexpr int kRunPageCount = 4;       // int16
// The largest page count of a run and the largest page ordinal of a block:
// both are stored as signed 16-bit numbers.
constexpr int32_t kMaxRunPages = 0x7FFF;
constexpr int32_t kMaxPageOrdinal = 0x7FFF;

// Stored block head.
constexpr int kStoredMethod = 0;       // uint8
constexpr int kStoredTextLength = 1;   // int16: length after unpacking
constexpr int kStoredLength = 3;       // int16: bytes of stored data
constexpr int kStoredCrc = 5;          // uint16: CRC-16/ARC of the stored data
constexpr int kStoredData = 7;
constexpr int kStoredHeadSize = 7;

enum PackingMethod : int { kMethodStored = 0, kMethodZlib = 1 };

// Paragraph record.
constexpr int kParaType = 0;           // uint8; the reader adds kBlankFlag
constexpr int kParaLength = 1;         // uint16: data bytes n (record n + 3)
constexpr int kParaData = 3;
constexpr int kParaHeadSize = 3;
// The first two data bytes: int16 offset of the text from the record start.
constexpr int kParaTextOffset = kParaData;
constexpr uint8_t kBlankFlag = 0x80;

// Sizes and limits.
constexpr int kNdtPageSize = 512;
constexpr int kMaxBlockText = 16376;     // the writer fills blocks up to this
constexpr int kUnpackLimit = 16384;      // the most a block may unpack to
constexpr int kMaxBlockPages = 32;
constexpr int kMaxStoredBlock = kMaxBlockPages * kNdtPageSize;  // 16,384
constexpr int kBlockAreaSize = 0x4200;   // 16,896: one unpacked block
constexpr int kMaxBlockParagraphs = 2000;
constexpr int kWriterBufferSize = 17408;

// BaseDate: uint16 year, day, month. BaseTime: minute, hour, hundredths,
// second.
struct BaseDate {
  uint16_t year = 0;
  uint8_t day = 0;
  uint8_t month = 0;
};
struct BaseTime {
  uint8_t minute = 0;
  uint8_t hour = 0;
  uint8_t hundredths = 0;
  uint8_t second = 0;
};

inline BaseDate readBaseDate(const uint8_t* p) { return BaseDate{le16(p), p[2], p[3]}; }
inline void putBaseDate(uint8_t* p, const BaseDate& d) {
  putLe16(p, d.year);
  p[2] = d.day;
  p[3] = d.month;
}
inline BaseTime readBaseTime(const uint8_t* p) { return BaseTime{p[0], p[1], p[2], p[3]}; }
inline void putBaseTime(uint8_t* p, const BaseTime& t) {
  p[0] = t.minute;
  p[1] = t.hour;
  p[2] = t.hundredths;
  p[3] = t.second;
}

}  // namespace veltra::storage
