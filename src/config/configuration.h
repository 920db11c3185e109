// The user's three settings (server, default expiration, default download count), their file
// ~/.vesko/config.json, the first-run creation from the server's suggested settings, and the
// server's upload limits.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/file.h"
#include "env/env.h"
#include "http/http.h"

namespace vesko::config {

struct Configuration {
  std::string server_url;                  // "server_url", as the user gave it
  std::string default_expiration = "15m";  // "default_expiration", a duration text
  int32_t default_download_count = 1;      // "default_download_count"

  // The built-in defaults: default_server (the build's), "15m" and 1.
  static Configuration BuiltIn(std::string_view default_server);

  // Fills this record from the configuration file under paths.home, creating the file
  // first when it does not exist (CreateConfigurationFile, through client). Keys absent
  // from the file leave fields as they are. Errors: "failed to resolve home directory: <cause>",
  // "failed to open config file: <cause>", "failed to decode config file: <cause>", or those of
  // CreateConfigurationFile.
  Status LoadWithFile(http::Client& client, const env::Paths& paths);

  // First run: fetch the server's settings into this record, then save it. Errors:
  // "Failed to retrieve configuration from server" or "Failed to create configuration file
  // at ~/.vesko/config.json" (causes not included); nothing is written when the first fails.
  Status CreateConfigurationFile(http::Client& client, const env::Paths& paths);

  // service::GetUserSettings at APIBaseURL(); the server_url, default_expiration and
  // default_download_count the answer carries replace those fields, except that a server_url
  // on plain http:// does not replace an https:// one and a default_expiration that is not a
  // duration (duration::Parse) is not taken. Errors: "Failed to fetch server configuration:
  // <cause>", "Failed to decode server configuration: <cause>", "Server returned %s".
  Status ReplaceUsingServerConfiguration(http::Client& client);

  // Writes the record to the configuration file (directory 0755, file 0666 before umask),
  // truncating it in place. Errors: the home directory's, "Failed to create config
  // directory: <cause>", "Failed to create config file: <cause>", "Failed to encode config file:
  // <cause>".
  Status SaveConfigurationFile(const env::Paths& paths) const;

  // NormalizeServerURL(server_url) + "/api/v1".
  std::string APIBaseURL() const;
};

// The file's text for a record: four-space indent, keys in record order, HTML-safe
// escapes, final line feed.
std::string EncodeConfigurationFile(const Configuration& c);

// Blanks trimmed, trailing slashes removed, "https://" put in front when the text is not
// empty and has no "://".
std::string NormalizeServerURL(std::string_view url);

struct ConfigPaths {
  std::string dir;   // $HOME/.vesko
  std::string file;  // $HOME/.vesko/config.json
};
// Fails only when the home directory is unknown ("$HOME is not defined").
Result<ConfigPaths> ResolveConfigPaths(const env::Paths& paths);

// Creates dir and its missing parents with mode (before umask). Error: "mkdir PATH: reason".
Status MkdirAll(const std::string& dir, mode_t mode);

// How a settings file is saved and what its failures are called.
struct SaveRule {
  mode_t new_mode;               // a new file's mode, before umask
  ExistingMode existing;         // what happens to a replaced file's mode
  std::string_view dir_fail;     // "Failed to create config directory"
  std::string_view create_fail;  // "Failed to create config file"
  std::string_view encode_fail;  // "Failed to encode config file"
};

// Saves text as the file at path, its directory made first with mode 0755. The file is
// replaced whole (WriteFileAtomic), so a crash or a full disk leaves the old file, never a
// truncated one; a symbolic link at path is followed, so the file it names is replaced.
// Errors: rule.dir_fail, rule.encode_fail for a failed write, rule.create_fail otherwise,
// each followed by ": " and the cause.
Status SaveSettingsFile(const std::string& path, std::string_view text, const SaveRule& rule);

}  // namespace vesko::config
