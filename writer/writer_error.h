// The target writer's numbered errors, as status values.
//
// Every failing writer operation returns a support::Status holding one code
// (1024..2047) and its text, formatted when the failure happens with its
// arguments (a path, or a page number and a path) and, for the system
// error codes, the system's text for the error number current then. The
// writer keeps no error state of its own: the caller decides whether to
// report the text (the splitter writes it to its log) and stop.
//
// Texts (ASCII, written to the log as they are):
//   1024 "Error opening file %s for reading\n"
//   1025 "Paged file %s corrupted\n"
//   1026 "Error creating file %s\n"
//   1027 "Invalid data version info in file %s\n"
//   1028 "Missing base state info in base %s\n"
//   1029 "Paged file %s corrupted: index %s damaged at page %d\n"
//        (path, index name, page: a source index that breaks the rules of
//        its tree: a page that is not one of its pages, keys out of order,
//        fewer or more keys than its record says)
//   1040 "Can't locate page %d in paged file %s\n"   (page, then path)
//   1041 "Error reading paged file %s\n"
//   1042 "Error writing paged file %s\n"
//   1043 "Can't extend or truncate paged file %s\n"
//   1044 "Key out of order given to index %s in %s\n"   (index name, path:
//        a fault of the caller, which must add keys in ascending order)
//   1057, 1281 the out-of-memory text
//   1059, 1283, 1792..2047 "System error! The system reported: " and the
//       system's text for the error number current when the status is made
// Any other code of 1024..1535 has an empty text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "support/status.h"

namespace veltra::writer {

using support::Status;

enum WriterError : int {
  kErrNone = 0,
  kErrOpenForReading = 1024,
  kErrCorrupted = 1025,
  kErrCreate = 1026,
  kErrVersionInfo = 1027,
  kErrBaseState = 1028,
  kErrIndexDamaged = 1029,
  kErrLocatePage = 1040,
  kErrRead = 1041,
  kErrWrite = 1042,
  kErrResize = 1043,
  kErrKeyOrder = 1044,
  kErrNoMemory = 1057,
  kErrSystem = 1059,
};

// The failure `code` with its arguments; the system error number is the
// one current now.
Status writerError(int code);
Status writerError(int code, std::string_view path);
Status writerError(int code, int32_t page, std::string_view path);
// A failure that concerns index `index` (1029, 1044).
Status indexError(int code, std::string_view index, int32_t page, std::string_view path);

// The text of `code` formatted with these arguments and system error number.
std::string errorText(int code, int32_t page, std::string_view path, int systemError, std::string_view index = {});

}  // namespace veltra::writer
