// The group explorer's entry: the terminal's size and running the explorer until it quits.
#pragma once

#include <string>
#include <utility>

#include "internal/base/error.h"
#include "internal/platform/http/http.h"

namespace vesko::explore {

// The terminal's (rows, columns) when standard input is one; else 24 by 80.
std::pair<int, int> getTermSize();

// Runs the explorer full-screen on the terminal for the user with this login token, talking
// to the service through client (its commands are stopped and joined before this returns) and
// keeping temporary files in temp_dir. Leaving with "q" or "ctrl+c" is a success. Errors,
// before anything is written or sent: "failed to run explorer: standard input is not a
// terminal", the same for standard output; later "failed to run explorer: %w" when the
// terminal cannot be driven.
Status Run(http::Client& client, const std::string& temp_dir, const std::string& token);

}  // namespace vesko::explore
