// `vesko logout` and `vesko whoami`.
#pragma once

#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/cli/env/env.h"

namespace vesko::commands {

// Body of POST /whoami: the token travels here, not in a header.
struct whoamiRequest {
  std::string Token;  // "token"
};

struct whoamiUser {
  std::string ID;         // "id"
  std::string Username;   // "username"
  std::string Email;      // "email"
  std::string CreatedAt;  // "created_at": decoded, not shown
};

// Answer of POST /whoami; further members of "user" (the explorer's groups) are ignored.
struct whoamiResponse {
  whoamiUser User;  // "user"
};

// Blanks the stored token and keeps the user id; the server is not
// told. Without a usable login (no file, a damaged file, an empty token or user id) it
// prints "You are not logged in." and leaves the file alone. Error: "you are not able to
// be logged out." when the file cannot be rewritten.
Status RunLogout(Env& env);

// Asks POST /whoami whom the stored token belongs to and prints
// whoamiText. Errors: "failed to load credentials: %w", "you are not logged in" (then the
// server is not asked), "failed to encode request: %w", "failed to create request: %w",
// "failed to reach the server: %w", "server returned %s", "failed to decode response: %w".
Status RunWhoami(Env& env);

// The three aligned lines whoami prints; the server's texts in a terminal-safe form.
std::string whoamiText(const whoamiUser& user);

}  // namespace vesko::commands
