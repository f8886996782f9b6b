// The orders of the key kinds.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "storage/btree/key_compare.h"
#include "support/bytes.h"

namespace veltra::storage {
namespace {

using Bytes = std::vector<uint8_t>;

// The document id fills bytes 0 to 3 and the tag bytes 4 and 5, but the order takes the tag first:
// (500, 1) comes before (100, 2).
Bytes attr(int32_t doc, int16_t tag) {
  Bytes k(6);
  putLe32(k.data(), uint32_t(doc));
  putLe16(k.data() + 4, uint16_t(tag));
  return k;
}
// One layout serves two kinds. kInt32 reads only the first number, so (7, 1) equals (7, 2) even at
// key length 8, while kPair goes on to the second.
Bytes i32(int32_t v, int32_t second = 0) {
  Bytes k(8);
  putLe32(k.data(), uint32_t(v));
  putLe32(k.data() + 4, uint32_t(second));
  return k;
}
Bytes i16(int16_t v) {
  Bytes k(2);
  putLe16(k.data(), uint16_t(v));
  return k;
}
// The day lies before the month in the key, so comparing the bytes from left to right would put 31
// January after 1 February.
Bytes date(int year, int month, int day) {
  Bytes k(4);
  putLe16(k.data(), uint16_t(year));
  k[2] = uint8_t(day);
  k[3] = uint8_t(month);
  return k;
}
// Pads with zeros up to length. A text of exactly length characters, like the 20 of
// "0123456789012345678A", fills the key and leaves no NUL.
Bytes text(const char* s, size_t length) {
  Bytes k(length, 0);
  std::memcpy(k.data(), s, std::min(length, std::strlen(s)));
  return k;
}
// The number goes into two fields, itself and tripled, so keys built with 5 and 9 differ in both
// and must still compare equal. The name has to fit between kNodeName and the end of the 40 bytes,
// as the copy has no bound.
Bytes node(int8_t level, uint32_t parent, const char* name, int32_t number = 0) {
  Bytes k(40, 0);
  k[kNodeLevel] = uint8_t(level);
  putLe32(k.data() + kNodeParent, parent);
  putLe32(k.data() + kNodeNumber, uint32_t(number));
  putLe32(k.data() + kNodeDescendants, uint32_t(number * 3));
  std::memcpy(k.data() + kNodeName, name, std::strlen(name));
  return k;
}

// Only the sign of a comparison counts, not its size.
int sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

struct OrderCase {
  const char* label;
  KeyKind kind;
  int keyLength;
  Bytes a;
  Bytes b;
  int expected;  // sign of compare(a, b)
};

TEST(KeyCompareTest, KindsOrderAsTheirLayoutsSay) {
  // Many pairs are picked so that a likely wrong rule gives another sign. INT32_MIN against
  // INT32_MAX would overflow a plain subtraction. '_' (0x5F) sorts before 'A' only if that folds
  // to 'a' (0x61), since 'A' itself is 0x41.
  const OrderCase cases[] = {
      {"attr tag first", KeyKind::kAttribute, 6, attr(500, 1), attr(100, 2), -1},
      {"attr doc second", KeyKind::kAttribute, 6, attr(100, 9), attr(500, 9), -1},
      {"attr signed doc", KeyKind::kAttribute, 6, attr(-1, 9), attr(1, 9), -1},
      {"attr signed tag", KeyKind::kAttribute, 6, attr(1, -1), attr(1, 1), -1},
      {"attr equal", KeyKind::kAttribute, 6, attr(7, 3), attr(7, 3), 0},
      {"int32 signed", KeyKind::kInt32, 4, i32(-5), i32(3), -1},
      {"int32 extremes", KeyKind::kInt32, 4, i32(INT32_MIN), i32(INT32_MAX), -1},
      {"int32 blob first only", KeyKind::kInt32, 8, i32(7, 1), i32(7, 2), 0},
      {"int16 signed", KeyKind::kInt16, 2, i16(-300), i16(200), -1},
      {"date year", KeyKind::kDate, 4, date(2001, 12, 31), date(2002, 1, 1), -1},
      {"date month before day", KeyKind::kDate, 4, date(2002, 1, 31), date(2002, 2, 1), -1},
      {"date day", KeyKind::kDate, 4, date(2002, 3, 5), date(2002, 3, 4), 1},
      {"pair first", KeyKind::kPair, 8, i32(-1, 50), i32(0, 1), -1},
      {"pair second signed", KeyKind::kPair, 8, i32(4, -1), i32(4, 0), -1},
      {"short name eight bytes", KeyKind::kShortName, 12, text("ABCDEFGHx", 12), text("ABCDEFGHy", 12), 0},
      {"short name prefix", KeyKind::kShortName, 8, text("Bas", 8), text("Base", 8), -1},
      {"short name unsigned", KeyKind::kShortName, 8, text("\x80", 8), text("z", 8), 1},
      {"string after nul ignored", KeyKind::kString, 20, text("Here\0xx", 20), text("Here", 20), 0},
      {"string whole key", KeyKind::kString, 20, text("0123456789012345678A", 20), text("0123456789012345678B", 20), -1},
      {"bytes unsigned", KeyKind::kBytes, 10, text("\xF0", 10), text("a", 10), 1},
      {"node level first", KeyKind::kClassifier, 40, node(0, 9, "zz"), node(1, 0, "aa"), -1},
      {"node level signed", KeyKind::kClassifier, 40, node(-1, 0, "a"), node(0, 0, "a"), -1},
      {"node parent unsigned", KeyKind::kClassifier, 40, node(1, 0x80000000u, "a"), node(1, 1, "a"), 1},
      {"node number ignored", KeyKind::kClassifier, 40, node(1, 2, "Name", 5), node(1, 2, "name", 9), 0},
      {"classifier ascii fold", KeyKind::kClassifier, 40, node(0, 0, "ABC"), node(0, 0, "abd"), -1},
      // cp866: "Пр" (8F E0) against "пР" (AF 90), and Ё against ё.
      {"classifier cyrillic fold", KeyKind::kClassifier, 40, node(0, 0, "\x8F\xE0"), node(0, 0, "\xAF\x90"), 0},
      {"classifier yo fold", KeyKind::kClassifier, 40, node(0, 0, "\xF0"), node(0, 0, "\xF1"), 0},
      {"classifier folds to small letters", KeyKind::kClassifier, 40, node(0, 0, "_"), node(0, 0, "A"), -1},
      {"keyword keeps case", KeyKind::kKeyword, 40, node(0, 0, "abc"), node(0, 0, "ABC"), 1},
      {"keyword cyrillic case", KeyKind::kKeyword, 40, node(0, 0, "\x8F"), node(0, 0, "\xAF"), -1},
  };
  for (const OrderCase& c : cases) {
    EXPECT_EQ(sign(compareKeys(c.kind, c.a.data(), c.b.data(), c.keyLength)), c.expected) << c.label;
    // Swapping the keys must turn the sign round and leave 0 as it is, or a sorted structure could
    // not rely on the order.
    EXPECT_EQ(sign(compareKeys(c.kind, c.b.data(), c.a.data(), c.keyLength)), -c.expected) << c.label;
  }
}

TEST(KeyCompareTest, Cp866FoldCoversEveryCyrillicCapital) {
  // The small letters lie in two separate blocks, so the capitals need two offsets: 0x8F goes to
  // 0xAF, but 0x90 goes to 0xE0.
  for (int c = 0x80; c <= 0x8F; ++c) EXPECT_EQ(foldCp866(uint8_t(c)), c + 0x20);
  for (int c = 0x90; c <= 0x9F; ++c) EXPECT_EQ(foldCp866(uint8_t(c)), c + 0x50);
  // Ё lies outside both runs of capitals, and its small letter is the very next code.
  EXPECT_EQ(foldCp866(0xF0), 0xF1);
  for (int c = 'A'; c <= 'Z'; ++c) EXPECT_EQ(foldCp866(uint8_t(c)), c + 32);
  // Small letters, box drawing and the rest stay.
  for (int c : {0xA0, 0xAF, 0xB0, 0xDF, 0xE0, 0xEF, 0xF1, 0xF2, int('['), int('_'), int('a'), 0}) EXPECT_EQ(foldCp866(uint8_t(c)), c);
}

}  // namespace
}  // namespace veltra::storage
