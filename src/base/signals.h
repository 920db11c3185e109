// Chaining signal handlers: ours restores what it must, then the signal goes on as if we
// had not been there.
#pragma once

#include <csignal>

namespace vesko {

// From inside a handler of ours: runs the handler that was installed before it (previous),
// or for the default action reinstalls it and raises sig again, so the signal is delivered
// with its default action when our handler returns. Ignored signals stay ignored.
// Async-signal-safe.
void PassSignalOn(int sig, siginfo_t* info, void* context, const struct sigaction& previous);

// Blocks every signal in this thread while it lives. Threads started meanwhile keep the
// full mask, so they never run a handler: an interrupt always finds the thread that was
// there before them, as it would without them.
class SignalsBlocked {
 public:
  SignalsBlocked();
  ~SignalsBlocked();
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t old_;
};

}  // namespace vesko
