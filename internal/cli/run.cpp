#include "internal/cli/run.h"

#include "internal/base/clock.h"
#include "internal/base/stdio.h"
#include "internal/cli/commands/completion.h"
#include "internal/cli/commands/login.h"
#include "internal/cli/commands/root.h"
#include "internal/cli/config/configuration.h"
#include "internal/cli/config/update.h"
#include "internal/platform/clipboard/clipboard.h"
#include "internal/platform/http/curl_transport.h"
#include "internal/platform/http/fallback.h"
#include "internal/platform/style/safe.h"
#include "internal/platform/term/linereader.h"

namespace vesko::cli {
namespace {

class SystemDesktop final : public Desktop {
 public:
  Status CopyToSelection(std::string_view text) override { return clipboard::CopyToSelection(text); }
  void OpenBrowser(const std::string& url) override { commands::openBrowser(url); }
};

}  // namespace

std::string_view CLIVersion() { return VESKO_VERSION; }

Status Run(Env& env, const std::vector<std::string>& args) {
  if (auto loaded = config::Current().LoadWithFile(env.client, env.paths); !loaded) {
    // A server's status line or a parser's excerpt can be in it: one line, nothing that drives
    // the terminal.
    Say(env.err, "Error: " + style::SafeText(loaded.error().text(), style::LineFeeds::kEscape) + "\n");
    return loaded;
  }
  // A completion script is code for a shell: no offer or question may go into it.
  // A replaced executable must not run the command: the new one takes over at the next start.
  if (!commands::RunsCompletion(args) &&
      config::CheckUpdate(env, CLIVersion()) == config::UpdateOutcome::kUpdated) {
    return {};
  }
  return commands::Execute(env, args);
}

Status Run(const std::vector<std::string>& args) {
  StdoutWriter out;
  StderrWriter err;
  SystemClock clock;
  SystemDesktop desktop;
  // Never destroyed: requests may still be running on other threads when the process ends,
  // and the connection pools live as long as the process anyway.
  static http::Client* client = new http::Client(std::make_shared<http::FallbackTransport>(
      std::make_shared<http::CurlTransport>(http::CurlOptions(http::Protocol::kHttp3Only)),
      std::make_shared<http::CurlTransport>(http::CurlOptions(http::Protocol::kTcp))));
  Env env{*client, term::Stdin(), out, err, clock, desktop, Paths::FromEnvironment()};
  return Run(env, args);
}

}  // namespace vesko::cli
