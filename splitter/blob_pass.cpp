// The blob pass.
//
// External bytes are read from the source .blb only as far as the file
// goes: an object must lie wholly inside it (its last block may be cut
// short; the rest of the block is written as zeros). An object that does
// not is a read failure of the split, never bytes from an unread buffer.
#include "splitter/blob_pass.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/file.h"
#include "splitter/index_split.h"
#include "splitter/set_description.h"
#include "storage/files/page_stream.h"
#include "storage/files/paged_file.h"
#include "support/bytes.h"
#include "writer/writer_error.h"

namespace veltra::splitter {
namespace {

// Compared with the first entry of a list only, so the test relies on the list being ascending:
// {678, 700} names types, {700, 900} names objects.
constexpr uint32_t kLastKeywordDoc = 683;
constexpr int kTypeOffset = 8;
constexpr int kTypeLength = 4;

// Merge walk over two ascending lists, the second packed as 16-bit little-endian numbers; if
// either is out of order, a match can be missed. For target {3, 7} and segments {5, 7} it skips 3,
// then 5, and meets at 7. An empty list shares nothing, and an odd last byte is ignored.
bool shareSegment(const std::vector<uint32_t>& target, const std::vector<uint8_t>& segments) {
  const size_t n = segments.size() / 2;
  size_t i = 0, j = 0;
  while (i < target.size() && j < n) {
    const uint32_t s = le16(segments.data() + 2 * j);
    if (target[i] == s) return true;
    if (target[i] < s)
      ++i;
    else
      ++j;
  }
  return false;
}

// The keyword document id of an object's type, 0 when it has none.
uint32_t typeDoc(const uint8_t* bytes, size_t n) {
  // The length test comes first because the next reads reach byte 11; a shorter object has no
  // type.
  if (n < size_t(kTypeOffset + kTypeLength) || bytes[kTypeOffset] != 0) return 0;
  for (const ObjectKeyword& k : kObjectKeywords)
    if (std::memcmp(bytes + kTypeOffset + 1, k.name, 3) == 0) return uint32_t(k.docId);
  return 0;
}

// The output .blb of one target. The size is the sum of the blocks appended so far, so it is also
// the offset of the next block.
struct TargetBlb {
  platform::Handle handle = platform::kNoHandle;
  std::string path;
  int64_t size = 0;
};

class BlobPass {
 public:
  explicit BlobPass(PassArgs& a) : a_(a), src_(*a.source) {}

  // Closes what an early return of run() left open. run() resets each target handle it closes, so
  // none is closed twice.
  ~BlobPass() {
    if (source_ != platform::kNoHandle) platform::closeFile(source_);
    for (TargetBlb& b : blb_)
      if (b.handle != platform::kNoHandle) platform::closeFile(b.handle);
  }

  int run() {
    a_.log().printf("Processing index: \"%s\"...\t", src_.name.c_str());
    const SetDescription& description = a_.run->description;
    const size_t n = a_.targets.size();
    blb_.resize(n);
    takes_.assign(n, 0);
    auto cursor = writer::openCursor(src_);
    if (!cursor) return failPass(a_, cursor.status());
    KeyProgress progress(a_.progress(), src_.info.count, src_.layout->weight);
    std::vector<uint8_t> key(size_t(src_.keySize));
    int result = kPassOk;
    for (const uint8_t* k = writer::firstKey(*cursor); k; k = writer::nextKey(*cursor)) {
      if (support::Status s = writer::readSlot(src_, k, 1, segments_); !s) return failPass(a_, s);
      const uint32_t doc = le32(k);
      // Must be cleared for each key: loadData returns at once while it is set, and would hand the
      // previous object's bytes to this key.
      haveData_ = false;
      bool any = false;
      for (size_t t = 0; t < n; ++t) {
        const int take = decide(description.sets[t], a_.run->plans[t].segments, doc, k);
        if (take < 0) return failPass(a_, failure_);
        takes_[t] = uint8_t(take);
        any = any || take;
      }
      // Slot 0 of a key that no target takes is not read here; only decide may have read it, to
      // learn the type.
      if (any) {
        if (!loadData(k)) return failPass(a_, failure_);
        for (size_t t = 0; t < n; ++t) {
          if (!takes_[t]) continue;
          writer::IndexWriter& dst = *a_.targets[t];
          // Each target starts from a fresh copy of the source key, because both slots are then
          // overwritten with descriptors that belong to that target's base. The key is added last,
          // once both descriptors are in place.
          std::memcpy(key.data(), k, key.size());
          support::Status s = storeObject(t, dst, writer::keySlot(dst, key.data(), 0));
          if (s)
            s = writer::storeBytes(*dst.base, segments_.data(), int32_t(segments_.size()), dst.inlineSize,
                                   dst.granule, writer::keySlot(dst, key.data(), 1));
          if (s) s = writer::addKey(dst, key.data());
          if (!s) return failPass(a_, s);
        }
      }
      if (!progress.count()) return kPassStopped;
    }
    if (cursor->failed()) return failPass(a_, cursor->status);
    for (size_t t = 0; t < n; ++t) {
      a_.run->results[t].blobBytes = blb_[t].size;
      // A failed close counts as a write error, but the loop goes on so that the other targets are
      // still closed and get their sizes.
      if (blb_[t].handle != platform::kNoHandle && platform::closeFile(blb_[t].handle) != 0)
        result = failPass(a_, writer::writerError(writer::kErrWrite, blb_[t].path));
      blb_[t].handle = platform::kNoHandle;
    }
    a_.log().printf("Done.\n");
    a_.progress().refresh();
    return result;
  }

 private:
  // 1 takes, 0 does not, -1 the object's bytes could not be read.
  int decide(const SplitSet& set, const std::vector<uint32_t>& segments, uint32_t doc, const uint8_t* k) {
    // The binary search needs the object list in ascending order.
    const auto inList = [&set](uint32_t id) { return std::binary_search(set.objects.begin(), set.objects.end(), id); };
    if (set.demo) {
      if (!set.objects.empty() && inList(doc)) return 1;
      return shareSegment(segments, segments_) ? 1 : 0;
    }
    if (!shareSegment(segments, segments_)) return 0;
    if (!set.cdPlus || set.objects.empty()) return 1;
    if (set.objects.front() > kLastKeywordDoc) return inList(doc) ? 1 : 0;
    // The list names types: the object's own bytes tell its type.
    if (!loadData(k)) return -1;
    const uint32_t type = typeDoc(object_.data(), objectLength_);
    return type != 0 && inList(type) ? 1 : 0;
  }

  // Reads slot 0 of the key, and for an external object its bytes, once
  // per key. false with failure_ set.
  bool loadData(const uint8_t* k) {
    // Both decide and run call this for the same key, and several targets may share the object, so
    // the bytes are read at most once.
    if (haveData_) return true;
    if (support::Status s = writer::readSlot(src_, k, 0, data_); !s) return fail(std::move(s));
    // The size alone tells a reference from an object stored in the slot.
    external_ = data_.size() == size_t(storage::kExternalReferenceSize);
    if (!external_) {
      object_.assign(data_.begin(), data_.end());
      objectLength_ = data_.size();
      haveData_ = true;
      return true;
    }
    const int32_t offset = les32(data_.data() + storage::kExternalOffset);
    const int32_t length = les32(data_.data() + storage::kExternalLength);
    const std::string blb = storage::PageStream::externalPath(src_.base->str.path);
    if (source_ == platform::kNoHandle) {
      source_ = platform::openFile(blb, platform::kReadOnly | platform::kBinary);
      if (source_ == platform::kNoHandle) return fail(writer::writerError(writer::kErrOpenForReading, blb));
      sourceLength_ = platform::fileLength(source_);
    }
    // The sum is taken in 64 bits, so a large offset plus length cannot wrap around and pass the
    // test.
    if (offset < 0 || length < 0 || int64_t(offset) + length > sourceLength_)
      return fail(writer::writerError(writer::kErrRead, blb));
    // A length of 5000 gives (5000 + 2047) / 2048 = 3 blocks, 6144 bytes; a length of 0 gives
    // none.
    const int64_t rounded = (int64_t(length) + kBlobBlock - 1) / kBlobBlock * kBlobBlock;
    const int64_t available = std::min<int64_t>(rounded, sourceLength_ - offset);
    try {
      // The buffer is not shrunk here and may be longer than the object, so users must take
      // objectLength_ or roundedLength_, not its size.
      if (int64_t(object_.size()) < rounded) object_.resize(size_t(rounded));
    } catch (const std::bad_alloc&) {
      return fail(writer::writerError(writer::kErrNoMemory));
    }
    if (available > 0 && platform::readAt(source_, object_.data(), size_t(available), offset) != available)
      return fail(writer::writerError(writer::kErrRead, blb));
    // With 6144 bytes wanted and only 5500 left in the file, the last 644 are zeroed; otherwise
    // they could carry bytes of an earlier object.
    std::memset(object_.data() + available, 0, size_t(rounded - available));
    objectLength_ = size_t(length);
    roundedLength_ = size_t(rounded);
    haveData_ = true;
    return true;
  }

  // Stores slot 0 for target t: the bytes themselves, or the block appended
  // to the target's .blb and a reference to it.
  support::Status storeObject(size_t t, writer::IndexWriter& dst, uint8_t* descriptor) {
    if (!external_)
      return writer::storeBytes(*dst.base, data_.data(), int32_t(data_.size()), dst.inlineSize, dst.granule,
                                descriptor);
    // External bytes are read only beside a .str file of at most 64-page
    // volumes; a size-limited target keeps the object's bytes in its .str.
    const storage::PagedFile* str = dst.base->str.file;
    // An object of exactly 8 bytes is excepted: stored directly, it would be taken for a reference
    // when read back.
    if (str && str->volumeWord() > storage::kMaxVolumes && objectLength_ != size_t(storage::kExternalReferenceSize))
      return writer::storeBytes(*dst.base, object_.data(), int32_t(objectLength_), dst.inlineSize, dst.granule,
                                descriptor);
    TargetBlb& b = blb_[t];
    if (b.handle == platform::kNoHandle) {
      b.path = storage::PageStream::externalPath(dst.base->str.path);
      b.handle = platform::createNewFile(b.path, platform::kWriteOnly | platform::kBinary, platform::kBaseFileMode);
      if (b.handle == platform::kNoHandle) return writer::writerError(writer::kErrCreate, b.path);
    }
    // The reference holds a 32-bit signed offset, so the file may not grow past that range.
    if (b.size + int64_t(roundedLength_) > INT32_MAX) return writer::writerError(writer::kErrWrite, b.path);
    if (platform::writeFile(b.handle, object_.data(), roundedLength_) != int64_t(roundedLength_))
      return writer::writerError(writer::kErrWrite, b.path);
    uint8_t ref[storage::kExternalReferenceSize];
    // Taken before the size grows: a first object of 5000 bytes gets offset 0, and the next one
    // gets 6144.
    putLe32(ref + storage::kExternalOffset, uint32_t(b.size));
    putLe32(ref + storage::kExternalLength, uint32_t(objectLength_));
    b.size += int64_t(roundedLength_);
    return writer::storeBytes(*dst.base, ref, int32_t(sizeof ref), dst.inlineSize, dst.granule, descriptor);
  }

  // Keeps the reason for run() to report, and returns false so that loadData can fail in one
  // statement.
  bool fail(support::Status why) {
    failure_ = std::move(why);
    return false;
  }

  PassArgs& a_;
  writer::IndexWriter& src_;
  std::vector<TargetBlb> blb_;
  std::vector<uint8_t> takes_;
  std::vector<uint8_t> segments_, data_, object_;
  size_t objectLength_ = 0;
  size_t roundedLength_ = 0;
  bool external_ = false;
  bool haveData_ = false;
  platform::Handle source_ = platform::kNoHandle;
  int64_t sourceLength_ = 0;
  support::Status failure_;  // why loadData failed
};

}  // namespace

// The pass object lives only for this call, so its destructor closes the files on every way out,
// including a stop or a failure.
int splitBlobs(PassArgs& args) {
  BlobPass pass(args);
  return pass.run();
}

}  // namespace veltra::splitter
