/*
 * Passes a signal on to an earlier handler, and blocks signals in one thread for the life of an
 * object.
 */
#include "base/signals.h"

#include <pthread.h>

namespace vesko {

void PassSignalOn(int sig, siginfo_t* info, void* context, const struct sigaction& previous) {
  // SA_SIGINFO tells which of the two handler members is set, so it is tested before either is
  // used.
  if (previous.sa_flags & SA_SIGINFO) {
    previous.sa_sigaction(sig, info, context);
  } else if (previous.sa_handler == SIG_DFL) {
    ::sigaction(sig, &previous, nullptr);
    ::raise(sig);
  } else if (previous.sa_handler != SIG_IGN) {
    previous.sa_handler(sig);
  }
}

SignalsBlocked::SignalsBlocked() {
  sigset_t all;
  sigfillset(&all);
  // old_ keeps the caller's mask, so nested objects unwind to the right one.
  pthread_sigmask(SIG_SETMASK, &all, &old_);
}

SignalsBlocked::~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

}  // namespace vesko
