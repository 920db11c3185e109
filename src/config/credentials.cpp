#include "config/credentials.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "base/file.h"
#include "config/configuration.h"
#include "json/codec.h"
#include "service/share_api.h"

namespace vesko::config {
namespace {

Result<Credentials> decodeCredentials(const nlohmann::json& v) {
  Credentials c;
  VESKO_RETURN_IF_ERROR(json::RequireObject(v));
  VESKO_RETURN_IF_ERROR(json::DecodeField(v, "user_id", c.user_id));
  VESKO_RETURN_IF_ERROR(json::DecodeField(v, "token", c.token));
  return c;
}

}  // namespace

bool ValidIdentityText(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c > 0x20 && c < 0x7f; });
}

Result<std::string> CredentialsPath(const env::Paths& paths) {
  VESKO_ASSIGN_OR_RETURN(ConfigPaths files, ResolveConfigPaths(paths));
  return (std::filesystem::path(files.dir) / "credentials.json").string();
}

std::string EncodeCredentialsFile(const Credentials& c) {
  nlohmann::ordered_json v;
  v["user_id"] = c.user_id;
  v["token"] = c.token;
  return json::EncodeJSON(v, json::JsonLayout::kIndented) + "\n";
}

Result<std::optional<Credentials>> LoadCredentials(const env::Paths& paths) {
  auto path = CredentialsPath(paths);
  if (!path) return WrapFail("failed to resolve home directory", path.error());
  auto file = File::Open(*path);
  if (!file) {
    if (file.error().Is(ErrorKind::kNotExist)) return std::optional<Credentials>();
    return WrapFail("failed to open credentials file", file.error());
  }
  auto value = json::DecodeFirstValue(*file);
  auto creds = value ? decodeCredentials(*value) : Result<Credentials>(Fail(value.error()));
  if (!creds) return WrapFail("failed to decode credentials file", creds.error());
  return std::optional<Credentials>(std::move(*creds));
}

Status SaveCredentials(const env::Paths& paths, std::string_view user_id, std::string_view token) {
  VESKO_ASSIGN_OR_RETURN(std::string path, CredentialsPath(paths));
  // The file holds a login token: an older file that others could read is closed to them.
  return SaveSettingsFile(
      path, EncodeCredentialsFile(Credentials{std::string(user_id), std::string(token)}),
      SaveRule{0600, ExistingMode::Tighten(0700), "failed to create config directory",
               "failed to create credentials file", "failed to encode credentials file"});
}

Result<Credentials> IdentifyOnServer(const service::Client& service) {
  VESKO_ASSIGN_OR_RETURN(service::IdentifyResponse answer, service::Identify(service));
  Credentials creds{std::move(answer.user_id), std::move(answer.token)};
  if (creds.user_id.empty()) return Fail("server returned an empty user id");
  if (!ValidIdentityText(creds.user_id)) return Fail("server returned an invalid user id");
  if (!ValidIdentityText(creds.token)) return Fail("server returned an invalid token");
  return creds;
}

Result<Credentials> EnsureCredentials(const service::Client& service, const env::Paths& paths) {
  VESKO_ASSIGN_OR_RETURN(std::optional<Credentials> stored, LoadCredentials(paths));
  if (stored && !stored->user_id.empty()) {
    // The id goes out in a header on every upload-side request: a hand-edited file gets the
    // rule an id from the server gets, before anything is sent.
    if (!ValidIdentityText(stored->user_id)) {
      VESKO_ASSIGN_OR_RETURN(std::string path, CredentialsPath(paths));
      return Fail("invalid user id in " + path + ": only visible ASCII characters are allowed");
    }
    return *stored;
  }
  VESKO_ASSIGN_OR_RETURN(Credentials fresh, IdentifyOnServer(service));
  VESKO_RETURN_IF_ERROR(SaveCredentials(paths, fresh.user_id, fresh.token));
  return fresh;
}

}  // namespace vesko::config
