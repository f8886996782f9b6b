// Terminal facilities for the console screen: the size of the terminal that
// standard output shows, and reading single keys from standard input without
// line buffering and without echo.
#pragma once

#include <memory>
#include <optional>

namespace veltra::platform {

struct TerminalSize {
  int rows = 0;
  int columns = 0;
};

// The size of the terminal on standard output; nullopt when it is not a
// terminal or does not tell.
std::optional<TerminalSize> terminalSize();

// While alive, standard input (a terminal) delivers each key as it is typed
// and does not echo it; the previous mode is restored on destruction. Signal
// keys (Ctrl-C) keep working. When standard input is not a terminal the mode
// is left alone and readByte() simply reads the next byte.
class RawInput {
 public:
  RawInput();
  ~RawInput();
  RawInput(const RawInput&) = delete;
  RawInput& operator=(const RawInput&) = delete;

  // The next byte from standard input, or -1 at end of input or on error.
  int readByte();

 private:
  struct Saved;
  std::unique_ptr<Saved> saved_;  // null when the mode was not changed
};

}  // namespace veltra::platform
