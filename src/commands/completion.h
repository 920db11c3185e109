// Shell completion scripts for the command tree. They are static: completing never runs
// the program (which would read the configuration and contact servers).
#pragma once

#include <string>
#include <vector>

#include "commands/command.h"

namespace vesko::commands {

// A bash script defining the function _vesko and registering it for root.name
// (`complete -o default -F _vesko vesko`): subcommand names and root flags at the root,
// the shells after "completion", command names after "help", -h/--help in subcommands;
// file names where nothing else applies.
std::string BashCompletion(const CommandDef& root);
// A zsh script (#compdef) with the same choices, described by their short texts.
std::string ZshCompletion(const CommandDef& root);
// fish functions and `complete` lines with the same choices; at the root the file names are
// offered with the command names, as zsh offers them.
std::string FishCompletion(const CommandDef& root);

// Whether args (the words after the program name) run the completion command or one of its
// shells, as the parser routes them. Their output is code a shell runs, so nothing else
// may write to standard output before it.
bool RunsCompletion(const std::vector<std::string>& args);

}  // namespace vesko::commands
