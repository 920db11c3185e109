// `vesko explore`: the full-screen explorer of the logged-in user's groups.
#pragma once

#include "base/error.h"
#include "env/env.h"

namespace vesko::commands {

// Loads or creates the identity, then runs the explorer with its login token until the user
// quits. Errors: "failed to load credentials: <cause>", "you are not logged in" (no token; no
// screen is opened), "failed to run explorer: <cause>".
Status RunExplore(env::Env& env);

}  // namespace vesko::commands
