// Byte layout of the header page (page 0) of every paged base file, and
// the few fixed values stored in it. All integers are little-endian; read
// and write them with the helpers of support/bytes.h.
//
//   0   i32  magic: kMagicValid, or kMagicCopying while a copy is unfinished
//   4   76   identification text, NUL-terminated, zero-padded (never read)
//   80  i16  page size in bytes (read unsigned: 512..32768, a power of two)
//   82  i16  offset of the named-value list inside the header page
//   84  i32  page count: the highest page number ever allocated
//   88  i32  free-list head page, -1 when empty
//   92  i32  free-list tail page, -1 when empty
//   96  6    zero
//   102 i32  volume word: 0, explicit table size 1..63, or pages per volume
//   106 8*k  volume table: (first page, last page) i32 pairs, k = volume word
//   256 ...  named-value list to the end of the page
//
// Named-value record: length byte L (signed; the whole record, this byte
// included), the NUL-terminated name, then L - strlen(name) - 2 value bytes.
// A zero length byte ends the list.
#pragma once

#include <cstdint>

namespace veltra::storage {

constexpr int kHeaderMagic = 0;
constexpr int kHeaderIdent = 4;
constexpr int kHeaderIdentLength = 76;
constexpr int kHeaderPageSize = 80;
constexpr int kHeaderValueOffset = 82;
constexpr int kHeaderPageCount = 84;
constexpr int kHeaderFreeHead = 88;
constexpr int kHeaderFreeTail = 92;
constexpr int kHeaderVolumeWord = 102;
constexpr int kHeaderVolumeTable = 106;
constexpr int kVolumeTableEntrySize = 8;  // first page i32, last page i32
constexpr int kNamedValuesStart = 256;

// The volume table may name up to 63 volumes, but only 18 pairs fit between
// offset 106 and the named values at 256; a larger table overlaps them and
// marks the header as damaged.
constexpr int kMaxExplicitVolumes = 63;
constexpr int kMaxFittingVolumeEntries = (kNamedValuesStart - kHeaderVolumeTable) / kVolumeTableEntrySize;

constexpr int32_t kMagicValid = -1968;    // 0xFFFFF850
constexpr int32_t kMagicCopying = -1999;  // 0xFFFFF831

constexpr const char kIdentText[] = "Veltra Database file.";

constexpr int kMinPageSize = 512;
constexpr int kMaxPageSize = 32768;  // the largest power of two an i16 field holds (read unsigned)

// The page sizes the files of a base are created with: B.key index pages,
// B.str allocation table and streams, B.ndt document texts. A reader takes
// the size from each file's header instead.
constexpr int kKeyFilePageSize = 2048;
constexpr int kStrFilePageSize = 4096;
constexpr int kNdtFilePageSize = 512;

// Volume files: slot 0 is the file itself, 1..64 its further volumes.
constexpr int kMaxVolumes = 64;
constexpr int kVolumeSlots = kMaxVolumes + 1;

// The packed bit the runtime's open flags carry for a packed file.
constexpr int kPackedOpenFlag = 0x2000;

// Named values the files layer itself uses.
constexpr const char kPackedValueName[] = "*PACKED*";

// Maximum volume size the callers pass: one volume of up to 2 GB.
constexpr uint32_t kDefaultMaxVolumeSize = 2147483647u;

// The fatal status a missing volume the user gave up on ends with.
constexpr int kFatalMissingVolume = -5;

}  // namespace veltra::storage
