// The leveled diagnostic log, one global instance `gLog`.
//
// Each record is a Russian level prefix (stored in KOI8-R) followed by a
// printf-style text in the caller's code page; both are converted into the
// output code page chosen once from LOG_ENCODING ("koi" default, "dos",
// "win", "mac"; any other value writes bytes unconverted). Records go to the
// standard error stream until setStream() names a stream; a null stream then
// drops everything. The Logger never closes a stream it was handed: its
// owner calls setStream(nullptr) before closing it. Records and their
// prefixes are cut at 1023 bytes. Not thread-safe; one worker uses it.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>

namespace veltra::support {

enum LogLevel : int { kDebug = 0, kInfo = 1, kWarning = 2, kError = 3, kFatal = 4 };

// The Logger's own numbering of code pages (differs from Charset).
enum LogCharset : int { kLogCp866 = 1, kLogKoi8r = 2, kLogCp1251 = 3, kLogMac = 4 };

class Logger {
 public:
  explicit Logger(int minLevel);

  void setStream(FILE* stream);
  int message(int level, int charset, const char* format, ...) __attribute__((format(printf, 4, 5)));
  int vmessage(int level, int charset, const char* format, va_list args);
  int continuation(int charset, const char* format, ...) __attribute__((format(printf, 3, 4)));

  int outputCharset() const { return outputCharset_; }  // 0 when unconverted

 private:
  void write(const char* prefix, const char* text);

  int minLevel_;
  int outputCharset_ = 0;
  const uint8_t* tables_[5] = {};  // by source LogCharset 1..4
  FILE* stream_ = nullptr;
  bool streamSet_ = false;
};

extern Logger gLog;

// Fatal errors of the ordered containers: writes "%s: " with the tag and the
// message to the standard error stream and ends the process with status 1.
// Replaceable (tests install their own).
using FatalHandler = void (*)(const char* tag, const char* format, ...);
extern FatalHandler fatalHandler;
[[noreturn]] void fatal(const char* tag, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The two fixed diagnostics of the document layer.
void diagBox(const char* caption, const char* format, ...) __attribute__((format(printf, 2, 3)));
int diagMemoryError();

}  // namespace veltra::support
