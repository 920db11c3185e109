// `vesko login`: device-code login in the browser.
#pragma once

#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/cli/commands/command.h"

namespace vesko::commands {

// Arguments are ignored.
Status RunLogin(const Command& cmd, const std::vector<std::string>& args);

}  // namespace vesko::commands
