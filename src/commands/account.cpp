#include "commands/account.h"

#include <cstdio>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "base/stdio.h"
#include "base/strings.h"
#include "config/configuration.h"
#include "config/credentials.h"
#include "json/codec.h"
#include "service/client.h"
#include "style/safe.h"

namespace vesko::commands {
namespace {

Result<WhoamiResponse> decodeWhoami(Reader& body) {
  VESKO_ASSIGN_OR_RETURN(nlohmann::json v, json::DecodeFirstValue(body));
  VESKO_RETURN_IF_ERROR(json::RequireObject(v));
  WhoamiResponse r;
  if (!v.is_object() || !v.contains("user") || v["user"].is_null()) return r;
  const nlohmann::json& user = v["user"];
  if (!user.is_object()) {
    return Fail(json::WrongValue("user", "an object", user));
  }
  VESKO_RETURN_IF_ERROR(json::DecodeField(user, "id", r.User.ID));
  VESKO_RETURN_IF_ERROR(json::DecodeField(user, "username", r.User.Username));
  VESKO_RETURN_IF_ERROR(json::DecodeField(user, "email", r.User.Email));
  VESKO_RETURN_IF_ERROR(json::DecodeField(user, "created_at", r.User.CreatedAt));
  return r;
}

// A URL with a control character (C0 or DEL) is not made into a request.
Status checkURL(std::string_view url) {
  if (HasASCIIControl(url)) {
    return Fail(
        fmt::format("invalid URL \"{}\": it holds a control character", style::SafeText(url)));
  }
  return {};
}

}  // namespace

std::string whoamiText(const WhoamiUser& user) {
  // Each value is the server's and fills its one line: a line break in it cannot add lines.
  const auto field = [](const std::string& text) {
    return style::SafeText(text, style::LineFeeds::kEscape);
  };
  return fmt::format("Username: {}\nEmail:    {}\nID:       {}\n", field(user.Username),
                     field(user.Email), field(user.ID));
}

Status RunLogout(env::Env& env) {
  // A damaged file counts as no login; its error is not shown and the file is kept.
  auto stored = config::LoadCredentials(env.paths);
  if (!stored || !stored->has_value() || (*stored)->Token.empty() || (*stored)->UserID.empty()) {
    Say(env.out, "You are not logged in.\n");
    return {};
  }
  if (!config::SaveCredentials(env.paths, (*stored)->UserID, "")) {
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
  if (creds->Token.empty()) return Fail("you are not logged in");

  WhoamiRequest request{creds->Token};
  nlohmann::ordered_json body;
  body["token"] = request.Token;
  std::string encoded = json::EncodeJSON(body, json::JsonLayout::kCompact);

  http::Request req = service.NewRequest("POST", "/whoami");
  if (auto ok = checkURL(req.url); !ok) return WrapFail("failed to create request", ok.error());
  req.headers.Set("Content-Type", "application/json");
  req.SetBody(std::move(encoded));

  VESKO_ASSIGN_OR_RETURN(std::unique_ptr<http::Response> resp, service.Call(std::move(req), 200));
  auto decoded = decodeWhoami(*resp->body);
  if (!decoded) return WrapFail("failed to decode response", decoded.error());
  Say(env.out, whoamiText(decoded->User));
  return {};
}

}  // namespace vesko::commands
