// Binary files, region locks and handles, in place of the Windows runtime's
// low-level file calls that the storage layers are written against.
//
// Open flags keep that runtime's numbers, because the paged files store
// and test them (the packed bit 0x2000, "exactly read-write" = 2). Every
// path given here is a system path and goes through hostPath() first.
// Reads and writes loop over short transfers and interrupted calls; a
// result shorter than asked means end of file (read) or failure (write).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace veltra::platform {

enum OpenFlag : int {
  kReadOnly = 0x0000,
  kWriteOnly = 0x0001,
  kReadWrite = 0x0002,
  kAppend = 0x0008,
  kCreate = 0x0100,
  kTruncate = 0x0200,
  kExclusive = 0x0400,
  kText = 0x4000,
  kBinary = 0x8000,
  // Not of that runtime: a symbolic link at the path is not followed, and
  // the open fails (errno ELOOP, or EEXIST with kCreate | kExclusive).
  kNoFollow = 0x10000,
};
constexpr int kAccessMask = 0x0003;

// The permission bits asked for every file of a base (.ndt, .key, .str,
// their volumes, .blb) and for the lock files beside it: the same for all,
// as far as the umask lets them, so that every workstation that may read
// one file of a shared data folder may read them all.
constexpr int kBaseFileMode = 0666;

using Handle = int;
constexpr Handle kNoHandle = -1;

enum class Whence { kSet, kCurrent, kEnd };

// Opens (or creates) a file; kNoHandle on failure, errno kept for errorText.
Handle openFile(std::string_view path, int flags, int permissions = 0664);
int closeFile(Handle h);  // 0 or -1
// Makes `path` a new, empty file open with `flags` (access and kBinary):
// a file already there is deleted first; a symbolic link in its place is
// neither followed nor deleted, and the call fails with ELOOP. The file is
// made create-exclusive, so nothing planted under the name meanwhile is
// opened either. kNoHandle on failure, errno kept.
Handle createNewFile(std::string_view path, int flags, int permissions);

int64_t seekFile(Handle h, int64_t offset, Whence whence = Whence::kSet);  // new position or -1
int64_t tellFile(Handle h);
int64_t readFile(Handle h, void* buffer, size_t count);         // bytes read, -1 on error
int64_t writeFile(Handle h, const void* data, size_t count);    // bytes written, -1 on error
int64_t readAt(Handle h, void* buffer, size_t count, int64_t offset);
int64_t writeAt(Handle h, const void* data, size_t count, int64_t offset);
int resizeFile(Handle h, int64_t length);  // 0 or -1
int64_t fileLength(Handle h);              // -1 on error
int syncFile(Handle h);
// Starts writing the file's changed bytes in [offset, offset + length) to
// the disk (length 0: to the end) without waiting for them. 0, or -1 where
// the system cannot; nothing else changes either way.
int startWriteback(Handle h, int64_t offset, int64_t length);

bool fileExists(std::string_view path);
// Whether the folder at `path` may be entered (searched) by this process.
bool canEnter(std::string_view path);
// Whether `path` itself is a symbolic link (dangling or not).
bool isSymbolicLink(std::string_view path);
bool isDirectory(std::string_view path);
bool removeFile(std::string_view path);
bool renameFile(std::string_view from, std::string_view to);
bool makeDirectory(std::string_view path);
int64_t fileSize(std::string_view path);  // -1 when it cannot be read

// Region locks. They belong to the handle (open file description), so two
// handles conflict even within one process. lockRegion blocks: a refused
// lock is retried once a second, ten times, then it fails with -1. A
// handle opened read-only takes a shared lock (it excludes the exclusive
// locks of handles that may write).
int lockRegion(Handle h, int64_t offset, int64_t length);
int tryLockRegion(Handle h, int64_t offset, int64_t length);  // 0 or -1 at once
int unlockRegion(Handle h, int64_t offset, int64_t length);

// Makes the standard error stream write into h as well; 0 or -1.
int duplicateToStderr(Handle h);

int lastError();                  // the system error number of the last failure
std::string errorText(int error); // the system's text for an error number

}  // namespace veltra::platform

namespace veltra::platform {

// Reads the whole file at `path` into `out`. 0 on success; -1 when it cannot
// be opened; -2 when it cannot be read or does not fit in memory (`out` is
// then empty).
int readWholeFile(std::string_view path, std::string& out);

// Replaces the file at `path` with `size` bytes of `data` so that a crash at
// any moment leaves either the old content or the new one, never a mix: the
// bytes go to a fresh temporary file beside it, which is synced and renamed
// over `path`; the folder is synced after. A missing file is created; an
// existing file keeps its permission bits. 0 on success; -1 on failure, with
// the old file untouched and the temporary removed. A crash may leave a
// temporary named "<file>.~<pid>.<n>" behind, never a changed `path`.
int replaceFile(std::string_view path, const void* data, size_t size);

}  // namespace veltra::platform

namespace veltra::platform {

// One entry of a folder.
struct DirectoryEntry {
  std::string name;
  bool isFile = false;       // a regular file (a link to one counts)
  bool isDirectory = false;  // a folder (a link to one counts)
};

// The entries of the folder at `folder` (a system path; "" is the current
// folder), without "." and "..", in the order the system lists them. false
// (and `out` empty) when the folder cannot be read.
bool listDirectory(std::string_view folder, std::vector<DirectoryEntry>& out);

// What tells two names of one file apart from two files: the file system
// and the file's number on it. A file keeps its identity when renamed.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};
// The identity of the file at `path`; false when it cannot be read.
bool fileIdentity(std::string_view path, FileIdentity& out);

}  // namespace veltra::platform

namespace veltra::platform {

// A scratch file of the caller's own in `folder` (a system path; "" is the
// current folder), open for reading and writing, that nothing else can have
// prepared: no existing file, and no link planted under any name, is ever
// opened or followed.
//   - anonymous (where the file system allows it): the file has no name at
//     all; it is gone when its handle is closed, even after a crash, and
//     `path` is empty;
//   - otherwise, or when `anonymous` is false: a new file
//     "<folder>/<prefix><16 random hex digits>" made with create-exclusive
//     and no-follow, permissions 0600 (another name is tried when one is
//     taken); the caller removes `path` when done with it, on every path.
// `prefix` is a file name part and may not hold a separator. kNoHandle
// (errno kept) when no file can be made there.
struct TemporaryFile {
  Handle handle = kNoHandle;
  std::string path;  // host path; empty for an anonymous file
};
TemporaryFile createTemporaryFile(std::string_view folder, std::string_view prefix, bool anonymous = true);

}  // namespace veltra::platform

namespace veltra::platform {

// The identity of the file open as `h` (the file itself, whatever its name
// is now); false when it cannot be read. A name still names that file when
// fileIdentity of the name gives the same.
bool handleIdentity(Handle h, FileIdentity& out);

}  // namespace veltra::platform

namespace veltra::platform {

// The calls that change files, as a test may watch or refuse them: an open
// that may write or create, a write, a resize, a sync, a removal, a rename
// (and the same steps inside replaceFile and createTemporaryFile). A hook
// set here is called before each such call, from whatever thread makes it:
// `path` is the path given (for a rename the old name, `target` the new
// one; empty for a call on a handle), `handle` the handle or kNoHandle. A
// result other than 0 is a system error number: the call then does nothing
// and fails with it. No hook (the default) costs one atomic load a call.
enum class FileStep { kOpen, kWrite, kResize, kSync, kRemove, kRename };
struct FileStepCall {
  FileStep step;
  std::string_view path;
  std::string_view target;
  Handle handle;
};
using FileStepHook = int (*)(const FileStepCall& call);
void setFileStepHook(FileStepHook hook);

}  // namespace veltra::platform
