// The set description: one text line per target base, naming the target and
// listing the segments (or, for a demo base, the documents) it receives.
//
//   [{size KB}|{CD}|{CD+}]name[*][?]:[#|&]items [; comment]
//
// parseSetDescription() turns the text into one SplitSet per target line, in
// line order, plus the target names and the number of text passes. On an
// error nothing is kept. Texts are single-byte and taken byte for byte; the
// text may hold at most kMaxDescriptionLength characters. A SplitSet is what
// its line asked for and is not changed after parsing; what the split
// derives for the target is its plan (source_checks.h), what the split gave
// its result (split_run.h).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltra::splitter {

constexpr size_t kMaxDescriptionLength = 4095;

// Results of parseSetDescription besides the line count (1 or more) and 0
// (no target line).
enum ParseError : int {
  kDuplicateName = -1,     // a name equal to an earlier one; "{" without "}"
  kPathInNames = -2,       // output directory set, and a backslash in the text or
                           // a name that is not a bare file name
  kBadCdSubfiles = -3,     // every segment marked, or "T" without "S"
  kBadSegment = -4,        // segment 0 after modulo 256, keyword in a segment list,
                           // a number too long, demo document 0
  kSizeTooSmall = -15,     // size form below 1024 KB or not a number
  kTooLong = -16,          // more than kMaxDescriptionLength characters
  kEmptyLine = -17,        // a target line without a name or without items
};

// Object documents named by keyword in item lists.
struct ObjectKeyword {
  const char* name;
  int32_t docId;
};
inline constexpr ObjectKeyword kObjectKeywords[] = {
    {"PIC", 678}, {"RTF", 679}, {"URL", 680}, {"MSG", 681}, {"XLS", 682}, {"MP3", 683},
};

// The CD sub-file table: byte 0 = number of marked segments, bytes 1.. the
// "S" segments then the "T" segments; byte 255 = number of "T" segments,
// bytes 256.. the "T" segments again.
using CdTable = std::array<uint8_t, 512>;

struct SplitSet {
  // Segments (1..255) or, for a demo line, document ids; ascending.
  std::vector<uint32_t> items;
  uint16_t kind = 3;
  uint16_t itemSize = 2;       // 2 for segments, 4 for document ids
  uint32_t sizeKb = 0;         // size form: KB (>= 1024); CD forms: 1; plain: 0
  std::optional<CdTable> cdTable;
  int cdPlus = 0;
  int buildMenu = 0;           // mark "*"
  int pack = 0;                // mark "?"
  int missingOk = 0;           // flag "#"
  int demo = 0;                // flag "&"
  std::vector<uint32_t> objects;    // object document ids, ascending

  int32_t count() const { return int32_t(items.size()); }
  bool isCd() const { return sizeKb == 1; }
};

struct SetDescription {
  std::vector<std::string> names;
  std::vector<SplitSet> sets;
  int textPasses = 1;  // 2 as soon as a line uses a CD form
};

// Parses `text` into `out` (cleared first). `outputDirSet` tells whether the
// names are bare names under an output directory: then a name with a slash,
// a backslash or a colon, or one that is "." or "..", is refused
// (kPathInNames).
[[nodiscard]] int parseSetDescription(std::string_view text, bool outputDirSet,
                                      SetDescription& out);

}  // namespace veltra::splitter
