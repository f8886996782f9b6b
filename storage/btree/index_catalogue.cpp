/*
 * Finds rows of the fixed index table by name, builds index objects for a key kind, and sets up a
 * new index with a row's shape.
 */
#include "storage/btree/index_catalogue.h"

#include "platform/path.h"

namespace veltra::storage {

int findCatalogueIndex(std::string_view name) {
  for (int i = 0; i < kIndexCatalogueSize; ++i)
    if (platform::equalsNoCase(kIndexCatalogue[size_t(i)].name, name)) return i;
  return -1;
}

std::unique_ptr<Index> makeIndex(KeyKind kind, PagedFile& file, std::string_view name, PageAllocationTable* table) {
  return std::make_unique<Index>(file, name, table, kind);
}

int setupFromCatalogue(Index& index, const IndexCatalogueRow& row) {
  // The declared length is passed, 80 for Class and not the stored 97, because setup adds the
  // 17-byte node header itself.
  return index.setup(row.keyLength, row.granule, row.slots, row.inlineSize);
}

}  // namespace veltra::storage
