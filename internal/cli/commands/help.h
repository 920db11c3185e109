// The help text of a command, built from its record alone.
#pragma once

#include <string>
#include <string_view>

#include "internal/cli/commands/command.h"

namespace vesko::commands {

// The full help of cmd, whose command path is path ("vesko", "vesko login"): its long (or
// short) text, then "Usage:" with the usage lines, the sorted "Available Commands:", the
// sorted "Flags:" (help flag included) and, for a command with subcommands, the closing
// "Use ..." line. Ends with a line feed.
std::string HelpText(const CommandDef& cmd, std::string_view path);

}  // namespace vesko::commands
