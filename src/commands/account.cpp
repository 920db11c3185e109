#include "commands/account.h"

#include <cstdio>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "base/stdio.h"
#include "base/strings.h"
#include "config/configuration.h"
#include "config/credentials.h"
#include "service/client.h"
#include "style/safe.h"

namespace vesko::commands {
namespace {

// A URL with a control character (C0 or DEL) is not made into a request.
Status checkURL(const std::string& url) {
  if (HasASCIIControl(url)) {
    return WrapFail("failed to create request",
                    Error(fmt::format("invalid URL \"{}\": it holds a control character",
                                      style::SafeText(url))));
  }
  return {};
}

}  // namespace

std::string WhoamiText(const WhoamiUser& user) {
  // Each value is the server's and fills its one line: a line break in it cannot add lines.
  const auto field = [](const std::string& text) {
    return style::SafeText(text, style::LineFeeds::kEscape);
  };
  return fmt::format("Username: {}\nEmail:    {}\nID:       {}\n", field(user.username),
                     field(user.email), field(user.id));
}

Status RunLogout(env::Env& env) {
  // A damaged file counts as no login; its error is not shown and the file is kept.
  auto stored = config::LoadCredentials(env.paths);
  if (!stored || !stored->has_value() || (*stored)->token.empty() || (*stored)->user_id.empty()) {
    Say(env.out, "You are not logged in.\n");
    return {};
  }
  if (!config::SaveCredentials(env.paths, (*stored)->user_id, "")) {
    return Fail("you are not able to be logged out.");
  }
  Say(env.out, "\033[2mYou are now logged out.\n\033[0m");
  return {};
}

Status RunWhoami(env::Env& env) {
  // The token travels in the body, so no request names the caller.
  const service::Client service(env.client, env.config.APIBaseURL(), service::Caller::Anonymous(),
                                service::Voice::kPlain);
  auto creds = config::EnsureCredentials(service, env.paths);
  if (!creds) return WrapFail("failed to load credentials", creds.error());
  if (creds->token.empty()) return Fail("you are not logged in");

  VESKO_ASSIGN_OR_RETURN(service::WhoamiResponse decoded,
                         service::Whoami(service, creds->token, service::WhoamiFields::kUser,
                                         checkURL, "failed to decode response"));
  Say(env.out, WhoamiText(decoded.user));
  return {};
}

}  // namespace vesko::commands
