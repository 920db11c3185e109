// Asking work that runs on another thread to stop early. Whoever starts the work hands its
// thread a stop token with StopScope; the long waits below it (the HTTP transport's
// transfers) ask StopRequested() and end with an error when it says yes, so the work
// unwinds the usual way and its temporary files go with it.
#pragma once

#include <stop_token>

namespace vesko {

// For its lifetime, StopRequested() on this thread follows token. Scopes nest; the
// previous token comes back when one ends.
class StopScope {
 public:
  explicit StopScope(std::stop_token token);
  ~StopScope();
  StopScope(const StopScope&) = delete;
  StopScope& operator=(const StopScope&) = delete;

 private:
  std::stop_token previous_;
};

// Whether the token of this thread's innermost StopScope asks for a stop; false outside
// any scope. Cheap (one atomic load); safe from any thread for its own scope.
bool StopRequested();

}  // namespace vesko
