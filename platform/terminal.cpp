/*
 * Queries the terminal size and switches standard input to unbuffered, silent reading for the
 * lifetime of a RawInput.
 */
#include "platform/terminal.h"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace veltra::platform {

std::optional<TerminalSize> terminalSize() {
  struct winsize ws {};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0) return std::nullopt;
  // Some terminals report zero for an unknown size.
  if (ws.ws_row == 0 || ws.ws_col == 0) return std::nullopt;
  return TerminalSize{int(ws.ws_row), int(ws.ws_col)};
}

struct RawInput::Saved {
  struct termios mode;
};

RawInput::RawInput() {
  if (::isatty(STDIN_FILENO) != 1) return;
  auto saved = std::make_unique<Saved>();
  if (::tcgetattr(STDIN_FILENO, &saved->mode) != 0) return;
  struct termios raw = saved->mode;
  // ISIG is left set, which keeps the signal keys working.
  raw.c_lflag &= ~tcflag_t(ICANON | ECHO);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (::tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) return;
  // Stored only after the switch succeeded, so the destructor restores nothing that was not
  // changed.
  saved_ = std::move(saved);
}

RawInput::~RawInput() {
  if (saved_) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_->mode);
}

int RawInput::readByte() {
  unsigned char c = 0;
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n == 1) return c;
    // A signal interrupted the wait before a byte came; try again.
    if (n < 0 && errno == EINTR) continue;
    return -1;
  }
}

}  // namespace veltra::platform
