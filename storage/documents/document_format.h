// The byte layouts of a document: its 128-byte header (attribute 9), its
// page runs (13) and blocks (14) in "Attrs", the stored block in `.ndt`
// pages and the paragraph record inside an unpacked block. The reader
// (document.h) and the writers (block_builder.h, document_blocks.h,
// document_writer.h) use these names only.
//
// A document's text is divided into blocks of whole paragraphs. Each block
// is stored in consecutive ordinals of the document's page sequence (the
// concatenation of its runs), packed with zlib or stored as is, behind a
// 7-byte head: method, text length, stored length, CRC-16/ARC of the stored
// bytes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "storage/documents/base_date.h"
#include "storage/files/paged_file_format.h"

namespace veltra::storage {

// Document header (attribute 9), 128 bytes.
constexpr int kDocName = 0;            // NUL-terminated name
constexpr int kDocNameField = 75;      // width of the name field
constexpr int kDocNameMax = 74;        // characters kept of a name
constexpr int kDocTextBytes = 75;      // int32: sum of the paragraph data lengths
constexpr int kDocParagraphCount = 79; // int32
constexpr int kDocDate = 83;           // BaseDate
constexpr int kDocTime = 87;           // BaseTime

// Fills the header fields that a document's writer gives: the name (its
// first 74 bytes, NUL-terminated, the rest of the field zero), the text
// bytes, the paragraph count, the date and the time. Other bytes are left.
inline void putDocumentHeader(uint8_t* header, std::string_view name, uint32_t textBytes, uint32_t paragraphs,
                              const BaseDate& date, const BaseTime& time) {
  std::memset(header + kDocName, 0, kDocNameField);
  std::memcpy(header + kDocName, name.data(), std::min<size_t>(name.size(), kDocNameMax));
  putLe32(header + kDocTextBytes, textBytes);
  putLe32(header + kDocParagraphCount, paragraphs);
  putBaseDate(header + kDocDate, date);
  putBaseTime(header + kDocTime, time);
}

// Block record of attribute 14, 8 bytes.
constexpr int kBlockRecordSize = 8;
constexpr int kBlockFirstOrdinal = 0;  // int16
constexpr int kBlockLastOrdinal = 2;   // int16
constexpr int kBlockFirstParagraph = 4;  // int32
// Run record of attribute 13 (kRunRecordSize bytes, database.h).
constexpr int kRunFirstPage = 0;       // int32
constexpr int kRunPageCount = 4;       // int16
inline void putRunRecord(uint8_t* p, int32_t firstPage, int32_t pageCount) {
  putLe32(p + kRunFirstPage, uint32_t(firstPage));
  putLe16(p + kRunPageCount, uint16_t(pageCount));
}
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
constexpr int kNdtPageSize = kNdtFilePageSize;
constexpr int kMaxBlockText = 16376;     // the writer fills blocks up to this
constexpr int kUnpackLimit = 16384;      // the most a block may unpack to
constexpr int kMaxBlockPages = 32;
constexpr int kMaxStoredBlock = kMaxBlockPages * kNdtPageSize;  // 16,384
constexpr int kBlockAreaSize = 0x4200;   // 16,896: one unpacked block
constexpr int kMaxBlockParagraphs = 2000;
constexpr int kWriterBufferSize = 17408;

}  // namespace veltra::storage
