// The program's start-up sequence.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/cli/env/env.h"

namespace vesko::cli {

// The release version text stamped in at build time, "v0.2.10".
std::string_view CLIVersion();

// Loads the configuration file into the process-wide configuration (creating it on the
// first run), then runs the command line args (the words after the program name). A
// configuration error is printed on standard error as "Error: " and its text and returned
// without running any command; a command's error has already been printed when it is
// returned.
Status Run(Env& env, const std::vector<std::string>& args);

// Run with the process's own world: the shared HTTP client, standard input, output and
// error, the system clock and the paths of the environment.
Status Run(const std::vector<std::string>& args);

}  // namespace vesko::cli
