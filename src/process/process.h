// Running helper programs (clipboard tools, the browser opener) without a shell: the
// program is looked up on PATH and gets its arguments as they are, so no text we pass can
// become a shell command.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/fd.h"

namespace vesko::process {

// The path of an executable regular file named name. A name with a "/" is checked as it
// stands; otherwise each element of PATH in turn (an empty element means the current
// directory). Errors:
//   cannot run "NAME": no executable file of that name in PATH
//   cannot run "NAME": stat NAME: no such file or directory   (name with a "/")
//   cannot run "NAME": permission denied                      (name with a "/")
//   cannot run "NAME": found only relative to the current directory
//                                    (through "." or a relative element of PATH)
Result<std::string> FindOnPath(std::string_view name);

// One run of a program in explicit steps: optionally a pipe for its input, start, feed,
// close, wait. Its standard output and error go to /dev/null (a tool that
// leaves a helper running must not hold our output open), and without an input pipe its
// input is /dev/null too. A started program not yet awaited is awaited when the object
// goes (its input closed first), so no zombie is left. Not safe for concurrent use.
class Command {
 public:
  explicit Command(std::vector<std::string> argv) : argv_(std::move(argv)) {}
  Command(Command&& other) noexcept;
  Command& operator=(Command&&) = delete;
  Command(const Command&) = delete;
  ~Command();

  // Makes the pipe the program will read its input from. Errors: "pipe: reason";
  // "input pipe already open"; "input pipe opened after the program started".
  Status OpenInputPipe();
  // Looks argv[0] up with FindOnPath and starts it with argv as its arguments. Errors: the
  // lookup's error; "cannot start PATH: reason" when the program cannot be started;
  // "no program to run" for an empty argv; "program already started" on a second call.
  Status Start();
  // Writes all of text to the program's input. A program that has stopped reading gives
  // "write to pipe: broken pipe" (no SIGPIPE reaches the process); without an open pipe:
  // "write to pipe: pipe already closed".
  Status WriteInput(std::string_view text);
  // Closes the program's input: "close pipe: reason"; without an open pipe:
  // "close pipe: pipe already closed".
  Status CloseInput();
  // Closes the input if still open and waits for the program. A non-zero exit gives
  // "exit status N"; death by a signal "signal: NAME" (for example "signal: killed");
  // "program not started" before Start, "program already waited for" after a Wait.
  Status Wait();

 private:
  std::vector<std::string> argv_;
  pid_t pid_ = -1;
  bool waited_ = false;
  Fd pipe_read_;   // the program's end, ours until it is started
  Fd pipe_write_;  // our end
};

// Starts argv, writes stdin_text to its input, closes the input and waits. Errors are those
// of Command, unchanged.
Status Run(const std::vector<std::string>& argv, std::string_view stdin_text);

// Starts argv in a session of its own with standard input, output and error on /dev/null,
// and does not wait for it; a background thread reaps it when it ends, so no zombie stays.
// Errors: those of Command::Start (lookup, start, "no program to run").
Status StartDetached(const std::vector<std::string>& argv);

}  // namespace vesko::process
