// The key kinds of the indexes and their orders.
//
// Every comparison reads at most `keyLength` bytes of each key (the stored
// key part of an entry); a kind needs at least minKeyLength(kind) bytes.
// Results are negative, zero or positive.
//
// Which orders are authoritative. The trees of a base are searched with
// these comparisons, so every tree we write must be ordered by them. The
// target writer never sorts: it copies the keys of a source index in the
// source index's order, which is this order, and builds the target tree
// bottom-up from them. Its own comparator codes serve only its cursor and
// sorted arrays, and where they differ from the kinds here they agree on the
// keys bases hold:
//  - Attrs (tag, DocId), Respondent/Correspondent (int32), SubName and Blob
//    (pairs), Status and Segment (int16): the writer compares unsigned, we
//    compare signed. They agree while DocIds, tags, statuses and segments
//    are non-negative, which they are (DocIds are positive, segments
//    1..255, tags and statuses small).
//  - Blob: the writer orders (DocId, number) pairs; the base orders by the
//    first int32 alone. A pair-ordered tree is also ordered by its first
//    int32, so every search works; keys sharing a DocId compare equal here.
//  - SkippedDocs: the writer reads a 16-bit number, the base a string. The
//    source order (string) is kept by the copy, so the target is searchable
//    here; the writer's own comparator must not be used to re-sort it.
//  - Classifier kinds: the writer compares names bytewise, the base without
//    regard to case; again the copy keeps the source (case-blind) order.
//
// Case fold of the classifier kind: ASCII A..Z and the cp866 Cyrillic
// capitals (А..П 0x80..0x8F, Р..Я 0x90..0x9F, Ё 0xF0) are lowered to their
// small letters (0xA0..0xAF, 0xE0..0xEF, 0xF1) before comparing, the way a
// case-blind comparison of the runtime lowers. Every other byte compares as
// itself.
#pragma once

#include <cstdint>

namespace veltra::storage {

enum class KeyKind : int {
  kBytes,      // the base comparison: unsigned bytes up to and including the first NUL
  kAttribute,  // int32 DocId, int16 tag: by tag, then DocId, signed
  kInt32,      // int32 at the start of the key, signed
  kInt16,      // int16, signed
  kDate,       // u16 year, u8 day, u8 month: by year, month, day
  kPair,       // int32, int32: by the first, then the second, signed
  kShortName,  // NUL-terminated text, at most 8 bytes compared
  kString,     // NUL-terminated text, at most the key length compared
  kClassifier, // node key: level, parent, name without regard to case
  kKeyword,    // node key: level, parent, name bytewise
};

// Node key of the classifier kinds (stored before the name).
constexpr int kNodeLevel = 0;        // i8
constexpr int kNodeParent = 1;       // u32
constexpr int kNodeNumber = 5;       // i32
constexpr int kNodeDescendants = 9;  // i32
constexpr int kNodeChildren = 13;    // i32
constexpr int kNodeName = 17;        // NUL-terminated name
constexpr int kNodeHeaderSize = 17;

constexpr int kShortNameCompared = 8;

// The fewest stored key bytes a kind reads.
int minKeyLength(KeyKind kind);

// The byte of cp866 (or ASCII) text lowered for a case-blind comparison.
uint8_t foldCp866(uint8_t c);

// Compares two keys of `keyLength` bytes by `kind`.
int compareKeys(KeyKind kind, const uint8_t* a, const uint8_t* b, int keyLength);

// Text comparisons over at most `limit` bytes, stopping after the first NUL.
int compareText(const uint8_t* a, const uint8_t* b, int limit);
int compareTextFolded(const uint8_t* a, const uint8_t* b, int limit);

}  // namespace veltra::storage
