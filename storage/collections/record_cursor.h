// RecordCursor: walks the records of a DocCollection in order, chunk after
// chunk, skipping empty chunks. Allocates nothing; the collection must not
// change while the cursor is used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "storage/collections/doc_collection.h"

namespace veltra::storage {

class RecordCursor {
 public:
  explicit RecordCursor(const DocCollection& collection)
      : collection_(collection), size_(size_t(collection.recordSize())) {
    load(0);
  }

  bool done() const { return records_.empty(); }
  const uint8_t* record() const { return records_.data() + offset_; }

  void advance() {
    offset_ += size_;
    if (offset_ >= records_.size()) load(chunk_ + 1);
  }

 private:
  void load(int chunk) {
    records_ = {};
    offset_ = 0;
    for (chunk_ = chunk; chunk_ < collection_.chunkCount(); ++chunk_) {
      records_ = collection_.chunkRecords(chunk_);
      if (!records_.empty()) return;
    }
  }

  const DocCollection& collection_;
  size_t size_;
  std::span<const uint8_t> records_;
  size_t offset_ = 0;
  int chunk_ = 0;
};

}  // namespace veltra::storage
