// The group explorer's entry: the terminal's size and running the explorer until it quits.
#pragma once

#include <string>
#include <utility>

#include "internal/base/error.h"
#include "internal/cli/service/client.h"

namespace vesko::explore {

// The terminal's (rows, columns) when standard input is one; else 24 by 80.
std::pair<int, int> getTermSize();

// Runs the explorer full-screen on the terminal for the user with this login token, talking
// to the service through a copy of service (whose caller is that token's bearer; its HTTP
// client must outlive the process's background work) and
// keeping temporary files in temp_dir. Leaving with "q" or "ctrl+c" is a success. Errors,
// before anything is written or sent: "failed to run explorer: standard input is not a
// terminal", the same for standard output; later "failed to run explorer: <cause>" when the
// terminal cannot be driven.
Status Run(const service::Client& service, const std::string& temp_dir, const std::string& token);

}  // namespace vesko::explore
