// The group explorer's entry: the terminal's size and running the explorer until it quits.
#pragma once

#include <string>
#include <utility>

#include "base/error.h"
#include "env/env.h"

namespace vesko::explorer {

// The (rows, columns) of the terminal on fd when it is one; else 24 by 80.
std::pair<int, int> GetTermSize(int fd);

// Runs the explorer full-screen for the user with this login token: keys from
// env.terminal_in, the screen on env.terminal_out in env.profile's colours, the service at
// env.config's server through env.client (the explorer's commands are stopped and joined
// before this returns), uploads with env.config's default expiration, temporary files in
// env.paths.temp and downloads extracted into env.paths.work, where the file picker also
// starts. Leaving with "q" or "ctrl+c" is a success. Errors, before anything is written or
// sent: "failed to run explorer: standard input is not a terminal", the same for standard
// output; later "failed to run explorer: <cause>" when the terminal cannot be driven.
Status Run(env::Env& env, const std::string& token);

}  // namespace vesko::explorer
