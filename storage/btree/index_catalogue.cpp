#include "storage/btree/index_catalogue.h"

#include <cstring>

namespace veltra::storage {

namespace {

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c; }

}  // namespace

int findCatalogueIndex(std::string_view name) {
  for (int i = 0; i < kIndexCatalogueSize; ++i) {
    const char* candidate = kIndexCatalogue[size_t(i)].name;
    if (std::strlen(candidate) != name.size()) continue;
    bool same = true;
    for (size_t k = 0; k < name.size() && same; ++k) same = lowerAscii(candidate[k]) == lowerAscii(name[k]);
    if (same) return i;
  }
  return -1;
}

std::unique_ptr<Index> makeIndex(KeyKind kind, PagedFile& file, std::string_view name, PageAllocationTable* table) {
  return std::make_unique<Index>(file, name, table, kind);
}

int setupFromCatalogue(Index& index, const IndexCatalogueRow& row) {
  return index.setup(row.keyLength, row.granule, row.slots, row.inlineSize);
}

}  // namespace veltra::storage
