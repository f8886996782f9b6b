// The thirty indexes every base holds, in their fixed order (the position
// is the index's number in the base), with the shape each is set up with in
// a new base. An existing base carries the shape in its descriptors, which
// win over these values.
//
// Entry length = stored key + slots x (inline + 8); at most 2t entries fit
// a 2048-byte page (t = (2048 - 6) / (2 x entry + 8)).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "storage/btree/index.h"
#include "storage/btree/key_compare.h"

namespace veltra::storage {

struct IndexCatalogueRow {
  const char* name;
  KeyKind kind;
  int keyLength;        // as declared (setup adds the node header for node-key kinds)
  int storedKeyLength;  // the key part of an entry
  int granule;
  int slots;
  int inlineSize;

  constexpr int entryLength() const { return storedKeyLength + slots * (inlineSize + kObjectHeaderSize); }
};

constexpr int kIndexCatalogueSize = 30;

inline constexpr std::array<IndexCatalogueRow, kIndexCatalogueSize> kIndexCatalogue{{
    {"Attrs", KeyKind::kAttribute, 6, 6, 1, 1, 4},
    {"Adopted", KeyKind::kClassifier, 90, 107, 12, 2, 4},
    {"Type", KeyKind::kClassifier, 60, 77, 24, 1, 8},
    {"Date", KeyKind::kDate, 4, 4, 12, 1, 4},
    {"Number", KeyKind::kString, 20, 20, 12, 1, 4},
    {"Status", KeyKind::kInt16, 2, 2, 12, 1, 4},
    {"KeyWord", KeyKind::kKeyword, 80, 97, 24, 1, 8},
    {"RCode", KeyKind::kString, 20, 20, 12, 1, 4},
    {"Respondent", KeyKind::kInt32, 4, 4, 12, 1, 8},
    {"Correspondent", KeyKind::kInt32, 4, 4, 12, 1, 8},
    {"RDate", KeyKind::kDate, 4, 4, 12, 1, 4},
    {"Context", KeyKind::kShortName, 8, 8, 12, 1, 4},
    {"NameContext", KeyKind::kShortName, 8, 8, 12, 1, 4},
    {"VIncluded", KeyKind::kDate, 4, 4, 12, 1, 4},
    {"VChanged", KeyKind::kDate, 4, 4, 12, 1, 4},
    {"VAbolished", KeyKind::kDate, 4, 4, 12, 1, 4},
    {"Class", KeyKind::kClassifier, 80, 97, 24, 2, 8},
    {"DocKind", KeyKind::kClassifier, 80, 97, 24, 2, 8},
    {"SubName", KeyKind::kPair, 8, 8, 1, 1, 4},
    {"SortDate", KeyKind::kDate, 4, 4, 12, 1, 4},
    {"Aux", KeyKind::kShortName, 5, 5, 1, 1, 4},
    {"SkippedDocs", KeyKind::kString, 12, 12, 1, 1, 4},
    {"SkippedRevs", KeyKind::kInt32, 4, 4, 1, 1, 4},
    {"VAnonced", KeyKind::kDate, 4, 4, 12, 1, 4},
    {"VLControl", KeyKind::kDate, 4, 4, 12, 1, 4},
    {"Category", KeyKind::kString, 20, 20, 12, 1, 4},
    {"PublishedIn", KeyKind::kClassifier, 80, 97, 12, 1, 4},
    {"Segment", KeyKind::kInt16, 2, 2, 12, 1, 4},
    {"Territory", KeyKind::kClassifier, 90, 107, 12, 2, 4},
    // Blob keys are (DocId, number) pairs; the base orders them by the
    // first int32 alone (see key_compare.h).
    {"Blob", KeyKind::kInt32, 8, 8, 12, 2, 4},
}};

// The catalogue position of `name` compared without regard to (ASCII)
// case, or -1.
int findCatalogueIndex(std::string_view name);

// An index object of `kind` over `file`, reading its descriptor by `name`.
// Node-key kinds get an Index with the node order; the classifier layer
// derives its own index objects for the path operations.
std::unique_ptr<Index> makeIndex(KeyKind kind, PagedFile& file, std::string_view name, PageAllocationTable* table);

// setup() with the declared shape of a catalogue row.
[[nodiscard]] int setupFromCatalogue(Index& index, const IndexCatalogueRow& row);

}  // namespace veltra::storage
