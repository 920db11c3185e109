// `vesko logout` and `vesko whoami`.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "env/env.h"

namespace vesko::commands {

// Body of POST /whoami: the token travels here, not in a header.
struct WhoamiRequest {
  std::string Token;  // "token"
};

struct WhoamiUser {
  std::string ID;         // "id"
  std::string Username;   // "username"
  std::string Email;      // "email"
  std::string CreatedAt;  // "created_at": decoded, not shown
};

// Answer of POST /whoami; further members of "user" (the explorer's groups) are ignored.
struct WhoamiResponse {
  WhoamiUser User;  // "user"
};

// Blanks the stored token and keeps the user id; the server is not
// told. Without a usable login (no file, a damaged file, an empty token or user id) it
// prints "You are not logged in." and leaves the file alone. Error: "you are not able to
// be logged out." when the file cannot be rewritten.
Status RunLogout(env::Env& env);

// Asks POST /whoami whom the stored token belongs to and prints
// whoamiText. Errors: "failed to load credentials: <cause>", "you are not logged in" (then
// the server is not asked), "failed to encode request: <cause>", "failed to create request:
// <cause>", "failed to reach the server: <cause>", "server returned STATUS", "failed to
// decode response: <cause>".
Status RunWhoami(env::Env& env);

// The three aligned lines whoami prints; the server's texts in a terminal-safe form, line
// feeds escaped too, so each value stays on its line.
std::string whoamiText(const WhoamiUser& user);

}  // namespace vesko::commands
