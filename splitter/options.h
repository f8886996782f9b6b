// The splitter's command line: argument normalisation, the option reader and
// the settings of one split that it fills.
//
// Arguments may be written with slashes ("//c/bases/law", "////srv/share");
// normaliseArguments() turns them into the system's form ("c:\bases\law",
// "\\srv\share"). Options are "?hef:o:l:d:r:", a value either in the next
// argument (-f name) or after a colon (-f:name), at most 1023 characters.
// The paths among them become host paths here, where they enter, once
// (platform/path.h): the split works with and shows only those.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace veltra::splitter {

// The paths are host paths.
struct SplitSettings {
  bool english = false;
  std::string outputDir;    // ends with a slash when set
  std::string setFile;      // -f
  std::string setFileText;  // what the set file held (read while it was open)
  std::string logFile;      // "nul" (/dev/null) when not given
  std::string resultFile;
  int debugLevel = 0;
  std::string sourceName;
  int nextArg = 0;          // index of the first argument after the options
};

// Applies the three normalisation passes to args[1..].
void normaliseArguments(std::vector<std::string>& args);

// One option per call, like the runtime's getopt: returns the option letter,
// '?' for an unknown or malformed option (after printing why to `err`), or
// -1 at the end of the options. `value` receives the option's value.
class OptionReader {
 public:
  OptionReader(std::vector<std::string>& args, const char* optionString, FILE* err);
  [[nodiscard]] int next(std::string& value);
  int index() const { return index_; }

 private:
  std::vector<std::string>& args_;
  const char* options_;
  FILE* err_;
  int index_ = 1;
  bool normalised_ = false;
};

// Reads every option into `s` (reset first). Returns 0 to go on, 1 when
// help or a usage text was printed (the entry then returns 0), -1 when the
// set file cannot be opened.
[[nodiscard]] int readOptions(std::vector<std::string>& args, SplitSettings& s, FILE* out, FILE* err);

}  // namespace veltra::splitter
