// A small full-screen terminal program on the model-update-view pattern. The program holds
// one model; every key, terminal resize and background result arrives as a message that the
// model's update turns into changes and, optionally, a command: a function run on a worker
// thread whose one returned message is handed to update later. After the messages at hand
// are handled, the view is drawn again and only the lines that changed are written.
//
// The terminal is put in raw mode and switched to the alternate screen with the cursor
// hidden, and always given back: on a normal end, on an error, when SIGINT, SIGTERM, SIGHUP
// or SIGQUIT arrive (the signal then goes on as before), and on a crash (SIGSEGV, SIGBUS,
// SIGFPE, SIGILL, SIGABRT are re-raised after the restore). SIGTSTP gives it back too and
// then stops the process; once continued, the program takes the terminal again and draws
// the whole screen.
//
// Commands run with a stop token (base/cancel.h) that the end of the program trips; the
// program then waits for them, so their work unwinds (the HTTP transport ends its
// transfers) and what they made is cleaned up before Run returns.
#pragma once

#include <unistd.h>

#include <any>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "internal/base/error.h"
#include "internal/platform/tui/keys.h"

namespace vesko::tui {

// A message: a KeyMsg, a WindowSizeMsg, a QuitMsg, or whatever a command returned.
using Msg = std::any;

struct KeyMsg {
  std::string key;  // the key's name (keys.h)
};

// The terminal's size in character cells; sent at the start and after every resize.
struct WindowSizeMsg {
  int width = 0;
  int height = 0;
};

// Ends the program when a command returns it.
struct QuitMsg {};

// What update asks for next: nothing, a background function, or the end of the program.
class Cmd {
 public:
  Cmd() = default;
  // fn runs on its own worker thread; it must not touch the model. Its result goes to update.
  // Once the program ends, StopRequested() is true on that thread and fn should return soon.
  explicit Cmd(std::function<Msg()> fn) : fn_(std::move(fn)) {}
  // Ends the program after the current message; running commands are asked to stop and
  // waited for (after the terminal is given back).
  static Cmd Quit();

  bool IsNone() const { return !fn_ && !quit_; }
  bool IsQuit() const { return quit_; }
  // Runs the function (tests call it to see the message a command makes); a quit command
  // gives QuitMsg, none gives an empty message.
  Msg Run() const;

 private:
  std::function<Msg()> fn_;
  bool quit_ = false;
};

// The model operations the loop calls, all on the loop's thread.
struct Program {
  std::function<Cmd()> init;
  std::function<Cmd(const Msg&)> update;
  std::function<std::string()> view;
};

// Adapts a model value with `Cmd Init() const`, `std::pair<M, Cmd> Update(const Msg&) const`
// and `std::string View() const`: each update's model replaces the held one.
template <class M>
Program ProgramOf(M model) {
  auto held = std::make_shared<M>(std::move(model));
  return Program{
      [held] { return held->Init(); },
      [held](const Msg& msg) {
        auto [next, cmd] = held->Update(msg);
        *held = std::move(next);
        return cmd;
      },
      [held] { return held->View(); },
  };
}

struct Options {
  int in_fd = STDIN_FILENO;    // keys are read from here; raw mode when it is a terminal
  int out_fd = STDOUT_FILENO;  // the screen is written here
};

// Runs program until a quit command or QuitMsg. The size is taken from out_fd, else in_fd;
// when neither is a terminal no WindowSizeMsg is sent. Input that ends is no longer read
// (the program goes on until it quits). Errors: raw mode's ("tcgetattr: ...",
// "tcsetattr: ..."), "pipe: <reason>", "poll: <reason>", "read: <reason>", "write:
// <reason>". One program at a time per process.
Status Run(const Program& program, const Options& options = {});

// The bytes that turn a screen showing `before` into one showing `after` (one string per
// line, top first): each changed or new line is written at its row and the rest of the row
// cleared; rows no longer used are cleared. With Repaint::kFull the screen is cleared and
// every line written. Pure.
enum class Repaint { kChanged, kFull };
std::string RenderDiff(const std::vector<std::string>& before, const std::vector<std::string>& after,
                       Repaint repaint);

// The view split into lines at "\n".
std::vector<std::string> SplitLines(const std::string& view);

// Written when the program starts and when it ends (or a signal or crash ends it).
inline constexpr char kEnterScreen[] = "\x1b[?1049h\x1b[?25l\x1b[?2004h";
inline constexpr char kLeaveScreen[] = "\x1b[?2004l\x1b[?25h\x1b[?1049l";

}  // namespace vesko::tui
