// The object descriptor: the head of every stored object, and the layout of
// each data slot of an index entry. The first K bytes of the object stay in
// the descriptor itself (K is the owner's inline size); the rest lives in
// pages of the stream file (storage/files/page_stream.h).
#pragma once

namespace veltra::storage {

constexpr int kObjectLength = 0;     // i32 length of the object's data
constexpr int kObjectAllocated = 4;  // i32 bytes allocated for it
constexpr int kObjectInline = 8;     // the first K bytes of the data
constexpr int kObjectHeaderSize = 8;

}  // namespace veltra::storage
