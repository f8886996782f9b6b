// What every program answers the same way: --help on standard output with
// exit 0, --version with the version and exit 0, a usage error on standard
// error with exit 2.
#pragma once

#include <cstdio>
#include <string>

#ifndef VELTRA_VERSION
#define VELTRA_VERSION "unknown"
#endif

namespace veltra::tools {

inline constexpr char kVersion[] = VELTRA_VERSION;
inline constexpr int kExitUsageError = 2;

// The usage text on standard output; the status of a --help.
inline int printHelp(const char* usage) {
  std::fputs(usage, stdout);
  return 0;
}

// "NAME VERSION" on standard output; the status of a --version.
inline int printVersion(const char* program) {
  std::printf("%s %s\n", program, kVersion);
  return 0;
}

// "PROGRAM: WHY" and the usage text on standard error; exit status 2.
inline int usageError(const char* program, const std::string& why, const char* usage) {
  if (!why.empty()) std::fprintf(stderr, "%s: %s\n", program, why.c_str());
  std::fputs(usage, stderr);
  return kExitUsageError;
}

}  // namespace veltra::tools
