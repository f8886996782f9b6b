// The bulk index builder and the key cursor.
//
// A target index is never built by inserting keys one by one: the splitter
// reads the source index in key order, keeps the keys that belong to the
// target and appends them (addKey) to a spill file; finishIndex then builds
// the whole B-tree bottom-up in one sequential pass over the spill file,
// with a precomputed, evenly filled shape, writing every page exactly once.
// The pages and the 24-byte index-info record are those of the general
// B-tree (storage/btree/index_format.h), which searches, inserts into and
// erases from these trees afterwards; pages may hold fewer than t entries.
//
// Shape (n keys, entries of E = keySize + 4 bytes, M = (pageSize - 6) / E):
// one level when n fits F = M - 1 (rounded down to even) keys; otherwise
// the fewest levels of F-key pages that hold n, and the counts per level
// searched from h = M / 2 down so that every page of a level holds the same
// number of keys and the deepest pages at least 1.5 h; the keys left over
// go one each to deepest pages spread evenly. The root is written last but
// takes the first page number of the index: page numbers are given out
// depth-first before the children, pages are written after them.
//
// The cursor walks an existing index (a source base) in key order, and is
// the only reader of source indexes: it holds a walk to the rules of a sound
// tree (key_cursor.cpp). Every page is checked as it is loaded (a page of
// the file, entry counts that fit the page and are not 0 below the root, a
// leaf exactly at the recorded height, child numbers inside the file, keys
// ascending and strictly between the keys above that enclose the page, no
// more loads in one walk than the file has pages), so every key is strictly
// beyond the one before it in the walk's direction; a seek never rests
// below the key it looked for; a walk from one end to the other meets as
// many keys as the record says. A breach ends the walk with error 1029,
// naming the index and the page (the cursor keeps it in its status; it is
// never taken for the end of the index).
//
// The builder takes keys only in strictly ascending order: a key not above
// the one before it is refused (error 1044, a fault of the caller) and the
// index is then never built, so no target tree can hold keys out of order.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/file.h"
#include "storage/btree/index_format.h"
#include "writer/key_layout.h"
#include "writer/target_base.h"

namespace veltra::writer {

// The spill file of an index being built: the added keys back to back,
// written through a buffer of R keys (R = 262144 / keySize rounded down to
// a multiple of 256), in the background while the next R keys come in. A
// scratch file of the writer's own beside the .key file, made so that no
// file or link found there is ever opened (platform::createTemporaryFile,
// under a random name); closed and removed with the writer on every path.
struct SpillFile {
  platform::Handle handle = platform::kNoHandle;
  std::string path;  // empty for a file without a name
  std::string label; // how error texts name it: its path, or the .key file's and " (spill)"
  std::unique_ptr<uint8_t[]> buffer;
  // The other buffers, written in the background, oldest first.
  std::array<std::unique_ptr<uint8_t[]>, kWriteBuffers - 1> spares;
  std::shared_ptr<WriteThread> thread;  // the base's; declared before the queue, which goes first
  WriteQueue writes;
  int recordSize = 0;
  int inBuffer = 0;      // keys in the buffer
  int capacity = 0;      // R
  int64_t total = 0;     // keys written to the file
  int mode = 0;          // kSpillWriting or kSpillReading
  const uint8_t* last = nullptr;  // the key added last, in a buffer

  SpillFile() = default;
  SpillFile(const SpillFile&) = delete;
  SpillFile& operator=(const SpillFile&) = delete;
  ~SpillFile();
};

enum SpillMode : int { kSpillWriting = 0, kSpillReading = 1 };

enum IndexWriterFlags : int {
  kIndexNew = 0x1,       // created: keys are added and the tree is built
  kIndexOpened = 0x2,    // opened for reading
  kIndexFinished = 0x4,
  kIndexRefused = 0x8,   // a key out of order was refused: never built
};

struct IndexWriter {
  std::string name;
  BaseFiles* base = nullptr;
  storage::IndexDescriptor info;  // the index-info record
  int flags = 0;
  const KeyLayout* layout = nullptr;
  storage::KeyKind order = storage::KeyKind::kBytes;  // how the cursor seeks
  CompareFn valueCompare = nullptr;                   // orders the values of a key
  int keySize = 0;     // the whole entry
  int keyLength = 0;   // its key part
  int inlineSize = 0;  // K
  int granule = 1;     // G
  int slots = 1;       // P
  int tableFlags = 0;
  SpillFile spill;
};

// A new index `name` in a written base. Refused (error 1042) when the .key
// header already has a value of that name. Stores an initial index-info
// record (root 0, height 1, no keys).
Result<IndexWriter> createIndex(TargetBase& base, std::string_view name);
// An existing index for reading: none (with an ok status) when the name is
// absent; error 1025 when its record does not fit the layout of the index.
Result<IndexWriter> openIndex(BaseFiles& base, std::string_view name);
// Appends a key (keySize bytes). Keys must come in strictly ascending key
// order (nothing is sorted): a key not above the one before it is refused
// with error 1044, and the index can then no longer be finished.
Status addKey(IndexWriter& writer, const uint8_t* key);
// Builds the tree, stores the index-info record, deletes the spill file.
// On a failure the record stays without a tree. Does nothing for an index
// opened for reading.
Status finishIndex(IndexWriter& writer);

// Slot `slot` (0..P-1) of an entry: its descriptor inside the key.
inline uint8_t* keySlot(const IndexWriter& writer, uint8_t* key, int slot) {
  return key + writer.keySize - (writer.slots - slot) * (writer.inlineSize + storage::kObjectHeaderSize);
}
inline const uint8_t* keySlot(const IndexWriter& writer, const uint8_t* key, int slot) {
  return key + writer.keySize - (writer.slots - slot) * (writer.inlineSize + storage::kObjectHeaderSize);
}
// Reads the data of slot `slot` of `key` (an entry of a source index) into
// `out` (empty after a failure).
Status readSlot(IndexWriter& writer, const uint8_t* key, int slot, std::vector<uint8_t>& out);
// Compares two keys in the order the index is searched by.
int compareKey(const IndexWriter& writer, const uint8_t* a, const uint8_t* b);

// ---- the tree shape ------------------------------------------------------------

struct TreeShape {
  int levels = 0;                           // 0: no keys
  int counts[storage::kMaxTreeLevels] = {}; // keys per page of each level, root first
  int64_t deepestPages = 0;                 // D
  int64_t extra = 0;                        // keys left over for the deepest pages
};

// The shape of a tree of n keys with at most M entries a page. false when
// none fits within kMaxTreeLevels levels.
[[nodiscard]] bool computeShape(int64_t n, int maxPerPage, TreeShape& shape);
// Whether deepest page j (0-based, in writing order) takes an extra key.
bool takesExtraKey(const TreeShape& shape, int64_t j);

// ---- the cursor --------------------------------------------------------------------
//
// A cursor that runs into a page it cannot read, or a breach of the rules
// of its tree, stops (every move then gives no key) and keeps the reason in
// `status`.

struct CursorFrame {
  int32_t page = 0;
  int count = 0;     // entries in the page
  int position = 0;  // the entry the cursor is at, or the child it went down
  bool leaf = true;
  // The keys of the pages above that enclose this page (in their page
  // buffers): every key of the page lies strictly between them; nullptr
  // where the page is at the index's lower or upper end.
  const uint8_t* lower = nullptr;
  const uint8_t* upper = nullptr;
};

struct KeyCursor {
  IndexWriter* index = nullptr;
  std::unique_ptr<uint8_t[]> pages;  // one page per level
  CursorFrame frames[storage::kMaxTreeLevels];
  int depth = -1;        // the current level, -1 past either end
  Status status;         // why the walk stopped, when a page could not be read or is damaged
  // Pages loaded since the walk started (or turned): a walk in one
  // direction loads each page of a sound tree at most once, so more loads
  // than the file has pages mean child links that lead back into the tree.
  int64_t loads = 0;
  int direction = 0;     // 1 forward, -1 backward
  // The key the last move gave, in its page buffer (no move replaces that
  // buffer before it has found the next key); nullptr when the walk starts.
  const uint8_t* previous = nullptr;
  const uint8_t* before = nullptr;  // the key before `previous` in the walk, kept the same way
  // Keys given since the walk started at an end of the index; -1 for a
  // walk from a seek or one that turned (such walks are not counted).
  int64_t walked = -1;

  bool failed() const { return !status.ok(); }
};

// A cursor over an index opened for reading; error 1041 when the index is
// not readable, 1057 when memory ran out.
Result<KeyCursor> openCursor(IndexWriter& writer);
// The key at the cursor after the move, or nullptr at either end or after
// a failure (cursor.failed() tells which). The key lives in the cursor's page
// buffer until the next move.
[[nodiscard]] const uint8_t* firstKey(KeyCursor& cursor);
[[nodiscard]] const uint8_t* lastKey(KeyCursor& cursor);
[[nodiscard]] const uint8_t* nextKey(KeyCursor& cursor);
[[nodiscard]] const uint8_t* previousKey(KeyCursor& cursor);
[[nodiscard]] const uint8_t* currentKey(const KeyCursor& cursor);
// Places the cursor on the first key not below `key` (keyLength bytes are
// compared): 0 on an equal key, -1 on a greater one, 1 when every key is
// below (the cursor is past the end) or on a failure. The walk goes on from
// there with nextKey. A seek that the walk answers from where it is (the
// key it rests on, or further on in its leaf) keeps the walk, counted or
// not; any other starts an uncounted walk.
[[nodiscard]] int seekKey(KeyCursor& cursor, const uint8_t* key);
void closeCursor(std::unique_ptr<KeyCursor>& cursor);

}  // namespace veltra::writer
