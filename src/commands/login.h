// `vesko login`: device-code login in the browser. The server hands out a device code and a
// short user code; the user confirms the code on the activation page while we poll until
// the login is approved, refused or out of time. Only an approved login is stored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "env/env.h"
#include "service/account_api.h"
#include "service/client.h"

namespace vesko::commands {

using DeviceCodeResponse = service::DeviceCodeResponse;
using DeviceTokenResponse = service::DeviceTokenResponse;

// Prints the activation URL and the user code, opens the browser,
// polls (pausing with env.clock), and on approval replaces the stored credentials with the granted
// user id and token. The pause between polls is the server's interval, but never under 100 ms.
// Errors: "failed to start login: <cause>", "failed to start login: the user code from the server
// is not printable text" (a character outside printable ASCII, found before anything is shown),
// "login timed out, please run 'vesko login' again", "login failed: <cause>", "failed to save
// credentials: <cause>". The token is never shown.
Status RunLogin(env::Env& env);

// service::PollDeviceToken, then std::nullopt while pending (no token, whatever "status"
// says). Errors: service::PollDeviceToken's,
// "server returned an invalid token" / "server returned an invalid user id" for a granted
// login whose token or (non-empty) user id is not config::ValidIdentityText.
Result<std::optional<DeviceTokenResponse>> PollForLogin(const service::Client& service,
                                                        std::string_view device_code);

// "<server>/activate?code=<user code>", the user code as a query value (http::QueryEscape).
std::string ActivationURL(std::string_view normalized_server_url, std::string_view user_code);

// The instructions printed before the browser opens: the URL in cyan, the code in bold.
// Both are written in a terminal-safe form, line feeds escaped too.
std::string LoginInstructions(std::string_view url, std::string_view user_code);

}  // namespace vesko::commands
