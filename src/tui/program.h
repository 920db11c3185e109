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
// the whole screen. The terminal's suspend key (Ctrl+Z), which raw mode reads as a plain
// byte, does the same and never reaches update; Ctrl+C and the other signal keys arrive
// as keys ("ctrl+c").
//
// Commands run with a stop token (base/cancel.h) that the end of the program trips; the
// program then waits for them, so their work unwinds (the HTTP transport ends its
// transfers) and what they made is cleaned up before Run returns.
#pragma once

#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "tui/keys.h"

namespace vesko::tui {

// The messages the loop makes itself. A program's message type (usually a std::variant of
// these and of its commands' results) is constructible from each.
struct KeyMsg {
  std::string key;  // the key's name (keys.h)
};

// The terminal's size in character cells; sent at the start and after every resize.
struct WindowSizeMsg {
  int width = 0;
  int height = 0;
};

// What update asks for next: nothing, a background function, or the end of the program.
template <class Msg>
class Cmd {
 public:
  using Message = Msg;

  Cmd() = default;
  // fn runs on its own worker thread; it must not touch the model. Its result goes to update.
  // Once the program ends, StopRequested() is true on that thread and fn should return soon.
  explicit Cmd(std::function<Msg()> fn) : fn_(std::move(fn)) {}
  // Ends the program after the current message; running commands are asked to stop and
  // waited for (after the terminal is given back).
  static Cmd Quit() {
    Cmd c;
    c.quit_ = true;
    return c;
  }

  bool IsNone() const { return !fn_ && !quit_; }
  bool IsQuit() const { return quit_; }
  // Runs the function here (tests call it to see the message a command makes). Only for a
  // command that is neither none nor quit.
  Msg Run() const { return fn_(); }
  const std::function<Msg()>& Function() const { return fn_; }

 private:
  std::function<Msg()> fn_;
  bool quit_ = false;
};

// The model operations the loop calls, all on the loop's thread.
template <class Msg>
struct Program {
  std::function<Cmd<Msg>()> init;
  std::function<Cmd<Msg>(const Msg&)> update;
  std::function<std::string()> view;
};

// Adapts a model value with `Cmd<Msg> Init() const`, `std::pair<M, Cmd<Msg>> Update(const
// Msg&) const` and `std::string View() const`: each update's model replaces the held one.
template <class M>
auto ProgramOf(M model) {
  using Msg = typename decltype(model.Init())::Message;
  auto held = std::make_shared<M>(std::move(model));
  return Program<Msg>{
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

// The loop under Program<Msg>, which knows a message only as the work that applies it.
struct Step;
// Runs on a worker thread; what it returns runs on the loop's thread, applies the result
// to the model and says what comes next.
using Work = std::function<std::function<Step()>()>;
struct Step {
  bool quit = false;
  Work work;  // none: nothing to start
};
struct Loop {
  std::function<Step()> init;
  std::function<Step(const KeyMsg&)> key;
  std::function<Step(const WindowSizeMsg&)> resize;
  std::function<std::string()> view;
};

// Runs loop until a step quits. The size is taken from out_fd, else in_fd; when neither is
// a terminal no size is sent. Input that ends is no longer read (the loop goes on until it
// quits). Errors: raw mode's ("tcgetattr: ...", "tcsetattr: ..."), "pipe: <reason>",
// "poll: <reason>", "read: <reason>", "write: <reason>". One loop at a time per process.
// Every worker is started with all signals blocked, and is asked to stop and joined before
// this returns.
Status RunLoop(const Loop& loop, const Options& options);

// What cmd asks of the loop; the program must outlive the loop.
template <class Msg>
Step StepOf(const Program<Msg>& program, const Cmd<Msg>& cmd) {
  if (cmd.IsQuit()) return Step{.quit = true, .work = {}};
  if (cmd.IsNone()) return {};
  return Step{.work = [&program, fn = cmd.Function()]() -> std::function<Step()> {
    return [&program, msg = fn()] { return StepOf(program, program.update(msg)); };
  }};
}

// Runs program until a quit command, as RunLoop does.
template <class Msg>
Status Run(const Program<Msg>& program, const Options& options = {}) {
  return RunLoop(
      Loop{
          [&program] { return StepOf(program, program.init()); },
          [&program](const KeyMsg& key) { return StepOf(program, program.update(Msg(key))); },
          [&program](const WindowSizeMsg& size) {
            return StepOf(program, program.update(Msg(size)));
          },
          program.view,
      },
      options);
}

// The bytes that turn a screen showing `before` into one showing `after` (one string per
// line, top first): each changed or new line is written at its row and the rest of the row
// cleared; rows no longer used are cleared. With Repaint::kFull the screen is cleared and
// every line written. Pure.
enum class Repaint { kChanged, kFull };
std::string RenderDiff(const std::vector<std::string>& before,
                       const std::vector<std::string>& after, Repaint repaint);

// The view split into lines at "\n".
std::vector<std::string> SplitLines(const std::string& view);

// Written when the program starts and when it ends (or a signal or crash ends it).
inline constexpr char kEnterScreen[] = "\x1b[?1049h\x1b[?25l\x1b[?2004h";
inline constexpr char kLeaveScreen[] = "\x1b[?2004l\x1b[?25h\x1b[?1049l";

}  // namespace vesko::tui
