// The identity this installation has on the service: an anonymous user id handed out on
// first need, plus a login token after a login. Kept in ~/.vesko/credentials.json (0600).
// The token is never printed; no error text of this file carries it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "env/env.h"
#include "service/client.h"

namespace vesko::config {

struct Credentials {
  std::string user_id;  // "user_id": sent as X-Vesko-User-ID; empty means no identity yet
  std::string token;    // "token": the login token; empty means not logged in
};

// Whether a user id or token from the server can be kept and sent in a header: visible
// ASCII only (no space, no control character, nothing past 0x7e). Checked where they
// arrive (identify, login), so a hostile answer never reaches the file or a request line.
bool ValidIdentityText(std::string_view text);

// $HOME/.vesko/credentials.json. Error: "$HOME is not defined".
Result<std::string> CredentialsPath(const env::Paths& paths);

// The stored credentials; std::nullopt when there is no file. Errors: "failed to resolve
// home directory: <cause>", "failed to open credentials file: <cause>", "failed to decode
// credentials file: <cause>" (an empty file included).
Result<std::optional<Credentials>> LoadCredentials(const env::Paths& paths);

// Replaces the file's content with both values. A new file gets mode 0600; an existing one
// is brought down to 0600 when group or others could read it. Errors: the home
// directory's, "failed to create config directory: <cause>", "failed to create credentials
// file: <cause>", "failed to encode credentials file: <cause>".
Status SaveCredentials(const env::Paths& paths, std::string_view user_id, std::string_view token);

// The file's text: four-space indent, user_id then token, HTML-safe escapes, final line feed.
std::string EncodeCredentialsFile(const Credentials& c);

// A new identity from service::Identify, its values checked before they are kept. Errors: "failed
// to identify on the server: <cause>", "failed to decode identify response: <cause>", "server
// returned an empty user id", "server returned an invalid user id", "server returned an invalid
// token" (either not ValidIdentityText; an empty token is none), "server returned STATUS".
Result<Credentials> IdentifyOnServer(const service::Client& service);

// Stored credentials that have a user id, else a new identity from the server, stored
// (with the token the server sent, usually none) before it is returned. Errors of
// LoadCredentials come back unchanged, so a damaged file is never replaced; a stored user
// id that is not ValidIdentityText fails, the file untouched and nothing sent, with
// "invalid user id in PATH: only visible ASCII characters are allowed"; then the errors of
// IdentifyOnServer and SaveCredentials.
Result<Credentials> EnsureCredentials(const service::Client& service, const env::Paths& paths);

}  // namespace vesko::config
