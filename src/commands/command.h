// The command records of the command tree: what each command is called, its short text, its
// flags and its run function, and what a run function receives.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "env/env.h"

namespace vesko::commands {

enum class FlagType {
  kText,    // takes a value: --exp 2h, --exp=2h, -x 2h, -x2h
  kSwitch,  // on when given: --encrypt, -e
};

struct FlagDef {
  std::string long_name;  // without dashes: "exp"
  char short_name = 0;    // 'x'; 0 for none
  FlagType type = FlagType::kText;
  std::string default_text;  // shown in help when not empty
  std::string help;
};

// A flag's value after parsing: the default unless the user gave the flag.
struct FlagValue {
  std::string text;
  bool changed = false;
};

// The command that runs, as its run function sees it.
struct Command {
  std::string name;                                     // "login"; "vesko" for the root
  std::string path;                                     // "vesko login"
  std::map<std::string, FlagValue, std::less<>> flags;  // by long name

  // The text of a flag (its default when not given); std::nullopt for an unknown flag.
  std::optional<std::string> FlagText(std::string_view flag) const;
  // Whether the user gave the flag.
  bool FlagChanged(std::string_view flag) const;
  // A switch's value; false when the flag is unknown or its text is not a truth value.
  bool FlagOn(std::string_view flag) const;
};

// A command's run function: what it talks to, the command as parsed and its positional
// arguments; an error or none.
using RunFunc = Status (*)(env::Env& env, const Command& cmd, const std::vector<std::string>& args);

struct CommandDef {
  std::string name;
  std::string short_text;               // in the parent's command list
  std::string long_text;                // heading of its own help; short_text when empty
  std::string usage_args;               // after the path in the usage line: "[command]" for help
  std::vector<FlagDef> flags;           // own flags; -h/--help is added to every command
  RunFunc run = nullptr;                // none: the command only groups subcommands
  std::vector<CommandDef> subcommands;  // in the order attached
};

}  // namespace vesko::commands
