// SlotStream: the data of one slot of an index entry, as a page stream.
//
// An entry is its stored key followed by data slots; each slot is an object
// descriptor (i32 data length, i32 allocated length, then the inline bytes
// that hold the data itself when it is short, else the handle of a stream
// in the `.str` file). A SlotStream owns a copy of the whole entry and runs
// a PageStream over the descriptor of one slot inside that copy.
//
// The entry in the tree does not change while the stream is open. When the
// stream closes (closeSlot() or the destructor), the page stream writes its
// last page and stores length, allocated size and inline data or handle
// into the slot of the copy; when the slot changed (any write or
// truncation), the copy goes back to its owner, which writes it into the
// tree. Two streams over one entry each write back their own copy; the last
// one closed wins.
//
// The owner (the index) is borrowed and must outlive the stream.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "storage/files/page_allocation_table.h"
#include "storage/files/page_stream.h"

namespace veltra::storage {

// Who takes an entry back when a slot stream over it closes.
class EntryOwner {
 public:
  // Writes the entry (entry length bytes) back; 0 on success.
  virtual int storeEntry(std::span<const uint8_t> entry) = 0;

 protected:
  ~EntryOwner() = default;
};

namespace detail {
// Holds the entry copy; a base class so that it exists before the page
// stream is built over one of its slots.
struct SlotEntryHolder {
  explicit SlotEntryHolder(std::vector<uint8_t> entry) : entry_(std::move(entry)) {}
  std::vector<uint8_t> entry_;
};
}  // namespace detail

class SlotStream : private detail::SlotEntryHolder, public PageStream {
 public:
  // `entry` is the copy (entry length bytes); the slot's descriptor starts
  // at `slotOffset` and has `inlineSize` inline bytes. The caller checks
  // that the slot lies inside the entry.
  SlotStream(PageAllocationTable& table, EntryOwner* owner, std::vector<uint8_t> entry, int slot, int slotOffset,
             int inlineSize, int granule, bool external);
  // closeSlot().
  ~SlotStream() override;
  SlotStream(const SlotStream&) = delete;
  SlotStream& operator=(const SlotStream&) = delete;

  // Closes the page stream and, when the slot changed, hands the entry to
  // its owner. 0, or -1 when the stream could not write its data or the
  // owner could not store the entry. Later calls give the same result.
  [[nodiscard]] int closeSlot();

  // The entry copy (its slot is current only after closeSlot()).
  std::span<const uint8_t> entry() const { return entry_; }
  int slot() const { return slot_; }
  // The slot was written or truncated.
  bool slotChanged() const { return changed(); }

 private:
  EntryOwner* owner_;
  int slot_;
  bool closedSlot_ = false;
  int closeResult_ = 0;
};

}  // namespace veltra::storage
