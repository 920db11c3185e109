#include "app/run.h"

#include <unistd.h>

#include <memory>

#include "base/clock.h"
#include "base/stdio.h"
#include "commands/completion.h"
#include "commands/root.h"
#include "config/configuration.h"
#include "desktop/desktop.h"
#include "http/curl_transport.h"
#include "http/fallback.h"
#include "style/safe.h"
#include "style/style.h"
#include "term/linereader.h"
#include "update/update.h"

namespace vesko::app {

Status Run(env::Env& env, const std::vector<std::string>& args) {
  if (auto loaded = env.config.LoadWithFile(env.client, env.paths); !loaded) {
    // A server's status line or a parser's excerpt can be in it: one line, nothing that drives
    // the terminal.
    Say(env.err,
        "Error: " + style::SafeText(loaded.error().text(), style::LineFeeds::kEscape) + "\n");
    return loaded;
  }
  // A completion script is code for a shell: no offer or question may go into it.
  // A replaced executable must not run the command: the new one takes over at the next start.
  if (!commands::RunsCompletion(args) &&
      update::CheckUpdate(env) == update::UpdateOutcome::kUpdated) {
    return {};
  }
  return commands::Execute(env, args);
}

Status Run(const env::BuildSettings& build, const std::vector<std::string>& args) {
  term::LineReader in(std::make_unique<StdinReader>(), STDIN_FILENO);
  StdoutWriter out;
  // Standard output is flushed before each line on standard error, bars included, so the
  // two streams keep their order.
  StderrWriter err;
  SystemClock clock;
  desktop::SystemDesktop desktop;
  // Every service call shares one client and its sticky HTTP/3-to-TCP switch; nothing uses it
  // once Run returns, since the explorer and the upload join their threads first.
  http::Client client(std::make_shared<http::FallbackTransport>(
      std::make_shared<http::CurlTransport>(http::CurlOptions(http::Protocol::kHttp3Only)),
      std::make_shared<http::CurlTransport>(http::CurlOptions(http::Protocol::kTcp))));
  config::Configuration config = config::Configuration::BuiltIn(build.default_server_url);
  env::Env env{client,
               in,
               out,
               err,
               err,
               clock,
               desktop,
               config,
               env::Paths::FromEnvironment(),
               build,
               style::DetectProfile(STDOUT_FILENO),
               STDIN_FILENO,
               STDOUT_FILENO};
  return Run(env, args);
}

}  // namespace vesko::app
