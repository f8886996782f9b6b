/*
 * Defines the order in which index keys are searched and stored. compareKeys picks the rule by key
 * kind: numeric kinds decode their fields and go through sign64, text kinds compare bytes, and
 * node kinds compare level and parent before the name. A change of any rule here would make
 * existing trees unsearchable, as their entries lie in this order.
 */
#include "storage/btree/key_compare.h"

#include <algorithm>

#include "support/bytes.h"

namespace veltra::storage {

namespace {

// Widening to 64 bits holds both signed and unsigned 32-bit values and avoids the overflow a
// subtraction could have.
int sign64(int64_t a, int64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

}  // namespace

int minKeyLength(KeyKind kind) {
  switch (kind) {
    case KeyKind::kAttribute: return 6;
    case KeyKind::kInt32: return 4;
    case KeyKind::kInt16: return 2;
    case KeyKind::kDate: return 4;
    case KeyKind::kPair: return 8;
    case KeyKind::kClassifier:
    // The header and at least one name byte, so the name limit in compareKeys stays above zero.
    case KeyKind::kKeyword: return kNodeHeaderSize + 1;
    case KeyKind::kBytes:
    case KeyKind::kShortName:
    case KeyKind::kString: return 1;
  }
  return 1;
}

uint8_t foldCp866(uint8_t c) {
  if (c >= 'A' && c <= 'Z') return uint8_t(c + ('a' - 'A'));
  if (c >= 0x80 && c <= 0x8F) return uint8_t(c + 0x20);  // А..П -> а..п
  // The small letters lie in two separate ranges, hence two offsets: 0x80 becomes 0xA0, but 0x90
  // becomes 0xE0.
  if (c >= 0x90 && c <= 0x9F) return uint8_t(c + 0x50);  // Р..Я -> р..я
  if (c == 0xF0) return 0xF1;                             // Ё -> ё
  return c;
}

int compareText(const uint8_t* a, const uint8_t* b, int limit) {
  for (int i = 0; i < limit; ++i) {
    if (a[i] != b[i]) return int(a[i]) - int(b[i]);
    // Bytes after a shared NUL are ignored, and a prefix sorts before the longer text.
    if (a[i] == 0) return 0;
  }
  return 0;
}

int compareTextFolded(const uint8_t* a, const uint8_t* b, int limit) {
  for (int i = 0; i < limit; ++i) {
    const uint8_t x = foldCp866(a[i]);
    const uint8_t y = foldCp866(b[i]);
    if (x != y) return int(x) - int(y);
    if (x == 0) return 0;
  }
  return 0;
}

int compareKeys(KeyKind kind, const uint8_t* a, const uint8_t* b, int keyLength) {
  switch (kind) {
    case KeyKind::kAttribute: {
      const int c = sign64(les16(a + 4), les16(b + 4));
      return c != 0 ? c : sign64(les32(a), les32(b));
    }
    case KeyKind::kInt32: return sign64(les32(a), les32(b));
    case KeyKind::kInt16: return sign64(les16(a), les16(b));
    case KeyKind::kDate: {
      int c = sign64(le16(a), le16(b));
      // Month (byte 3) comes before day (byte 2), so 31 January sorts before 1 February.
      if (c == 0) c = sign64(a[3], b[3]);
      if (c == 0) c = sign64(a[2], b[2]);
      return c;
    }
    case KeyKind::kPair: {
      const int c = sign64(les32(a), les32(b));
      return c != 0 ? c : sign64(les32(a + 4), les32(b + 4));
    }
    case KeyKind::kShortName: return compareText(a, b, std::min(keyLength, kShortNameCompared));
    case KeyKind::kString:
    case KeyKind::kBytes: return compareText(a, b, keyLength);
    case KeyKind::kClassifier:
    case KeyKind::kKeyword: {
      // The level is signed: 0xFF counts as -1 and sorts before 0.
      int c = int(int8_t(a[kNodeLevel])) - int(int8_t(b[kNodeLevel]));
      if (c != 0) return c;
      c = sign64(le32(a + kNodeParent), le32(b + kNodeParent));
      if (c != 0) return c;
      // Bytes 5 to 16 (number, descendants, children) are never compared, so their values do not
      // affect an entry's place.
      const int limit = keyLength - kNodeName;
      return kind == KeyKind::kClassifier ? compareTextFolded(a + kNodeName, b + kNodeName, limit)
                                          : compareText(a + kNodeName, b + kNodeName, limit);
    }
  }
  return 0;
}

}  // namespace veltra::storage
