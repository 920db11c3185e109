// Terminal queries and modes: is a descriptor a terminal, how big is it, reading a line
// without echo, and the raw mode the explorer reads keys in.
#pragma once

#include <termios.h>

#include <functional>
#include <string>

#include "base/error.h"

namespace vesko::term {

// True when fd refers to a terminal.
bool IsTerminal(int fd);

struct Size {
  int columns = 0;
  int rows = 0;
};

// The size of the terminal on fd. Error: "get terminal size: <reason>" (for example
// "inappropriate ioctl for device" when fd is no terminal).
Result<Size> TerminalSize(int fd);

// Reads one line from the terminal on fd with echo switched off (line editing and signal
// keys stay on). A backspace byte removes the character before it, carriage returns are
// dropped, and the line feed ends the line and is not returned; the caller writes the line
// feed the user's Enter did not show. The terminal's mode is restored on return, and also
// when SIGINT, SIGTERM, SIGHUP or SIGQUIT arrive meanwhile (the signal then goes on to
// whatever handled it before). Errors: "the input ended" (kEndOfInput) when input ends before any
// character; "read: <reason>"; a failure to change the mode ("tcsetattr: <reason>").
// on_quiet, when set, runs once echo is off and before the first read: the prompt written
// there cannot be answered while the terminal still echoes. Blocks the calling thread; one
// such read or raw mode at a time per process.
Result<std::string> ReadPasswordLineFrom(int fd, const std::function<void()>& on_quiet = {});

// The password prompt's read: from the terminal without echo when standard input is one,
// otherwise the next line from read_line (the shared line reader of the prompts), whose
// result is returned unchanged.
Result<std::string> ReadPasswordLine(const std::function<Result<std::string>()>& read_line);

// Raw mode on a terminal for reading single keys: no echo, no line editing, no signal keys,
// no output processing, reads return after one byte. Leaving restores the mode the terminal
// had; so does the object going away, and SIGINT, SIGTERM, SIGHUP or SIGQUIT arriving while
// it is active (the signal then goes on to whatever handled it before). Not safe for
// concurrent use; one raw mode or password read at a time per process.
class RawMode {
 public:
  // Errors: "tcgetattr: <reason>" (fd is no terminal), "tcsetattr: <reason>".
  static Result<RawMode> Enter(int fd);
  RawMode(RawMode&& other) noexcept;
  RawMode& operator=(RawMode&&) = delete;
  RawMode(const RawMode&) = delete;
  ~RawMode();

  // Restores the saved mode; a second call does nothing. Error: "tcsetattr: <reason>".
  Status Leave();

 private:
  RawMode(int fd, const termios& saved) : fd_(fd), saved_(saved) {}
  int fd_ = -1;
  termios saved_{};
};

}  // namespace vesko::term
