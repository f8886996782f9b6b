#include "writer/writer_error.h"

#include <cerrno>
#include <cstdio>

#include "platform/file.h"
#include "writer/split_log.h"

namespace veltra::writer {
namespace {

struct ErrorState {
  int code = 0;
  int32_t page = 0;
  std::string path;
  int systemError = 0;
  bool reporting = false;
};

ErrorState& state() {
  static ErrorState s;
  return s;
}

constexpr char kNoMemoryText[] = "Program is running out of memory. Check the system limits.\n";
constexpr char kSystemText[] = "System error! The system reported: ";

}  // namespace

int setError(int code) {
  ErrorState& s = state();
  const int previous = s.code;
  s.systemError = errno;
  s.code = code;
  s.page = 0;
  s.path.clear();
  return previous;
}

int setError(int code, std::string_view path) {
  const int previous = setError(code);
  state().path.assign(path);
  return previous;
}

int setError(int code, int32_t page, std::string_view path) {
  const int previous = setError(code, path);
  state().page = page;
  return previous;
}

int currentError() { return state().code; }

void clearError() {
  ErrorState& s = state();
  s.code = 0;
  s.page = 0;
  s.path.clear();
  s.systemError = 0;
}

std::string errorText(int code) {
  const ErrorState& s = state();
  const char* path = s.path.c_str();
  char buf[1024];
  buf[0] = 0;
  switch (code) {
    case kErrOpenForReading: std::snprintf(buf, sizeof buf, "Error opening file %s for reading\n", path); break;
    case kErrCorrupted: std::snprintf(buf, sizeof buf, "Paged file %s corrupted\n", path); break;
    case kErrCreate: std::snprintf(buf, sizeof buf, "Error creating file %s\n", path); break;
    case kErrVersionInfo: std::snprintf(buf, sizeof buf, "Invalid data version info in file %s\n", path); break;
    case kErrBaseState: std::snprintf(buf, sizeof buf, "Missing base state info in base %s\n", path); break;
    case kErrLocatePage:
      std::snprintf(buf, sizeof buf, "Can't locate page %d in paged file %s\n", int(s.page), path);
      break;
    case kErrRead: std::snprintf(buf, sizeof buf, "Error reading paged file %s\n", path); break;
    case kErrWrite: std::snprintf(buf, sizeof buf, "Error writing paged file %s\n", path); break;
    case kErrResize: std::snprintf(buf, sizeof buf, "Can't extend or truncate paged file %s\n", path); break;
    case kErrNoMemory:
    case 1281: return kNoMemoryText;
    default:
      if (code == kErrSystem || code == 1283 || (code >= 1792 && code <= 2047))
        return std::string(kSystemText) + platform::errorText(s.systemError) + "\n";
      break;
  }
  return buf;
}

bool setReporting(bool on) {
  ErrorState& s = state();
  const bool previous = s.reporting;
  s.reporting = on;
  return previous;
}

void reportError() {
  const ErrorState& s = state();
  if (!s.reporting || s.code == 0) return;
  const std::string text = errorText(s.code);
  if (!text.empty()) logf("%s", text.c_str());
}

}  // namespace veltra::writer
