// The program's start-up sequence.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "env/env.h"

namespace vesko::app {

// Loads the configuration file into env.config (creating it on the first run), then runs the
// command line args (the words after the program name). A configuration error is printed
// on standard error as "Error: " and its text and returned without running any command; a
// command's error has already been printed when it is returned.
Status Run(env::Env& env, const std::vector<std::string>& args);

// Run with the process's own world and the settings it was built with: the shared HTTP
// client, standard input, output and error, the system clock, the paths of the environment,
// the built-in configuration until the file is read, and the colour profile of the terminal
// on standard output.
Status Run(const env::BuildSettings& build, const std::vector<std::string>& args);

}  // namespace vesko::app
