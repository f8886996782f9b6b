// The splitter's log file.
//
// openLog() creates (or truncates) the file once per process; "nul" makes a
// log that swallows everything. Lines are formatted into a 1024-byte buffer,
// so one formatted line holds at most 1023 bytes (longer ones are cut).
// Nothing is written while no log is open. The stream is owned here:
// closeLog() closes it; logStream() lends it to whoever must write into the
// same file (the service-document builder), who must let go before closeLog.
#pragma once

#include <cstdio>
#include <string_view>

namespace veltra::writer {

// Creates the log (write-only, truncated, owner read/write). With
// `redirectStderr` the process's standard error writes into it too.
// Returns 1 on success, 0 when the file cannot be created.
int openLog(std::string_view path, bool redirectStderr);

// Opens the same file again for appending (the finishing texts of a split).
int reopenLogForAppend();

int logf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Writes a KOI8-R text converted to the console code page.
int logText(const char* text);

FILE* logStream();
bool logOpen();
void closeLog();

}  // namespace veltra::writer
