// Clock, environment, disk space and terminal facts, as the system asks for them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace veltra::platform {

struct LocalTime {
  int year = 0;        // e.g. 2026
  int month = 0;       // 1..12
  int day = 0;         // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int hundredths = 0;
  int weekday = 0;     // 0 = Sunday
};

// The local time now. When SOURCE_DATE_EPOCH holds a number of seconds, that
// moment is "now" (hundredths 0): runs that stamp what they write then give
// the same bytes every time.
LocalTime localTimeNow();

// The runtime's standard 24-character date text, "Wed Jan 02 02:03:55 1980".
std::string dateText(const LocalTime& t);

std::optional<std::string> getEnv(const char* name);

// Free bytes on the file system holding `path` (a system path); -1 when unknown.
int64_t freeDiskSpace(std::string_view path);

// Whether the standard output / input stream is a terminal.
bool stdoutIsTerminal();
bool stdinIsTerminal();

void sleepMilliseconds(int ms);

// This process's number, as the system tells it.
long processId();

}  // namespace veltra::platform

namespace veltra::platform {

// The full path of the running program's file (from /proc/self/exe on
// Linux), written with slashes; empty when the system does not tell.
std::string executablePath();
// The process's current folder (host form); empty when the system does not
// tell.
std::string currentFolder();

}  // namespace veltra::platform
