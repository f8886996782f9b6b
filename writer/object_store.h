// The target object store: every variable-length object of a target's .str
// file (a key's document-id list, a named stream) is produced whole in
// memory (ObjectBuffer) and then stored in one go, in the forms the page
// allocation table and page streams read:
//   - length <= K: inline, in the descriptor itself (allocated size K);
//   - length < pageSize - 4: a record of S bytes (the length raised to a
//     multiple of the granule G when that still fits a page) in a shared
//     page; the handle is slot | page << 12;
//   - otherwise: a run of ceil(length / pageSize) whole pages taken from the
//     file's counter, chained in the table; the handle is firstPage << 12.
//
// Shared pages are filled in memory and written in batches, together with
// the short page runs taken between them: the open area (up to 256 pages,
// 1 MB) always holds consecutive page numbers, so a batch is one write. A
// run too long for the area is written at once, and it or a table page
// coming between open pages makes the next page flush the area first. The
// descriptor layout is the page stream's (storage/files/page_stream.h).
//
// An external object's reference (the 8 bytes offset and length of a
// "Blob" object in the .blb file) is object data like any other: with the
// "Blob" slot's K of 4 it is stored as an 8-byte record, and it is read
// back from wherever the descriptor's length puts it.
//
// Reading objects back (from a source base opened with openTable) goes
// through a page cache chosen for the reading pattern; everything read is
// checked: a descriptor, record list or chain that cannot be right gives
// error 1025 and no bytes. Failures come back as a Status (writer_error.h).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "writer/target_base.h"

namespace veltra::writer {

constexpr int kObjectBlockSize = 65536;

// ObjectBuffer flags.
enum ObjectBufferFlags : int {
  kObjectKeepFirstBlock = 0x20,  // the first block stays allocated across objects
  kObjectClosed = 0x200,
  kObjectReusable = 0x800,
  kObjectWriting = 0x8000,
};

struct ObjectBuffer {
  TargetBase* base = nullptr;
  std::vector<std::unique_ptr<uint8_t[]>> blocks;  // kObjectBlockSize bytes each
  int writeBlock = 0;     // block of the next byte
  int writeOffset = 0;    // offset of the next byte in it
  int32_t size = 0;
  int inlineSize = 0;     // K of the owner
  int granularity = 1;    // G of the owner
  int flags = kObjectKeepFirstBlock | kObjectReusable;
  Status failure;         // an append that failed (storeObject reports it)
};

// Resets the buffer for a new object of an owner with inline size K and
// granule G, to be stored into `base`.
void beginObject(TargetBase& base, ObjectBuffer& buffer, int inlineSize, int granularity);
// Appends n bytes; n, or 0 when the buffer is not open for writing (1042),
// the object would pass 2 GB (1043) or memory ran out (1057): the buffer
// keeps that failure until the next beginObject, and storeObject returns it
// instead of storing an incomplete object.
int32_t appendObject(ObjectBuffer& buffer, const void* data, int32_t n);
// Stores the object and fills the descriptor (8 + K bytes). The buffer
// stays open (store it again, or begin the next object).
Status storeObject(ObjectBuffer& buffer, uint8_t* descriptor);
// Frees the buffer's memory; it must be begun again before use.
void releaseObject(ObjectBuffer& buffer);

// Stores n contiguous bytes as one object (the same forms as storeObject).
Status storeBytes(TargetBase& base, const uint8_t* data, int32_t n, int inlineSize, int granularity,
                  uint8_t* descriptor);

// Writes the open area (one call for the batch) and empties it. Error 1042.
Status flushSharedPages(TargetBase& base);

// Reads the object of `descriptor` (8 + K bytes) into `out` (its size is
// the object's length; capacity is kept between calls; empty after a
// failure). Records in still-open shared pages of a base being written are
// found in memory.
Status readObjectBack(BaseFiles& base, const uint8_t* descriptor, int inlineSize, std::vector<uint8_t>& out);

// Sets up the page-read cache for `cacheFlags` (kCacheRecords,
// kCacheReadAhead, neither: one page; bits 16..19 the size step b). Error
// 1057 when memory ran out.
Status initReadCache(BaseFiles& base, int cacheFlags);
void releaseReadCache(BaseFiles& base);

}  // namespace veltra::writer
