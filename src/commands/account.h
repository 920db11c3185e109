// `vesko logout` and `vesko whoami`.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "env/env.h"
#include "service/account_api.h"

namespace vesko::commands {

using WhoamiUser = service::WhoamiUser;

// Blanks the stored token and keeps the user id; the server is not
// told. Without a usable login (no file, a damaged file, an empty token or user id) it
// prints "You are not logged in." and leaves the file alone. Error: "you are not able to
// be logged out." when the file cannot be rewritten.
Status RunLogout(env::Env& env);

// Asks service::Whoami whom the stored token belongs to and prints
// WhoamiText. Errors: "failed to load credentials: <cause>", "you are not logged in" (then
// the server is not asked), "failed to create request: <cause>", "failed to reach the server:
// <cause>", "server returned STATUS", "failed to decode response: <cause>".
Status RunWhoami(env::Env& env);

// The three aligned lines whoami prints; the server's texts in a terminal-safe form, line
// feeds escaped too, so each value stays on its line.
std::string WhoamiText(const WhoamiUser& user);

}  // namespace vesko::commands
