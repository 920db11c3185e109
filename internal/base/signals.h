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

}  // namespace vesko
