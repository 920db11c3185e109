// `vesko explore`: the command's entry into the group explorer.
#pragma once

#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/cli/commands/command.h"

namespace vesko::commands {

// Arguments are ignored.
Status RunExplore(const Command& cmd, const std::vector<std::string>& args);

}  // namespace vesko::commands
