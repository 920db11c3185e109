/*
 * Puts the configuration questions to the user one after another, changes the given record from
 * the answers, then saves it and prints the confirmation. Each setting takes a yes/no question
 * first and asks for a value only after a yes. The first failed write or save ends the command at
 * once, so answers already applied stay in the record but may not reach the file.
 */
#include "commands/configure.h"

#include <charconv>
#include <cstdio>
#include <optional>

#include <fmt/format.h>

namespace vesko::commands {
namespace {

Status ask(Writer& out, std::string_view question) {
  VESKO_RETURN_IF_ERROR(out.Write(AsBytes(question)));
  return {};
}

// A download count typed by the user: a 32-bit integer above 0, else nothing.
std::optional<int32_t> parseCount(std::string_view word) {
  // std::from_chars accepts no plus sign, so one is dropped here: "+5" gives 5, while "++5" still
  // fails.
  if (word.starts_with('+')) word.remove_prefix(1);
  int32_t n = 0;
  auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), n);
  // The whole word must be the number: for "3x" parsing stops at the x, so end falls short, and
  // 2147483648 sets ec as out of range.
  if (ec != std::errc() || end != word.data() + word.size() || n <= 0) return std::nullopt;
  return n;
}

}  // namespace

Status AskConfigurationChanges(config::Configuration& config, std::string_view default_server,
                               term::LineReader& in, Writer& out) {
  VESKO_RETURN_IF_ERROR(ask(out, "Change the default Vesko server? [y/N]: "));
  if (term::ReadYes(in)) {
    VESKO_RETURN_IF_ERROR(
        ask(out, fmt::format("Enter the remote Vesko server URL (e.g. {}): ", default_server)));
    // At the end of input there is no word: keep the server rather than store an empty one.
    if (auto word = in.ReadWord()) config.server_url = config::NormalizeServerURL(*word);
  }

  VESKO_RETURN_IF_ERROR(ask(out, "Change the default expiration time? [y/N]: "));
  if (term::ReadYes(in)) {
    VESKO_RETURN_IF_ERROR(ask(out, "Enter the default expiration time: "));
    if (auto word = in.ReadWord()) config.default_expiration = *word;
  }

  VESKO_RETURN_IF_ERROR(ask(out, "Change the default download count? [y/N]: "));
  if (term::ReadYes(in)) {
    VESKO_RETURN_IF_ERROR(ask(out, "Enter the default download count: "));
    if (auto word = in.ReadWord()) {
      if (auto n = parseCount(*word)) config.default_download_count = *n;
    }
  }
  return {};
}

Status RunConfigure(env::Env& env) {
  config::Configuration& config = env.config;
  VESKO_RETURN_IF_ERROR(
      AskConfigurationChanges(config, env.build.default_server_url, env.in, env.out));
  VESKO_RETURN_IF_ERROR(config.SaveConfigurationFile(env.paths));
  VESKO_RETURN_IF_ERROR(ask(env.out, "\033[32mConfiguration updated\n\033[0m"));
  return {};
}

}  // namespace vesko::commands
