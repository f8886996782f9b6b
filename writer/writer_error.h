// The target writer's numbered error.
//
// Every failing writer operation records one code (1024..2047) with up to
// two message arguments and returns 0; the caller decides whether to report
// it (reportError, into the splitter's log) and stop. The state is kept
// process-wide, like the rest of the writer's settings: one split runs at a
// time, on one thread.
//
// Texts (ASCII, written to the log as they are):
//   1024 "Error opening file %s for reading\n"
//   1025 "Paged file %s corrupted\n"
//   1026 "Error creating file %s\n"
//   1027 "Invalid data version info in file %s\n"
//   1028 "Missing base state info in base %s\n"
//   1040 "Can't locate page %d in paged file %s\n"   (page, then path)
//   1041 "Error reading paged file %s\n"
//   1042 "Error writing paged file %s\n"
//   1043 "Can't extend or truncate paged file %s\n"
//   1057, 1281 the out-of-memory text
//   1059, 1283, 1792..2047 "System error! The system reported: " and the
//       system's text for the error number saved when the error was set
// Any other code of 1024..1535 has an empty text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace veltra::writer {

enum WriterError : int {
  kErrNone = 0,
  kErrOpenForReading = 1024,
  kErrCorrupted = 1025,
  kErrCreate = 1026,
  kErrVersionInfo = 1027,
  kErrBaseState = 1028,
  kErrLocatePage = 1040,
  kErrRead = 1041,
  kErrWrite = 1042,
  kErrResize = 1043,
  kErrNoMemory = 1057,
  kErrSystem = 1059,
};

// Records `code` with its arguments (a path, or a page number and a path)
// and the current system error number; returns the previous code.
int setError(int code);
int setError(int code, std::string_view path);
int setError(int code, int32_t page, std::string_view path);
// The current code, 0 when none was set since clearError().
int currentError();
void clearError();

// The text of `code`, formatted with the arguments of the current error.
std::string errorText(int code);

// Turns reporting on or off; returns the previous switch (off at start).
bool setReporting(bool on);
// When reporting is on, writes the text of the current error to the log.
void reportError();

}  // namespace veltra::writer
