/*
 * Runs a page stream over one slot of a private entry copy; the first close, explicit or by the
 * destructor, hands a changed copy to the owner.
 */
#include "storage/streams/slot_stream.h"

#include <utility>

namespace veltra::storage {

SlotStream::SlotStream(PageAllocationTable& table, EntryOwner* owner, std::vector<uint8_t> entry, int slot,
                       int slotOffset, int inlineSize, int granule, bool external)
    : detail::SlotEntryHolder(std::move(entry)),
      PageStream(table,
                 std::span<uint8_t>(entry_).subspan(size_t(slotOffset), size_t(kObjectHeaderSize + inlineSize)),
                 inlineSize, granule, external),
      owner_(owner),
      slot_(slot) {}

SlotStream::~SlotStream() { (void)closeSlot(); }

int SlotStream::closeSlot() {
  if (closedSlot_) return closeResult_;
  closedSlot_ = true;
  const bool wasOpen = isOpen();
  const int closed = close();
  int rc = (closed == 1 || !wasOpen) ? 0 : -1;
  // close() has to come first, as it brings the slot in entry_ up to date; a changed copy is
  // stored even when close() failed, but rc stays -1.
  if (wasOpen && changed() && owner_ != nullptr && owner_->storeEntry(entry_) != 0) rc = -1;
  closeResult_ = rc;
  return rc;
}

}  // namespace veltra::storage
