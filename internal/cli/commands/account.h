// `vesko logout` and `vesko whoami`.
#pragma once

#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/cli/commands/command.h"

namespace vesko::commands {

// Arguments are ignored.
Status RunLogout(const Command& cmd, const std::vector<std::string>& args);
Status RunWhoami(const Command& cmd, const std::vector<std::string>& args);

}  // namespace vesko::commands
