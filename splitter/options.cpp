/*
 * Turns the command line into SplitSettings. readOptions() pulls letters one at a time from an
 * OptionReader, which rewrites slashes on its first call and stops at the first argument that is
 * not an option; that argument becomes the source base name. Options must therefore come before
 * the name.
 */
#include "splitter/options.h"

#include <cstring>

#include "platform/file.h"
#include "platform/path.h"
#include "splitter/messages.h"
#include "splitter/set_description.h"

namespace veltra::splitter {
namespace {

constexpr size_t kMaxOptionValue = 1023;

}  // namespace

// Skips element 0. The order matters: "////srv/x" must lose its four slashes in step 1, or step 2
// would take the third slash for a drive letter. "//c/db" becomes "c:/db" and then "c:\db".
void normaliseArguments(std::vector<std::string>& args) {
  // 1. "////" at the first slash becomes "\\" (a server share).
  for (size_t i = args.size(); i-- > 1;) {
    std::string& a = args[i];
    size_t p = a.find('/');
    if (p != std::string::npos && a.compare(p, 4, "////") == 0) a.replace(p, 4, "\\\\");
  }
  // 2. "//c" at the first slash becomes "c:" (a drive).
  for (size_t i = args.size(); i-- > 1;) {
    std::string& a = args[i];
    size_t p = a.find('/');
    if (p != std::string::npos && p + 2 < a.size() && a[p + 1] == '/') {
      char drive = a[p + 2];
      // The braces make a string of two characters; parentheses would mean a repeat count and a
      // fill character.
      a.replace(p, 3, std::string{drive, ':'});
    }
  }
  // 3. Every other slash becomes a backslash.
  for (size_t i = args.size(); i-- > 1;)
    for (char& c : args[i])
      if (c == '/') c = '\\';
}

OptionReader::OptionReader(std::vector<std::string>& args, const char* optionString, FILE* err)
    : args_(args), options_(optionString), err_(err) {}

int OptionReader::next(std::string& value) {
  if (!normalised_) {
    normaliseArguments(args_);
    normalised_ = true;
  }
  value.clear();
  if (index_ >= int(args_.size())) return -1;
  const std::string& a = args_[size_t(index_)];
  // A lone "-" is an argument, like "--" ends the options (and stays).
  if (a.size() < 2 || a[0] != '-' || a[1] == '-') return -1;
  ++index_;
  char letter = a[1];
  // A colon in the option string only marks the letter before it as taking a value, so "-:" must
  // not match it.
  const char* spec = letter == ':' ? nullptr : std::strchr(options_, letter);
  if (!spec) {
    std::fprintf(err_, "Error: Unknown option '%c'\n", letter);
    return '?';
  }
  std::string inlineValue;
  bool hasInline = false;
  if (a.size() > 2) {
    // Letters cannot be bundled: "-eh" is refused, while "-f:sets" gives the value "sets".
    if (a[2] != ':') {
      std::fprintf(err_, "Error: Unknown option '%s'\n", a.c_str());
      return '?';
    }
    inlineValue = a.substr(3);
    hasInline = true;
  }
  if (spec[1] == ':') {
    if (hasInline) {
      value = inlineValue;
    } else if (index_ < int(args_.size())) {
      // The next argument is taken whatever it looks like, so "-o -e" gives -o the value "-e".
      value = args_[size_t(index_++)];
    } else {
      std::fprintf(err_, "Error: Option '%c' needs a value\n", letter);
      return '?';
    }
    if (value.size() > kMaxOptionValue) {
      std::fprintf(err_, "Error: Value of option '%c' is longer than %zu characters\n", letter,
                   kMaxOptionValue);
      return '?';
    }
  }
  return letter;
}

// Gives 0 to go on, 1 after a usage text and -1 when the set file cannot be opened. Unless it
// gives 0, the settings are only partly filled.
int readOptions(std::vector<std::string>& args, SplitSettings& s, FILE* out, FILE* err) {
  s = SplitSettings();
  OptionReader reader(args, "?hef:o:l:d:r:", err);
  std::string value;
  for (int c; (c = reader.next(value)) != -1;) {
    switch (c) {
      // The reader also gives '?' for a malformed option, so its error line is followed by the
      // long usage.
      case '?':
      case 'h':
        printLongUsage(out);
        return 1;
      case 'd':
        s.debugLevel = std::atoi(value.c_str());
        break;
      case 'e':
        s.english = true;
        break;
      case 'f': {
        const std::string path = platform::hostPath(value);
        platform::Handle h = platform::openFile(path, platform::kReadOnly);
        if (h == platform::kNoHandle) {
          std::string why = platform::errorText(platform::lastError());
          std::fprintf(out, "Can't open \"bases set\" file %s. %s.", path.c_str(), why.c_str());
          return -1;
        }
        s.setFile = path;
        // Kept in case the description is not given as an argument; read
        // one byte past the limit so that an overlong file is noticed.
        s.setFileText.resize(kMaxDescriptionLength + 1);
        int64_t n = platform::readFile(h, s.setFileText.data(), s.setFileText.size());
        // Cuts the buffer to the bytes read; a count of zero or below leaves it empty.
        s.setFileText.resize(n > 0 ? size_t(n) : 0);
        platform::closeFile(h);
        break;
      }
      case 'l':
        s.logFile = value;
        break;
      case 'r':
        s.resultFile = value.empty() ? value : platform::hostPath(value);
        break;
      case 'o':
        s.outputDir = value.empty() ? value : platform::hostPath(value);
        // An empty value must stay empty, since adding the slash would turn it into the root
        // directory.
        if (!s.outputDir.empty() && s.outputDir.back() != '/') s.outputDir += '/';
        break;
      default:
        std::fprintf(out, "Unkhown option: -%c\n", c);
        printShortUsage(out);
        return 1;
    }
  }
  s.nextArg = reader.index();
  if (s.nextArg >= int(args.size())) {
    std::fputs("No source base name given.\n", out);
    printShortUsage(out);
    return 1;
  }
  s.sourceName = platform::hostPath(args[size_t(s.nextArg)]);
  // The path is converted here, not at -l, so that the default goes through the same step.
  s.logFile = platform::hostPath(s.logFile.empty() ? std::string("nul") : s.logFile);
  return 0;
}

}  // namespace veltra::splitter
