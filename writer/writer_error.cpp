/*
 * Turns the writer's numbered errors into Status values with a readable text. The Status builders
 * save errno on entry, have errorText choose the wording by code, and fall back to the bare number
 * when memory runs out while the text is built. Callers must therefore build the Status right
 * after the failing call, before anything else can change errno.
 */
#include "writer/writer_error.h"

#include <cerrno>
#include <cstdio>
#include <new>

#include "platform/file.h"

namespace veltra::writer {
namespace {

constexpr char kNoMemoryText[] = "Program is running out of memory. Check the system limits.\n";
constexpr char kSystemText[] = "System error! The system reported: ";

bool isNoMemory(int code) { return code == kErrNoMemory || code == 1281; }

}  // namespace

// Page and index appear only in the texts that name them. A text built in buf is cut at 1023
// characters, so a very long path loses its tail and the closing newline.
std::string errorText(int code, int32_t page, std::string_view where, int systemError, std::string_view index) {
  // A string_view need not end in a zero byte, which the %s formats require.
  const std::string pathCopy(where);
  const char* path = pathCopy.c_str();
  const std::string indexCopy(index);
  char buf[1024];
  // A code without a text leaves this empty string as the result: 1500 gives "", while 1800 falls
  // in 1792..2047 and gives the system's message.
  buf[0] = 0;
  switch (code) {
    case kErrOpenForReading: std::snprintf(buf, sizeof buf, "Error opening file %s for reading\n", path); break;
    case kErrCorrupted: std::snprintf(buf, sizeof buf, "Paged file %s corrupted\n", path); break;
    case kErrCreate: std::snprintf(buf, sizeof buf, "Error creating file %s\n", path); break;
    case kErrVersionInfo: std::snprintf(buf, sizeof buf, "Invalid data version info in file %s\n", path); break;
    case kErrBaseState: std::snprintf(buf, sizeof buf, "Missing base state info in base %s\n", path); break;
    case kErrIndexDamaged:
      std::snprintf(buf, sizeof buf, "Paged file %s corrupted: index %s damaged at page %d\n", path, indexCopy.c_str(),
                    int(page));
      break;
    case kErrKeyOrder:
      std::snprintf(buf, sizeof buf, "Key out of order given to index %s in %s\n", indexCopy.c_str(), path);
      break;
    case kErrLocatePage:
      std::snprintf(buf, sizeof buf, "Can't locate page %d in paged file %s\n", int(page), path);
      break;
    case kErrRead: std::snprintf(buf, sizeof buf, "Error reading paged file %s\n", path); break;
    case kErrWrite: std::snprintf(buf, sizeof buf, "Error writing paged file %s\n", path); break;
    case kErrResize: std::snprintf(buf, sizeof buf, "Can't extend or truncate paged file %s\n", path); break;
    default:
      if (isNoMemory(code)) return kNoMemoryText;
      if (code == kErrSystem || code == 1283 || (code >= 1792 && code <= 2047))
        return std::string(kSystemText) + platform::errorText(systemError) + "\n";
      break;
  }
  return buf;
}

Status writerError(int code, int32_t page, std::string_view path) {
  // Taken first, because building the strings below may overwrite errno.
  const int systemError = errno;
  // Out of memory: a text that needs no memory.
  if (isNoMemory(code)) return Status::fixed(code, kNoMemoryText);
  // The file operations that fail with the system's word keep it beside
  // their text (a read that comes short, at the end of a file, has none).
  const bool fileOperation =
      code == kErrOpenForReading || code == kErrCreate || code == kErrWrite || code == kErrResize;
  try {
    return Status(code, errorText(code, page, path, systemError)).withSystemError(fileOperation ? systemError : 0);
  } catch (const std::bad_alloc&) {
    // The number survives with an empty text, so the failure is still reported and nothing is
    // thrown.
    return Status(code, {});
  }
}

// Unlike writerError, this attaches no system error number to the Status; errno reaches only the
// text of the system error codes.
Status indexError(int code, std::string_view index, int32_t page, std::string_view path) {
  const int systemError = errno;
  try {
    return Status(code, errorText(code, page, path, systemError, index));
  } catch (const std::bad_alloc&) {
    return Status(code, {});
  }
}

Status writerError(int code, std::string_view path) { return writerError(code, 0, path); }

// Suits codes whose text names no file; the others would show an empty path.
Status writerError(int code) { return writerError(code, 0, {}); }

}  // namespace veltra::writer
