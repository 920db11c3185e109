// The help text of a command, built from its record alone, and the views of a command
// record that help, completion and argument parsing share.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "commands/command.h"

namespace vesko::commands {

// The subcommand of cmd called name, or nullptr when there is none.
const CommandDef* FindSub(const CommandDef& cmd, std::string_view name);

// cmd's subcommands sorted by name, the order help and completion list them in.
std::vector<const CommandDef*> SortedSubcommands(const CommandDef& cmd);

// cmd's own flags plus -h/--help ("help for NAME"), sorted by long name.
std::vector<FlagDef> FlagsWithHelp(const CommandDef& cmd);

// The full help of cmd, whose command path is path ("vesko", "vesko login"): its long (or
// short) text, then "Usage:" with the usage lines, the sorted "Available Commands:", the
// sorted "Flags:" (help flag included) and, for a command with subcommands, the closing
// "Use ..." line. Ends with a line feed.
std::string HelpText(const CommandDef& cmd, std::string_view path);

}  // namespace vesko::commands
