// vesko-completions: prints the completion script `vesko completion SHELL` prints, for the
// build to install. It reads no configuration and touches no network, unlike the program,
// which loads (or first creates, by asking the server) ~/.vesko/config.json before any
// command runs.
#include <cstdio>
#include <string>
#include <string_view>

#include "commands/completion.h"
#include "commands/root.h"

int main(int argc, char** argv) {
  using namespace vesko::commands;
  const std::string_view shell = argc == 2 ? argv[1] : "";
  std::string script;
  if (shell == "bash") script = BashCompletion(RootCommand());
  else if (shell == "zsh") script = ZshCompletion(RootCommand());
  else if (shell == "fish") script = FishCompletion(RootCommand());
  else {
    std::fputs("usage: vesko-completions bash|zsh|fish\n", stderr);
    return 2;
  }
  if (std::fwrite(script.data(), 1, script.size(), stdout) != script.size() ||
      std::fflush(stdout) != 0) {
    std::fputs("vesko-completions: cannot write the script\n", stderr);
    return 1;
  }
  return 0;
}
