/*
 * Wraps POSIX descriptors and paths in the runtime-style calls: paths go through hostPath, flags
 * become open(2) bits, and a failure comes back as a result value with its cause left in errno.
 * Calls on handles repeat interrupted or short transfers themselves, and createNewFile,
 * readWholeFile and replaceFile are built on these smaller steps. Where a hook is set, refused()
 * asks it before a write, resize or sync and can make the step fail before the system sees it. The
 * hook pointer and the counter for temporary names are shared between threads, so both are atomic.
 */
#include "platform/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <string>

#include "platform/path.h"

namespace veltra::platform {
namespace {

// The access mode is a two-bit number, not a set of bits, so it is matched by value. kText and
// kBinary have no counterpart here and are dropped: bytes pass unchanged. For example 0x8302
// (kBinary, kTruncate, kCreate, kReadWrite) gives O_RDWR, O_CREAT and O_TRUNC. O_CLOEXEC is added
// to keep the handle out of programs started by exec.
int hostFlags(int flags) {
  int f = 0;
  switch (flags & kAccessMask) {
    case kWriteOnly: f = O_WRONLY; break;
    case kReadWrite: f = O_RDWR; break;
    default: f = O_RDONLY; break;
  }
  if (flags & kAppend) f |= O_APPEND;
  if (flags & kCreate) f |= O_CREAT;
  if (flags & kTruncate) f |= O_TRUNC;
  if (flags & kExclusive) f |= O_EXCL;
  if (flags & kNoFollow) f |= O_NOFOLLOW;
  return f | O_CLOEXEC;
}

int whenceOf(Whence w) {
  switch (w) {
    case Whence::kCurrent: return SEEK_CUR;
    case Whence::kEnd: return SEEK_END;
    default: return SEEK_SET;
  }
}

std::atomic<FileStepHook> stepHook{nullptr};

// Whether a test's hook refuses the step (errno then set to its error).
bool refused(FileStep step, std::string_view path, Handle h = kNoHandle, std::string_view target = {}) {
  // Loaded once, so a hook cleared by another thread cannot turn null between the test and the
  // call. The acquire pairs with the release in setFileStepHook: what the setter prepared
  // beforehand is visible to the hook.
  const FileStepHook hook = stepHook.load(std::memory_order_acquire);
  if (!hook) return false;
  const int error = hook(FileStepCall{step, path, target, h});
  if (error == 0) return false;
  errno = error;
  return true;
}

// Takes, tests or drops a lock according to `type`. A length of 0 covers everything from the
// offset to the end, however far the file grows.
int setLock(Handle h, short type, int64_t offset, int64_t length, bool wait) {
  // A handle that cannot write can only hold a shared lock; it still keeps
  // out every writer's exclusive lock on the region.
  if (type == F_WRLCK) {
    // fcntl rejects an exclusive lock on a descriptor that is not open for writing, hence the
    // change to a shared one. If the mode cannot be read, the type stays and the lock call below
    // reports the error.
    int mode = ::fcntl(h, F_GETFL);
    if (mode >= 0 && (mode & O_ACCMODE) == O_RDONLY) type = F_RDLCK;
  }
  struct flock fl;
  // Per-handle locks require l_pid to be 0; anything else gives EINVAL, which the test below would
  // take for a kernel without them.
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = offset;
  fl.l_len = length;
  int cmd = wait ? F_OFD_SETLKW : F_OFD_SETLK;
  int r;
  do {
    r = ::fcntl(h, cmd, &fl);
  } while (r < 0 && errno == EINTR);
  // The second try uses locks owned by the process instead of the handle. EINVAL can also mean a
  // bad range; then this call fails too and its error is the one left in errno.
  if (r < 0 && errno == EINVAL) {  // kernels without per-handle locks
    fl.l_pid = 0;
    do {
      r = ::fcntl(h, wait ? F_SETLKW : F_SETLK, &fl);
    } while (r < 0 && errno == EINTR);
  }
  return r < 0 ? -1 : 0;
}

}  // namespace

void setFileStepHook(FileStepHook hook) { stepHook.store(hook, std::memory_order_release); }

Handle openFile(std::string_view path, int flags, int permissions) {
  // A read-only open goes past the hook unless it carries kCreate.
  if (((flags & kAccessMask) != kReadOnly || (flags & kCreate)) && refused(FileStep::kOpen, path)) return kNoHandle;
  std::string host = hostPath(path);
  int fd;
  do {
    fd = ::open(host.c_str(), hostFlags(flags), permissions);
  } while (fd < 0 && errno == EINTR);
  return fd < 0 ? kNoHandle : fd;
}

Handle createNewFile(std::string_view path, int flags, int permissions) {
  // Must come before fileExists, which follows links: a dangling link would look like no file, and
  // removeFile would delete a live link itself.
  if (isSymbolicLink(path)) {
    errno = ELOOP;
    return kNoHandle;
  }
  if (fileExists(path) && !removeFile(path)) return kNoHandle;
  return openFile(path, (flags & (kAccessMask | kBinary)) | kCreate | kExclusive | kNoFollow, permissions);
}

int closeFile(Handle h) { return (h >= 0 && ::close(h) == 0) ? 0 : -1; }

int64_t seekFile(Handle h, int64_t offset, Whence whence) {
  off_t r = ::lseek(h, offset, whenceOf(whence));
  return r < 0 ? -1 : int64_t(r);
}

int64_t tellFile(Handle h) { return seekFile(h, 0, Whence::kCurrent); }

int64_t readFile(Handle h, void* buffer, size_t count) {
  auto* p = static_cast<char*>(buffer);
  size_t done = 0;
  while (done < count) {
    ssize_t r = ::read(h, p + done, count - done);
    if (r < 0) {
      if (errno == EINTR) continue;
      // -1 is kept for a failure before the first byte; after that the count so far is returned.
      return done ? int64_t(done) : -1;
    }
    if (r == 0) break;
    done += size_t(r);
  }
  return int64_t(done);
}

int64_t writeFile(Handle h, const void* data, size_t count) {
  if (refused(FileStep::kWrite, {}, h)) return -1;
  auto* p = static_cast<const char*>(data);
  size_t done = 0;
  while (done < count) {
    ssize_t r = ::write(h, p + done, count - done);
    if (r < 0) {
      if (errno == EINTR) continue;
      return done ? int64_t(done) : -1;
    }
    if (r == 0) break;
    done += size_t(r);
  }
  return int64_t(done);
}

// Leaves the handle's file position alone, so it does not disturb readFile or tellFile. Buffer and
// offset advance together: if 60 of 100 bytes arrive, the next round asks for 40 at offset + 60.
int64_t readAt(Handle h, void* buffer, size_t count, int64_t offset) {
  auto* p = static_cast<char*>(buffer);
  size_t done = 0;
  while (done < count) {
    ssize_t r = ::pread(h, p + done, count - done, offset + int64_t(done));
    if (r < 0) {
      if (errno == EINTR) continue;
      return done ? int64_t(done) : -1;
    }
    if (r == 0) break;
    done += size_t(r);
  }
  return int64_t(done);
}

int64_t writeAt(Handle h, const void* data, size_t count, int64_t offset) {
  if (refused(FileStep::kWrite, {}, h)) return -1;
  auto* p = static_cast<const char*>(data);
  size_t done = 0;
  while (done < count) {
    ssize_t r = ::pwrite(h, p + done, count - done, offset + int64_t(done));
    if (r < 0) {
      if (errno == EINTR) continue;
      return done ? int64_t(done) : -1;
    }
    if (r == 0) break;
    done += size_t(r);
  }
  return int64_t(done);
}

// Growing a file fills the new part with zeros; the file position does not move in either
// direction.
int resizeFile(Handle h, int64_t length) {
  if (refused(FileStep::kResize, {}, h)) return -1;
  int r;
  do {
    r = ::ftruncate(h, length);
  } while (r < 0 && errno == EINTR);
  return r < 0 ? -1 : 0;
}

int64_t fileLength(Handle h) {
  struct stat st;
  if (::fstat(h, &st) != 0) return -1;
  return int64_t(st.st_size);
}

int syncFile(Handle h) {
  if (refused(FileStep::kSync, {}, h)) return -1;
  return ::fsync(h) == 0 ? 0 : -1;
}

int startWriteback(Handle h, int64_t offset, int64_t length) {
#ifdef __linux__
  if (offset < 0 || length < 0) return -1;
  // This starts data pages only and flushes neither the file's metadata nor the disk's cache, so
  // it cannot stand in for syncFile.
  return ::sync_file_range(h, offset, length, SYNC_FILE_RANGE_WRITE) == 0 ? 0 : -1;
#else
  (void)h, (void)offset, (void)length;
  return -1;
#endif
}

bool fileExists(std::string_view path) {
  struct stat st;
  return ::stat(hostPath(path).c_str(), &st) == 0;
}

bool canEnter(std::string_view path) { return ::access(hostPath(path).c_str(), X_OK) == 0; }

bool isSymbolicLink(std::string_view path) {
  struct stat st;
  return ::lstat(hostPath(path).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool isDirectory(std::string_view path) {
  struct stat st;
  return ::stat(hostPath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool removeFile(std::string_view path) {
  if (refused(FileStep::kRemove, path)) return false;
  return ::unlink(hostPath(path).c_str()) == 0;
}

bool renameFile(std::string_view from, std::string_view to) {
  if (refused(FileStep::kRename, from, kNoHandle, to)) return false;
  return ::rename(hostPath(from).c_str(), hostPath(to).c_str()) == 0;
}

// An entry already there counts as success, whatever its kind; isDirectory tells whether it is a
// folder. Just the last part of the path is made, so its parent must exist.
bool makeDirectory(std::string_view path) {
  return ::mkdir(hostPath(path).c_str(), 0775) == 0 || errno == EEXIST;
}

int64_t fileSize(std::string_view path) {
  struct stat st;
  if (::stat(hostPath(path).c_str(), &st) != 0) return -1;
  return int64_t(st.st_size);
}

int lockRegion(Handle h, int64_t offset, int64_t length) {
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (setLock(h, F_WRLCK, offset, length, false) == 0) return 0;
    // These two errors mean that someone else holds the region; any other would not pass with
    // waiting and ends the call at once.
    if (errno != EACCES && errno != EAGAIN) return -1;
    ::sleep(1);
  }
  // One last try after the tenth sleep, so the caller waits about ten seconds before a refusal is
  // final.
  return setLock(h, F_WRLCK, offset, length, false);
}

int tryLockRegion(Handle h, int64_t offset, int64_t length) {
  return setLock(h, F_WRLCK, offset, length, false);
}

int unlockRegion(Handle h, int64_t offset, int64_t length) {
  return setLock(h, F_UNLCK, offset, length, false);
}

// `h` stays open and is still the caller's to close. dup2 does not carry close-on-exec over, so
// programs started later inherit this stream.
int duplicateToStderr(Handle h) { return ::dup2(h, STDERR_FILENO) < 0 ? -1 : 0; }

int lastError() { return errno; }

std::string errorText(int error) {
  char buf[256];
  // GNU strerror_r returns the text, which may not be in buf.
  const char* text = ::strerror_r(error, buf, sizeof buf);
  return text ? std::string(text) : std::string("Unknown error");
}

}  // namespace veltra::platform

namespace veltra::platform {

int readWholeFile(std::string_view path, std::string& out) {
  out.clear();
  Handle h = openFile(path, kReadOnly | kBinary);
  if (h == kNoHandle) return -1;
  int result = 0;
  // Appending may run out of memory; catching it here lets the handle be closed below.
  try {
    char buf[65536];
    for (;;) {
      int64_t n = readFile(h, buf, sizeof buf);
      if (n < 0) {
        result = -2;
        break;
      }
      if (n == 0) break;
      out.append(buf, size_t(n));
    }
  } catch (const std::bad_alloc&) {
    result = -2;
  }
  closeFile(h);
  // The swap gives the memory back, whereas clear() may keep the capacity of a large partial read.
  if (result != 0) std::string().swap(out);
  return result;
}

int replaceFile(std::string_view path, const void* data, size_t size) {
  static std::atomic<unsigned> counter{0};
  std::string host = hostPath(path);
  // A symbolic link stays one: the file it leads to is replaced, beside
  // itself. A link that leads nowhere is refused.
  struct stat named;
  if (::lstat(host.c_str(), &named) == 0 && S_ISLNK(named.st_mode)) {
    char* real = ::realpath(host.c_str(), nullptr);
    if (!real) return -1;
    host = real;
    std::free(real);
  }
  // The process id separates processes and the counter separates calls within one, so concurrent
  // replacements do not share a temporary.
  const std::string temp =
      host + ".~" + std::to_string(::getpid()) + "." + std::to_string(counter.fetch_add(1));
  if (refused(FileStep::kOpen, temp)) return -1;
  int fd;
  do {
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0664);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat old;
  bool ok = true;
  // Permissions are copied before the rename, so the new file never appears under the old name
  // with other bits.
  if (::stat(host.c_str(), &old) == 0) ok = ::fchmod(fd, old.st_mode & 07777) == 0;
  // The order matters: a short write stops the chain, and the sync must succeed before the rename
  // may expose the new content.
  ok = ok && writeFile(fd, data, size) == int64_t(size) && syncFile(fd) == 0;
  // close stands on the left so that it runs even after an earlier failure.
  ok = (::close(fd) == 0) && ok;
  if (ok) ok = !refused(FileStep::kRename, temp, kNoHandle, host) && ::rename(temp.c_str(), host.c_str()) == 0;
  if (!ok) {
    // unlink may overwrite errno, and the caller needs the error that caused the failure.
    const int saved = errno;
    ::unlink(temp.c_str());
    errno = saved;
    return -1;
  }
  // The rename is durable once the folder's entry is on disk.
  std::string folder(dirName(host));
  if (folder.empty()) folder = ".";
  // From here on the new content is in place, so trouble with the folder does not change the
  // result: -1 promises an untouched old file.
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    (void)syncFile(dir);
    ::close(dir);
  }
  return 0;
}

}  // namespace veltra::platform

namespace veltra::platform {

bool listDirectory(std::string_view folder, std::vector<DirectoryEntry>& out) {
  out.clear();
  const std::string host = hostPath(folder.empty() ? std::string_view(".") : folder);
  DIR* dir = ::opendir(host.c_str());
  if (!dir) return false;
  const int dirFd = ::dirfd(dir);
  for (;;) {
    // readdir returns null both at the end and on error, and errno alone tells them apart. It is
    // cleared in each round because the fstatat below may have set it.
    errno = 0;
    const struct dirent* e = ::readdir(dir);
    if (!e) break;
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    DirectoryEntry entry;
    entry.name = name;
    // The type as a link's target has it.
    struct stat st;
    // When this fails, as for a dangling link, the entry is still listed with both flags false.
    if (::fstatat(dirFd, name.c_str(), &st, 0) == 0) {
      entry.isFile = S_ISREG(st.st_mode);
      entry.isDirectory = S_ISDIR(st.st_mode);
    }
    out.push_back(std::move(entry));
  }
  // Read before closedir, which may change errno.
  const bool ok = errno == 0;
  ::closedir(dir);
  if (!ok) out.clear();
  return ok;
}

// Follows links, so a link and its target give the same identity.
bool fileIdentity(std::string_view path, FileIdentity& out) {
  struct stat st;
  if (::stat(hostPath(path).c_str(), &st) != 0) return false;
  out.device = uint64_t(st.st_dev);
  out.inode = uint64_t(st.st_ino);
  return true;
}

}  // namespace veltra::platform

namespace veltra::platform {

namespace {

// 64 unpredictable bits: the system's random source, or (should it fail)
// the standard library's.
uint64_t randomBits() {
  uint64_t v = 0;
  // GRND_NONBLOCK makes the call fail instead of waiting when the system's source is not ready
  // yet.
  if (::getrandom(&v, sizeof v, GRND_NONBLOCK) == ssize_t(sizeof v)) return v;
  std::random_device device;
  return (uint64_t(device()) << 32) ^ uint64_t(device());
}

}  // namespace

TemporaryFile createTemporaryFile(std::string_view folder, std::string_view prefix, bool anonymous) {
  TemporaryFile t;
  // A separator would move the file out of `folder`; both kinds are refused before anything is
  // opened.
  if (prefix.find_first_of("/\\") != std::string_view::npos) {
    errno = EINVAL;
    return t;
  }
  std::string host = hostPath(folder.empty() ? std::string_view(".") : folder);
  if (anonymous) {
    int fd;
    do {
      fd = ::open(host.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
      t.handle = fd;
      return t;
    }
    // A file system without anonymous files: a named one.
  }
  if (host.empty() || host.back() != '/') host.push_back('/');
  static constexpr char kHex[] = "0123456789abcdef";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = host;
    name.append(prefix);
    uint64_t bits = randomBits();
    // Sixteen digits of four bits use up all 64, lowest first: bits ending in 0x2a start the name
    // with "a2".
    for (int i = 0; i < 16; ++i, bits >>= 4) name.push_back(kHex[bits & 15]);
    if (refused(FileStep::kOpen, name)) break;
    int fd;
    do {
      fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
      t.handle = fd;
      t.path = std::move(name);
      return t;
    }
    // Another draw helps only when the name is taken; other errors would come again, so the loop
    // ends with errno kept and no handle.
    if (errno != EEXIST) break;
  }
  return t;
}

}  // namespace veltra::platform

namespace veltra::platform {

bool handleIdentity(Handle h, FileIdentity& out) {
  struct stat st;
  if (h < 0 || ::fstat(h, &st) != 0) return false;
  out.device = uint64_t(st.st_dev);
  out.inode = uint64_t(st.st_ino);
  return true;
}

}  // namespace veltra::platform
