/*
 * Joins the writer's own columns with the base catalogue's slot shapes into one constant table,
 * and turns comparator codes into functions. The join finds each catalogue row by exact name and
 * has no check of its own, so it relies on the static assertion that names and sizes agree.
 * Lookups scan the finished table and hand out references into it, or to one fallback row that
 * stands for unknown names. Nothing is built or changed at run time, so the functions need no
 * setup call.
 */
#include "writer/key_layout.h"

#include <algorithm>
#include <cstring>

#include "storage/btree/index_catalogue.h"
#include "support/bytes.h"

namespace veltra::writer {

using storage::KeyKind;

namespace {

// Compares instead of subtracting, because an unsigned difference such as 1 - 2 wraps to a large
// value and loses its sign.
template <typename T>
int sign(T a, T b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

const uint8_t* bytes(const void* p) { return static_cast<const uint8_t*>(p); }

// NUL-terminated texts compared as unsigned bytes over at most `limit`.
int text(const uint8_t* a, const uint8_t* b, int limit) {
  // The limit also covers a text that fills its field with no NUL: with limit 3, "abcd" and "abce"
  // compare equal and the fourth byte is not read.
  for (int i = 0; i < limit; ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    if (a[i] == 0) return 0;
  }
  return 0;
}

int cmpText(const void* a, const void* b, int size) { return text(bytes(a), bytes(b), size); }
// The fixed-width comparators ignore `size`, so both items must really hold the bytes read, here
// four.
int cmpU32(const void* a, const void* b, int) { return sign(le32(bytes(a)), le32(bytes(b))); }
int cmpU16(const void* a, const void* b, int) { return sign(le16(bytes(a)), le16(bytes(b))); }
int cmpDate(const void* a, const void* b, int) {
  const uint8_t* x = bytes(a);
  const uint8_t* y = bytes(b);
  int c = sign(le16(x), le16(y));
  if (c == 0) c = sign(x[3], y[3]);
  if (c == 0) c = sign(x[2], y[2]);
  return c;
}
int cmpTagDoc(const void* a, const void* b, int) {
  const int c = sign(le16(bytes(a) + 4), le16(bytes(b) + 4));
  return c != 0 ? c : sign(le32(bytes(a)), le32(bytes(b)));
}
int cmpPairU32(const void* a, const void* b, int) {
  const int c = sign(le32(bytes(a)), le32(bytes(b)));
  return c != 0 ? c : sign(le32(bytes(a) + 4), le32(bytes(b) + 4));
}
// With the cap, "abcdefgh1" and "abcdefgh2" are equal; a smaller `size` still lowers it.
int cmpShortText(const void* a, const void* b, int size) { return text(bytes(a), bytes(b), std::min(size, 8)); }
int cmpNothing(const void*, const void*, int) { return 0; }
int cmpNode(const void* a, const void* b, int size) {
  const uint8_t* x = bytes(a);
  const uint8_t* y = bytes(b);
  // The level is signed, so a byte of 0xFF counts as -1 and sorts before 0.
  int c = sign(int8_t(x[0]), int8_t(y[0]));
  if (c == 0) c = sign(le32(x + 1), le32(y + 1));
  // Bytes 5 to 16 take no part, so keys that differ only there are equal. The name gets what is
  // left of `size`: 129 allows 112 bytes, while 17 or less leaves level and parent to decide.
  if (c == 0 && size > 17) c = text(x + 17, y + 17, size - 17);
  return c;
}

// The writer's own columns: key size (the whole entry), flags, key and
// value comparator codes, N. K, G, P and the key kind come from the base
// catalogue, whose entry length must be the key size (checked below).
struct LayoutRow {
  const char* name;
  int keySize;
  int flags;
  int keyType;
  int valueType;
  int weight;
};

// The row order is kept in the table that keyLayouts() returns. A row too few would leave a null
// name, which stops the compile-time check from evaluating.
constexpr LayoutRow kRows[kKeyLayoutCount] = {
    {"Attrs", 18, 0x20, 5, 0, 42},        {"Territory", 131, 0x70, 1, 2, 1},
    {"Adopted", 131, 0x70, 1, 2, 1},      {"PublishedIn", 109, 0x70, 1, 2, 3},
    {"Type", 93, 0x70, 1, 6, 1},          {"Date", 16, 0x30, 4, 2, 1},
    {"Number", 32, 0x30, 1, 2, 1},        {"Status", 14, 0x30, 3, 2, 1},
    {"KeyWord", 113, 0x70, 10, 6, 4},     {"RCode", 32, 0x30, 1, 2, 1},
    {"Respondent", 20, 0x30, 2, 6, 1},    {"Correspondent", 20, 0x30, 2, 6, 2},
    {"RDate", 16, 0x30, 4, 2, 1},         {"Context", 20, 0x30, 7, 2, 20},
    {"NameContext", 20, 0x30, 7, 2, 4},   {"VAnonced", 16, 0x30, 4, 2, 0},
    {"VIncluded", 16, 0x30, 4, 2, 1},     {"VChanged", 16, 0x30, 4, 2, 1},
    {"VAbolished", 16, 0x30, 4, 2, 1},    {"VLControl", 16, 0x30, 4, 2, 0},
    {"DocKind", 129, 0x70, 11, 6, 1},     {"Class", 129, 0x70, 11, 6, 2},
    {"Segment", 14, 0x30, 3, 2, 1},       {"SubName", 20, 0x30, 6, 1, 1},
    {"SortDate", 16, 0x30, 4, 2, 1},      {"SkippedDocs", 24, 0x20, 3, 2, 0},
    {"SkippedRevs", 16, 0x20, 3, 2, 0},   {"Category", 32, 0x30, 1, 2, 1},
    {"Blob", 32, 0x30, 6, 1, 1},          {"Aux", 17, 0x20, 1, 0, 1},
};

constexpr bool sameName(const char* a, const char* b) {
  while (*a && *a == *b) ++a, ++b;
  // True only if both texts ended together, so a mere prefix such as "Date" against "DateX" fails.
  return *a == *b;
}

constexpr int catalogueIndex(const char* name) {
  for (int i = 0; i < storage::kIndexCatalogueSize; ++i)
    if (sameName(storage::kIndexCatalogue[size_t(i)].name, name)) return i;
  return -1;
}

constexpr bool rowsAgreeWithCatalogue() {
  for (const LayoutRow& row : kRows) {
    const int i = catalogueIndex(row.name);
    // The test for -1 must come first, since the cast would turn it into a huge index.
    if (i < 0 || storage::kIndexCatalogue[size_t(i)].entryLength() != row.keySize) return false;
  }
  return true;
}
static_assert(rowsAgreeWithCatalogue(), "key sizes must be the catalogue's entry lengths");

constexpr KeyLayout makeLayout(const LayoutRow& row) {
  const storage::IndexCatalogueRow& c = storage::kIndexCatalogue[size_t(catalogueIndex(row.name))];
  // Blob seeks by the whole pair (see key_layout.h).
  const KeyKind order = sameName(row.name, "Blob") ? KeyKind::kPair : c.kind;
  // The values are matched to the fields by position, and many neighbours are plain ints, so a
  // swapped pair would still compile.
  return KeyLayout{row.name, row.keySize, row.flags, row.keyType, row.valueType, row.weight,
                   c.inlineSize, c.granule, c.slots, order};
}

// The rows, made when the program is compiled.
struct Layouts {
  // The struct wraps the array because a function cannot return a bare array.
  KeyLayout rows[kKeyLayoutCount];
};

constexpr Layouts makeLayouts() {
  Layouts all{};
  for (int i = 0; i < kKeyLayoutCount; ++i) all.rows[i] = makeLayout(kRows[i]);
  return all;
}

constexpr Layouts kLayouts = makeLayouts();

const Layouts& layouts() { return kLayouts; }

// The key part comes to 16 - 1 * (4 + 8) = 4 bytes.
constexpr KeyLayout kOtherLayout = {"", 16, 0, 1, 2, 0, 4, 1, 1, KeyKind::kBytes};

}  // namespace

// A null result is possible for table codes too: Aux has value code 0, so test the pointer before
// calling it.
CompareFn comparatorOf(int code) {
  switch (code) {
    case kCompareText: return cmpText;
    case kCompareU32: return cmpU32;
    case kCompareU16: return cmpU16;
    case kCompareDate: return cmpDate;
    case kCompareTagDoc: return cmpTagDoc;
    case kComparePairU32: return cmpPairU32;
    case kCompareShortText: return cmpShortText;
    case kCompareNothing: return cmpNothing;
    case kCompareNode9:
    case kCompareNode10:
    case kCompareNode11: return cmpNode;
    default: return nullptr;
  }
}

const KeyLayout* keyLayouts() { return layouts().rows; }

const KeyLayout& keyLayout(std::string_view name) {
  for (const KeyLayout& row : layouts().rows)
    if (name == row.name) return row;
  return kOtherLayout;
}

// Compares addresses, so keyLayout must go on returning the fallback object itself and not a copy.
bool isKnownIndex(std::string_view name) { return &keyLayout(name) != &kOtherLayout; }

// `compare` must agree with the order the array is already in. Among equal items the result need
// not be the first: searching 20 in 10, 20, 20, 20, 30 probes index 2 and returns it.
int lowerBound(const void* key, const void* array, int n, int stride, CompareFn compare, int size) {
  return lowerBoundWith(key, array, n, stride, [&](const void* a, const void* b) { return compare(a, b, size); });
}

}  // namespace veltra::writer
