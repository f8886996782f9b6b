// The leveled log. A record is formatted into a fixed 1024-byte buffer, so a
// text longer than 1,023 bytes is cut there; the prefix and the text are then
// converted in place, byte by byte, into the output code page.
//
// `gLog` depends on no other global: its constructor reads the environment
// and takes pointers into constant tables, and until a stream is set it
// writes to `stderr`, which the C runtime sets up before any constructor runs.
#include "support/log/logger.h"

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/system.h"
#include "support/log/code_page.h"

namespace veltra::support {
namespace {

constexpr size_t kBufferSize = 1024;

// The level prefixes, stored in KOI8-R.
constexpr const char* kPrefixes[] = {
    "\xEF\xF4\xEC\xE1\xE4\xEB\xE1: ",                              // "ОТЛАДКА: "
    "\xE9\xEE\xE6\xEF\xF2\xED\xE1\xE3\xE9\xF1: ",                  // "ИНФОРМАЦИЯ: "
    "\xF0\xF2\xE5\xE4\xF5\xF0\xF2\xE5\xF6\xE4\xE5\xEE\xE9\xE5: ",  // "ПРЕДУПРЕЖДЕНИЕ: "
    "\xEF\xFB\xE9\xE2\xEB\xE1: ",                                  // "ОШИБКА: "
    "\xE6\xE1\xF4\xE1\xEC\xF8\xEE\xE1\xF1 \xEF\xFB\xE9\xE2\xEB\xE1: ",  // "ФАТАЛЬНАЯ ОШИБКА: "
};

// LogCharset (1..4) to Charset (0..3); -1 for anything else.
int toCharset(int logCharset) {
  switch (logCharset) {
    case kLogCp866: return kCp866;
    case kLogKoi8r: return kKoi8r;
    case kLogCp1251: return kCp1251;
    case kLogMac: return kMacCyrillic;
    default: return -1;
  }
}

bool equalsNoCase(const std::string& value, const char* word) {
  size_t i = 0;
  for (; i < value.size() && word[i]; ++i) {
    char c = value[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  return i == value.size() && !word[i];
}

// The output code page named by LOG_ENCODING; 0 for none (unconverted).
int outputFromEnvironment() {
  std::optional<std::string> value = platform::getEnv("LOG_ENCODING");
  if (!value) return kLogKoi8r;
  if (equalsNoCase(*value, "koi")) return kLogKoi8r;
  if (equalsNoCase(*value, "dos")) return kLogCp866;
  if (equalsNoCase(*value, "win")) return kLogCp1251;
  if (equalsNoCase(*value, "mac")) return kLogMac;
  return 0;
}

void convertInPlace(const uint8_t* table, char* text) {
  if (!table) return;
  for (; *text; ++text) *text = static_cast<char>(table[static_cast<uint8_t>(*text)]);
}

}  // namespace

Logger gLog(kInfo);

Logger::Logger(int minLevel) : minLevel_(minLevel), outputCharset_(outputFromEnvironment()) {
  if (outputCharset_ == 0) return;
  int out = toCharset(outputCharset_);
  for (int source = kLogCp866; source <= kLogMac; ++source) {
    tables_[source] = source == outputCharset_ ? identityTable() : conversionTable(toCharset(source), out);
  }
}

void Logger::setStream(FILE* stream) {
  stream_ = stream;
  streamSet_ = true;
}

int Logger::message(int level, int charset, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vmessage(level, charset, format, args);
  va_end(args);
  return 0;
}

int Logger::vmessage(int level, int charset, const char* format, va_list args) {
  if (level < minLevel_) return 0;
  char prefix[kBufferSize] = {};
  if (level >= kDebug && level <= kFatal) {
    std::snprintf(prefix, sizeof prefix, "%s", kPrefixes[level]);
    convertInPlace(tables_[kLogKoi8r], prefix);
  }
  char text[kBufferSize];
  std::vsnprintf(text, sizeof text, format, args);
  if (charset >= kLogCp866 && charset <= kLogMac) convertInPlace(tables_[charset], text);
  write(prefix, text);
  return 0;
}

int Logger::continuation(int charset, const char* format, ...) {
  char text[kBufferSize];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (charset >= kLogCp866 && charset <= kLogMac) convertInPlace(tables_[charset], text);
  write("", text);
  return 0;
}

void Logger::write(const char* prefix, const char* text) {
  FILE* out = streamSet_ ? stream_ : stderr;
  if (!out) return;
  std::fputs(prefix, out);
  std::fputs(text, out);
  std::fflush(out);
}

void fatal(const char* tag, const char* format, ...) {
  std::fprintf(stderr, "%s: ", tag ? tag : "");
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  // Flush every stream (the log file included) but run no destructors: the
  // caller has just found its own structure broken.
  std::fflush(nullptr);
  std::_Exit(1);
}

FatalHandler fatalHandler = fatal;

void diagBox(const char* caption, const char* format, ...) {
  std::fprintf(stderr, "Diag: OkBox: %s\n", caption ? caption : "");
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fflush(stderr);
}

int diagMemoryError() {
  std::fputs("Diag: MemoryError\n", stderr);
  std::fflush(stderr);
  return 1;
}

}  // namespace veltra::support
