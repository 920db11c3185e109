#include "commands/root.h"

#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>

#include "base/stdio.h"
#include "commands/account.h"
#include "commands/completion.h"
#include "commands/configure.h"
#include "commands/download.h"
#include "commands/explore.h"
#include "commands/help.h"
#include "commands/login.h"
#include "config/configuration.h"
#include "style/safe.h"

namespace vesko::commands {
namespace {

bool takesValue(const CommandDef& cmd, std::string_view name, bool is_long) {
  for (const auto& f : cmd.flags) {
    bool match = is_long ? f.long_name == name : (name.size() == 1 && f.short_name == name[0]);
    if (match) return f.type == FlagType::kText;
  }
  // -h/--help takes no value; a flag the command does not know is assumed to take one, so
  // its would-be value is not mistaken for a command name.
  if (is_long ? name == "help" : name == "h") return false;
  return true;
}

// The index in args of the first word that is neither a flag nor a flag's value, before
// any "--".
std::optional<size_t> firstWord(const std::vector<std::string>& args, const CommandDef& cmd) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& s = args[i];
    if (s == "--") return std::nullopt;
    bool has_value = s.find('=') != std::string::npos;
    if (s.starts_with("--") && !has_value && takesValue(cmd, std::string_view(s).substr(2), true)) {
      ++i;
      continue;
    }
    if (s.starts_with("-") && s.size() == 2 && !has_value &&
        takesValue(cmd, std::string_view(s).substr(1), false)) {
      ++i;
      continue;
    }
    if (!s.empty() && !s.starts_with("-")) return i;
  }
  return std::nullopt;
}

std::string pathOf(const std::vector<const CommandDef*>& chain) {
  std::string path;
  for (const CommandDef* c : chain) {
    if (!path.empty()) path += ' ';
    path += c->name;
  }
  return path;
}

// The chain of commands named by words, from the root.
std::vector<const CommandDef*> findChain(std::vector<std::string>& words) {
  std::vector<const CommandDef*> chain{&RootCommand()};
  for (;;) {
    auto i = firstWord(words, *chain.back());
    if (!i) break;
    const CommandDef* sub = FindSub(*chain.back(), words[*i]);
    if (sub == nullptr) break;
    words.erase(words.begin() + static_cast<std::ptrdiff_t>(*i));
    chain.push_back(sub);
  }
  return chain;
}

Status printHelpTopic(env::Env& env, const Command&, const std::vector<std::string>& args) {
  std::vector<std::string> words = args;
  auto chain = findChain(words);
  Say(env.out, HelpText(*chain.back(), pathOf(chain)));
  return {};
}

Status printBash(env::Env& env, const Command&, const std::vector<std::string>&) {
  Say(env.out, BashCompletion(RootCommand()));
  return {};
}
Status printZsh(env::Env& env, const Command&, const std::vector<std::string>&) {
  Say(env.out, ZshCompletion(RootCommand()));
  return {};
}
Status printFish(env::Env& env, const Command&, const std::vector<std::string>&) {
  Say(env.out, FishCompletion(RootCommand()));
  return {};
}

// The subcommands that need nothing from the command line but what they talk to.
template <Status (*Run)(env::Env&)>
Status runWithEnv(env::Env& env, const Command&, const std::vector<std::string>&) {
  return Run(env);
}

CommandDef commandOf(std::string name, std::string short_text, RunFunc run,
                     std::string long_text = "") {
  CommandDef c;
  c.name = std::move(name);
  c.short_text = std::move(short_text);
  c.long_text = std::move(long_text);
  c.run = run;
  return c;
}

CommandDef buildRoot() {
  // The flags show the built-in defaults: the tree is described before any configuration
  // file is read, and RunCLI never forwards an unchanged value.
  const config::Configuration defaults;
  CommandDef root = commandOf("vesko", "", RunCLI);
  root.flags = {
      {"exp", 'x', FlagType::kText, defaults.default_expiration, "Expiration duration"},
      {"mdc", 'd', FlagType::kText, std::to_string(defaults.default_download_count),
       "Max download count"},
      {"encrypt", 'e', FlagType::kSwitch, "", "Encrypt the upload end-to-end"},
      {"password", 'p', FlagType::kText, "", "Protect the download with a password"},
      {"message", 'm', FlagType::kText, "", "Attach a personal message shown to the downloader"},
  };
  root.subcommands = {
      commandOf("configure", "Configure the Vesko CLI", runWithEnv<RunConfigure>),
      commandOf("explore", "Browse your groups and their files interactively",
                runWithEnv<RunExplore>),
      commandOf("login", "Login to the server", runWithEnv<RunLogin>),
      commandOf("logout", "Logout your account", runWithEnv<RunLogout>),
      commandOf("whoami", "Show who you are if logged in", runWithEnv<RunWhoami>),
  };

  CommandDef completion = commandOf(
      "completion", "Generate the autocompletion script for the specified shell", nullptr,
      "Generate the autocompletion script for vesko for the specified shell.\n"
      "See each sub-command's help for details on how to use the generated script.");
  completion.subcommands = {
      commandOf("bash", "Generate the autocompletion script for bash", printBash,
                "Generate the autocompletion script for the bash shell.\n\n"
                "To load completions in your current shell session:\n\n"
                "\tsource <(vesko completion bash)\n\n"
                "To load completions for every new session, execute once:\n\n"
                "\tvesko completion bash > /etc/bash_completion.d/vesko"),
      commandOf("fish", "Generate the autocompletion script for fish", printFish,
                "Generate the autocompletion script for the fish shell.\n\n"
                "To load completions in your current shell session:\n\n"
                "\tvesko completion fish | source\n\n"
                "To load completions for every new session, execute once:\n\n"
                "\tvesko completion fish > ~/.config/fish/completions/vesko.fish"),
      commandOf("zsh", "Generate the autocompletion script for zsh", printZsh,
                "Generate the autocompletion script for the zsh shell.\n\n"
                "To load completions in your current shell session:\n\n"
                "\tsource <(vesko completion zsh)\n\n"
                "To load completions for every new session, execute once:\n\n"
                "\tvesko completion zsh > \"${fpath[1]}/_vesko\""),
  };
  root.subcommands.push_back(std::move(completion));

  CommandDef help = commandOf("help", "Help about any command", printHelpTopic,
                              "Help provides help for any command in the application.\n"
                              "Simply type vesko help [path to command] for full details.");
  help.usage_args = "[command]";
  root.subcommands.push_back(std::move(help));
  return root;
}

// Parses one command's flags and positional arguments with CLI11.
Result<Invocation> parseFlags(std::vector<const CommandDef*> chain,
                              std::vector<std::string> words) {
  const CommandDef& def = *chain.back();
  CLI::App app{"", def.name};
  app.set_help_flag("-h,--help");
  app.allow_extras();

  struct Slot {
    const FlagDef* flag;
    CLI::Option* option;
    std::string text;
    bool on = false;
  };
  std::vector<std::unique_ptr<Slot>> slots;
  for (const auto& f : def.flags) {
    auto slot = std::make_unique<Slot>(Slot{&f, nullptr, f.default_text});
    std::string names = f.short_name != 0 ? fmt::format("-{},--{}", f.short_name, f.long_name)
                                          : "--" + f.long_name;
    if (f.type == FlagType::kText) {
      slot->option =
          app.add_option(names, slot->text)->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    } else {
      slot->option = app.add_flag(names, slot->on);
    }
    slots.push_back(std::move(slot));
  }
  std::vector<std::string> positional;
  app.add_option("args", positional);

  Invocation inv;
  std::reverse(words.begin(), words.end());
  try {
    app.parse(words);
  } catch (const CLI::CallForHelp&) {
    inv.help = true;
  } catch (const CLI::ArgumentMismatch& e) {
    // "--exp: 1 required TEXT missing"
    std::string what = e.what();
    return Fail("flag needs an argument: " + what.substr(0, what.find(':')));
  } catch (const CLI::Error& e) {
    return Fail(e.what());
  }
  if (!inv.help) {
    // The parser lists the "--" that ended the flags among the leftovers.
    for (const std::string& extra : app.remaining()) {
      if (extra != "--") return Fail("unknown flag: " + extra);
    }
  }

  inv.command.name = def.name;
  inv.command.path = pathOf(chain);
  for (const auto& slot : slots) {
    FlagValue v;
    v.changed = slot->option->count() > 0;
    v.text = slot->flag->type == FlagType::kText ? slot->text : (slot->on ? "true" : "false");
    inv.command.flags[slot->flag->long_name] = v;
  }
  inv.chain = std::move(chain);
  inv.args = std::move(positional);
  return inv;
}

}  // namespace

std::optional<std::string> Command::FlagText(std::string_view flag) const {
  auto it = flags.find(flag);
  if (it == flags.end()) return std::nullopt;
  return it->second.text;
}

bool Command::FlagChanged(std::string_view flag) const {
  auto it = flags.find(flag);
  return it != flags.end() && it->second.changed;
}

bool Command::FlagOn(std::string_view flag) const { return FlagText(flag) == "true"; }

const CommandDef& RootCommand() {
  static const CommandDef kRoot = buildRoot();
  return kRoot;
}

Result<Invocation> ParseCommandLine(const std::vector<std::string>& args) {
  std::vector<std::string> words = args;
  auto chain = findChain(words);
  return parseFlags(std::move(chain), std::move(words));
}

Status Execute(env::Env& env, const std::vector<std::string>& args) {
  auto inv = ParseCommandLine(args);
  Status result;
  if (!inv) {
    result = Fail(inv.error());
  } else {
    const CommandDef& def = *inv->chain.back();
    if (inv->help || def.run == nullptr) {
      Say(env.out, HelpText(def, inv->command.path));
    } else {
      result = def.run(env, inv->command, inv->args);
    }
  }
  // Errors carry server texts and local names: one line, nothing that drives the terminal.
  if (!result) {
    Say(env.err,
        "Error: " + style::SafeText(result.error().text(), style::LineFeeds::kEscape) + "\n");
  }
  return result;
}

RootAction DecideRootAction(const Command& cmd, const std::vector<std::string>& args) {
  RootAction action;
  if (args.empty()) return action;
  for (const auto& sub : RootCommand().subcommands) {
    if (args.front() == sub.name) {
      action.kind = RootAction::Kind::kShowHelp;
      return action;
    }
  }
  action.kind = RootAction::Kind::kUpload;
  UploadOptions& up = action.upload;
  up.paths = args;
  if (cmd.FlagChanged("exp")) up.expiration = cmd.FlagText("exp").value_or("");
  if (cmd.FlagChanged("mdc")) up.download_count = cmd.FlagText("mdc").value_or("");
  up.encrypt = cmd.FlagOn("encrypt") ? Encryption::kOn : Encryption::kOff;
  up.password = cmd.FlagText("password").value_or("");
  up.message = cmd.FlagText("message").value_or("");
  return action;
}

Status RunCLI(env::Env& env, const Command& cmd, const std::vector<std::string>& args) {
  RootAction action = DecideRootAction(cmd, args);
  switch (action.kind) {
    case RootAction::Kind::kDownload: return RunDownload(env);
    case RootAction::Kind::kShowHelp:
      Say(env.out, HelpText(RootCommand(), RootCommand().name));
      return {};
    case RootAction::Kind::kUpload: break;
  }
  return RunUpload(env, action.upload);
}

}  // namespace vesko::commands
