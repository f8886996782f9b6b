// The blob pass over "Blob": which objects each target receives, their keys,
// and the external bytes of the chosen objects in the target's own .blb.
//
// A key is (object DocId, number); slot 0 is the object (or, exactly 8
// bytes long, a reference: int32 offset and int32 length in the base's
// .blb), slot 1 its segments. An object's type is in bytes 8..11 of its
// bytes: a zero and one of the keywords "PIC", "RTF", "URL", "MSG", "XLS",
// "MP3". A target takes an object when
//   - plain, size and CD lines without an object list: it shares a segment
//     with the target;
//   - demo lines: it is in the object list, or shares a segment with the
//     source (a demo line's segments are the source's "Here" list);
//   - CD+ lines with an object list: it shares a segment with the target and
//     the list admits it: a list whose smallest entry is 683 or less names
//     types (678 "PIC" .. 683 "MP3"), any other list names objects.
// External bytes are copied in blocks of 2048 bytes (the object's length
// rounded up); the target's reference holds the block's offset and the
// exact length. The target's .blb is made with its first external object.
// External bytes are read only beside a .str whose volume word is 0..64; a
// size-limited target (whose .str has volumes of 256 pages or more) keeps
// the bytes of its external objects in its .str instead, as any object.
#pragma once

namespace veltra::splitter {

struct PassArgs;

constexpr int kBlobBlock = 2048;

// 0, or kPassFailed when an object's bytes cannot be read or written (the
// writer's error is reported). Each SplitSet's blobBytes receives the size
// of its target's .blb (0 without one); every .blb is closed on return.
[[nodiscard]] int splitBlobs(PassArgs& args);

}  // namespace veltra::splitter
