// The command tree: the root command `vesko` with its flags, its subcommands, the help and
// completion commands, parsing of the command line and the root command's dispatch.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "commands/command.h"
#include "commands/upload.h"

namespace vesko::commands {

// The whole tree, built once. The displayed defaults of --exp and --mdc are the built-in
// configuration's, whatever the configuration file says.
const CommandDef& RootCommand();

// A parsed command line.
struct Invocation {
  std::vector<const CommandDef*> chain;  // the root first, the command to run last
  Command command;                       // its name, path and flag values
  std::vector<std::string> args;         // its positional arguments
  bool help = false;                     // -h/--help given: show help instead of running
};

// Finds the command the way the words name it (the first word that is neither a flag nor
// a flag's value, level by level; "--" ends the search) and parses that command's flags,
// which may stand before or after positional arguments; "--" ends the flags. Errors:
// "unknown flag: --nope", "flag needs an argument: --exp", or the parser's own text.
Result<Invocation> ParseCommandLine(const std::vector<std::string>& args);

// Parses args (the words after the program name) and runs one command. Help goes to
// env.out. A parse error or the command's error is printed on env.err as "Error: " and
// its text, one line, and returned.
Status Execute(env::Env& env, const std::vector<std::string>& args);

// What the root command does with its positional arguments and flags.
struct RootAction {
  enum class Kind { kDownload, kShowHelp, kUpload } kind = Kind::kDownload;
  // For kUpload: the paths and the flag texts the user gave (empty when not given).
  UploadOptions upload;
};
RootAction DecideRootAction(const Command& cmd, const std::vector<std::string>& args);

// The root command's run function: download without positional arguments; the root help
// when the first argument names a subcommand (reached only as in `vesko -- login`);
// otherwise the upload of the arguments.
Status RunCLI(env::Env& env, const Command& cmd, const std::vector<std::string>& args);

}  // namespace vesko::commands
