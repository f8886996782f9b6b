// The stream operations of Index: the data of an entry's slots as slot
// streams, and the whole-value shortcuts on slot 0.
#include <algorithm>
#include <cstring>

#include "storage/btree/index.h"

namespace veltra::storage {

namespace {

// The `Blob` index keeps references into the `.blb` file: slot 0 holding
// exactly 8 bytes is such a reference.
constexpr char kBlobNamePrefix[] = "Bl";
// Size of the key buffers on the stack below; valueKey refuses longer keys so that they cannot
// overrun.
constexpr int kValueKeyMax = 64;

}  // namespace

std::unique_ptr<SlotStream> Index::openStream(const uint8_t* key, bool create, int* created) {
  return openSlotStream(key, 0, create, created);
}

// Returns nullptr when the table is not loaded, the slot is out of range or the entry is missing
// and may not be created. The key must supply keyLength_ bytes. *created becomes 1 as soon as the
// new entry is in the tree, even if opening the stream then fails.
std::unique_ptr<SlotStream> Index::openSlotStream(const uint8_t* key, int slot, bool create, int* created) {
  if (created != nullptr) *created = 0;
  if (table_ == nullptr || !table_->isLoaded() || slot < 0 || slot >= slots_) return nullptr;
  // The slot must hold a descriptor with room for a handle.
  if (inline_ < kHandleSize || granule_ < 1 || slotOffset(0) < minKeyLength(kind_)) return nullptr;

  std::vector<uint8_t> entry = find(key);
  if (entry.empty()) {
    if (!create || !hasTree()) return nullptr;
    IndexHit hit;
    // An empty result from find is not enough to insert on; only a clear kIndexNotFound from a
    // second search is.
    if (search(key, {}, &hit) != kIndexNotFound) return nullptr;  // a failing tree
    // Zeroed slots mean data length 0 and allocated length 0, so a new entry starts with no data.
    entry.assign(size_t(entryLength_), 0);
    std::memcpy(entry.data(), key, size_t(keyLength_));
    if (insert(entry.data()) != kIndexFound) return nullptr;
    if (created != nullptr) *created = 1;
  }
  const int offset = slotOffset(slot);
  // Worked out before the entry is moved into the stream below. The rfind from position 0 matches
  // the prefix only at the start of the name.
  const bool external = slot == 0 && name_.rfind(kBlobNamePrefix, 0) == 0 &&
                        les32(entry.data() + offset + kObjectLength) == kExternalReferenceSize;
  auto stream = std::make_unique<SlotStream>(*table_, this, std::move(entry), slot, offset, inline_, granule_,
                                             external);
  if (!stream->isOpen()) return nullptr;
  return stream;
}

int Index::closeStream(std::unique_ptr<SlotStream> stream) {
  if (!stream) return 0;
  return stream->closeSlot();
}

int32_t Index::append(const uint8_t* key, const void* data, int32_t size, int slot) {
  std::unique_ptr<SlotStream> stream = openSlotStream(key, slot, true);
  if (!stream) return 0;
  stream->seek(stream->length());
  const int32_t written = size > 0 ? stream->write(data, size) : 0;
  // Written bytes count only if the close succeeds too. A result of 0 can therefore mean a failure
  // or simply a size of 0, and in the latter case a missing entry has still been created.
  return closeStream(std::move(stream)) == 0 ? written : 0;
}

// Overwrites from the start without calling truncate, so it does not itself cut off the tail of a
// longer old value; storeValue does.
int32_t Index::write(const uint8_t* key, const void* data, int32_t size, int slot) {
  std::unique_ptr<SlotStream> stream = openSlotStream(key, slot, true);
  if (!stream) return 0;
  stream->seek(0);
  const int32_t written = size > 0 ? stream->write(data, size) : 0;
  return closeStream(std::move(stream)) == 0 ? written : 0;
}

int32_t Index::read(const uint8_t* key, void* buffer, int32_t size, int slot) {
  std::unique_ptr<SlotStream> stream = openSlotStream(key, slot, false);
  if (!stream) return 0;
  stream->seek(0);
  const int32_t got = size > 0 ? stream->read(buffer, size) : 0;
  (void)closeStream(std::move(stream));
  // The bytes are already in the caller's buffer, so the result of the close does not change the
  // count.
  return got;
}

// Builds a key from first in bytes 0 to 3 and as much of second as fits after it, little-endian,
// with the rest zero. With key length 6, first 5 and second 258 give 05 00 00 00 02 01. At that
// length only the low 16 bits of second count, so values that differ above them share a key.
bool Index::valueKey(int32_t first, int32_t second, uint8_t* key) const {
  if (keyLength_ < 5 || keyLength_ > kValueKeyMax) return false;
  std::memset(key, 0, size_t(keyLength_));
  putLe32(key, uint32_t(first));
  uint8_t low[4];
  putLe32(low, uint32_t(second));
  std::memcpy(key + 4, low, size_t(std::min(4, keyLength_ - 4)));
  return true;
}

int32_t Index::readValue(int32_t first, int32_t second, void* buffer, int32_t size) {
  uint8_t key[kValueKeyMax];
  return valueKey(first, second, key) ? read(key, buffer, size, 0) : 0;
}

int32_t Index::appendValue(int32_t first, int32_t second, const void* data, int32_t size) {
  uint8_t key[kValueKeyMax];
  return valueKey(first, second, key) ? append(key, data, size, 0) : 0;
}

int Index::removeValue(int32_t first, int32_t second) {
  uint8_t key[kValueKeyMax];
  // A key length that valueKey refuses is reported like a key that is not there.
  return valueKey(first, second, key) ? remove(key) : kIndexNotFoundOnErase;
}

// An empty vector can mean no entry, an empty value or a failed read; callers cannot tell these
// apart.
std::vector<uint8_t> Index::loadValue(int32_t first, int32_t second) {
  uint8_t key[kValueKeyMax];
  if (!valueKey(first, second, key)) return {};
  std::unique_ptr<SlotStream> stream = openSlotStream(key, 0, false);
  if (!stream) return {};
  const int32_t length = stream->length();
  std::vector<uint8_t> value;
  if (length > 0) {
    value.resize(size_t(length));
    const int32_t got = stream->read(value.data(), length);
    // Shrinks to what was really read, so a short read leaves no zero padding and a negative
    // result gives an empty vector.
    value.resize(size_t(std::max(got, 0)));
  }
  (void)closeStream(std::move(stream));
  return value;
}

int32_t Index::storeValue(int32_t first, int32_t second, const void* data, int32_t size) {
  uint8_t key[kValueKeyMax];
  if (!valueKey(first, second, key)) return 0;
  std::unique_ptr<SlotStream> stream = openSlotStream(key, 0, true);
  if (!stream) return 0;
  stream->seek(0);
  const int32_t written = size > 0 ? stream->write(data, size) : 0;
  // Must follow the write, so that what a longer old value had beyond the new data goes; with size
  // 0 the value becomes empty.
  stream->truncate();
  return closeStream(std::move(stream)) == 0 ? written : 0;
}

}  // namespace veltra::storage
