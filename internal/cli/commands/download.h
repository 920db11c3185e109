// The download flow: what `vesko` without paths runs.
#pragma once

#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/cli/commands/command.h"

namespace vesko::commands {

// Asks for a share code on standard input, shows the share and downloads it into the
// current directory. Both parameters are ignored. No error on success or when the user
// declines; otherwise an error whose text is shown after "Error: ".
Status RunDownload(const Command& cmd, const std::vector<std::string>& args);

}  // namespace vesko::commands
