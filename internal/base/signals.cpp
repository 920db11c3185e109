/*
 * Hands a signal on to the action that was in force before.
 */
#include "internal/base/signals.h"

namespace vesko {

void PassSignalOn(int sig, siginfo_t* info, void* context, const struct sigaction& previous) {
  // The flag tells which of the two handler members is valid, so it is tested before sa_handler is
  // read.
  if (previous.sa_flags & SA_SIGINFO) {
    previous.sa_sigaction(sig, info, context);
  } else if (previous.sa_handler == SIG_DFL) {
    ::sigaction(sig, &previous, nullptr);
    ::raise(sig);
  } else if (previous.sa_handler != SIG_IGN) {
    previous.sa_handler(sig);
  }
}

}  // namespace vesko
