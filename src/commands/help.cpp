#include "commands/help.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

namespace vesko::commands {
namespace {

// Command names in a list are padded to the longest name, and to at least this width.
constexpr size_t kMinNamePadding = 11;

// "  -x, --exp string" padded so that every help text starts in the same column, three
// blanks after the longest flag.
std::string flagLines(const std::vector<FlagDef>& flags) {
  std::vector<std::string> heads;
  size_t width = 0;
  for (const auto& f : flags) {
    std::string head = f.short_name != 0 ? fmt::format("  -{}, --{}", f.short_name, f.long_name)
                                         : fmt::format("      --{}", f.long_name);
    if (f.type == FlagType::kText) head += " string";
    width = std::max(width, head.size());
    heads.push_back(std::move(head));
  }
  std::string out;
  for (size_t i = 0; i < flags.size(); ++i) {
    std::string usage = flags[i].help;
    if (!flags[i].default_text.empty())
      usage += fmt::format(" (default \"{}\")", flags[i].default_text);
    out += fmt::format("{:<{}}   {}\n", heads[i], width, usage);
  }
  return out;
}

}  // namespace

const CommandDef* FindSub(const CommandDef& cmd, std::string_view name) {
  for (const auto& s : cmd.subcommands) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

std::vector<const CommandDef*> SortedSubcommands(const CommandDef& cmd) {
  std::vector<const CommandDef*> subs;
  for (const auto& s : cmd.subcommands) subs.push_back(&s);
  std::sort(subs.begin(), subs.end(),
            [](const CommandDef* a, const CommandDef* b) { return a->name < b->name; });
  return subs;
}

std::vector<FlagDef> FlagsWithHelp(const CommandDef& cmd) {
  std::vector<FlagDef> flags = cmd.flags;
  flags.push_back({"help", 'h', FlagType::kSwitch, "", "help for " + cmd.name});
  std::sort(flags.begin(), flags.end(),
            [](const FlagDef& a, const FlagDef& b) { return a.long_name < b.long_name; });
  return flags;
}

std::string HelpText(const CommandDef& cmd, std::string_view path) {
  std::string out;
  const std::string& heading = cmd.long_text.empty() ? cmd.short_text : cmd.long_text;
  if (!heading.empty()) out += heading + "\n\n";

  out += "Usage:\n";
  if (cmd.run != nullptr) {
    std::string use(path);
    if (!cmd.usage_args.empty()) use += " " + cmd.usage_args;
    out += fmt::format("  {} [flags]\n", use);
  }
  if (!cmd.subcommands.empty()) out += fmt::format("  {} [command]\n", path);

  if (!cmd.subcommands.empty()) {
    const std::vector<const CommandDef*> subs = SortedSubcommands(cmd);
    size_t pad = kMinNamePadding;
    for (const CommandDef* s : subs) pad = std::max(pad, s->name.size());
    out += "\nAvailable Commands:\n";
    for (const CommandDef* s : subs)
      out += fmt::format("  {:<{}} {}\n", s->name, pad, s->short_text);
  }

  out += "\nFlags:\n" + flagLines(FlagsWithHelp(cmd));

  if (!cmd.subcommands.empty()) {
    out += fmt::format("\nUse \"{} [command] --help\" for more information about a command.\n",
                       path);
  }
  return out;
}

}  // namespace vesko::commands
