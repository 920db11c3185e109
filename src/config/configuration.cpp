#include "config/configuration.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "base/file.h"
#include "base/strings.h"
#include "duration/duration.h"
#include "json/codec.h"
#include "service/share_api.h"

namespace vesko::config {
namespace {

Status decodeConfiguration(const nlohmann::json& v, Configuration& c) {
  VESKO_RETURN_IF_ERROR(json::RequireObject(v));
  VESKO_RETURN_IF_ERROR(json::DecodeField(v, "server_url", c.server_url));
  VESKO_RETURN_IF_ERROR(json::DecodeField(v, "default_expiration", c.default_expiration));
  return json::DecodeField(v, "default_download_count", c.default_download_count);
}

// Whether url, normalised, uses the scheme (given with "://"), in any case.
bool hasScheme(std::string_view url, std::string_view scheme) {
  const std::string normal = NormalizeServerURL(url);
  return EqualFold(std::string_view(normal).substr(0, scheme.size()), scheme);
}

// The server's suggestions, checked against what the record holds now (on a first run, the
// build's defaults). A server may not move an https client to plain http, where the user
// id, passwords and uploads would travel in the clear; and the expiration is printed with
// every share code, so only a duration is taken.
void keepSafeSuggestions(const Configuration& current, Configuration& suggested) {
  if (hasScheme(current.server_url, "https://") && hasScheme(suggested.server_url, "http://")) {
    suggested.server_url = current.server_url;
  }
  if (!duration::Parse(suggested.default_expiration))
    suggested.default_expiration = current.default_expiration;
}

}  // namespace

Status MkdirAll(const std::string& dir, mode_t mode) {
  // Parents first; an existing directory on the way is fine.
  for (size_t pos = 1; pos <= dir.size(); ++pos) {
    if (pos != dir.size() && dir[pos] != '/') continue;
    std::string prefix = dir.substr(0, pos);
    if (::mkdir(prefix.c_str(), mode) == 0) continue;
    int err = errno;
    struct stat st;
    if (err == EEXIST && ::stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return Fail(ErrnoError("mkdir " + prefix, err == EEXIST ? ENOTDIR : err));
  }
  return {};
}

Configuration Configuration::BuiltIn(std::string_view default_server) {
  return Configuration{std::string(default_server), "15m", 1};
}

std::string Configuration::APIBaseURL() const { return NormalizeServerURL(server_url) + "/api/v1"; }

std::string NormalizeServerURL(std::string_view url) {
  constexpr std::string_view kSpace = " \t\n\r\v\f";
  auto first = url.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return "";
  url = url.substr(first, url.find_last_not_of(kSpace) - first + 1);
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  std::string out(url);
  if (!out.empty() && out.find("://") == std::string::npos) out = "https://" + out;
  return out;
}

Result<ConfigPaths> ResolveConfigPaths(const env::Paths& paths) {
  if (paths.home.empty()) return Fail("$HOME is not defined");
  std::string dir = (std::filesystem::path(paths.home) / ".vesko").string();
  std::string file = (std::filesystem::path(dir) / "config.json").string();
  return ConfigPaths{dir, file};
}

std::string EncodeConfigurationFile(const Configuration& c) {
  nlohmann::ordered_json v;
  v["server_url"] = c.server_url;
  v["default_expiration"] = c.default_expiration;
  v["default_download_count"] = c.default_download_count;
  return json::EncodeJSON(v, json::JsonLayout::kIndented) + "\n";
}

Status Configuration::LoadWithFile(http::Client& client, const env::Paths& paths) {
  auto files = ResolveConfigPaths(paths);
  if (!files) return WrapFail("failed to resolve home directory", files.error());
  auto file = File::Open(files->file);
  if (!file) {
    if (file.error().Is(ErrorKind::kNotExist)) return CreateConfigurationFile(client, paths);
    return WrapFail("failed to open config file", file.error());
  }
  auto value = json::DecodeFirstValue(*file);
  Status decoded = value ? decodeConfiguration(*value, *this) : Status(Fail(value.error()));
  if (!decoded) return WrapFail("failed to decode config file", decoded.error());
  return {};
}

Status Configuration::CreateConfigurationFile(http::Client& client, const env::Paths& paths) {
  if (!ReplaceUsingServerConfiguration(client)) {
    return Fail("Failed to retrieve configuration from server");
  }
  if (!SaveConfigurationFile(paths)) {
    return Fail("Failed to create configuration file at ~/.vesko/config.json");
  }
  return {};
}

Status Configuration::ReplaceUsingServerConfiguration(http::Client& client) {
  // A type error half-way fails the whole answer, so the record stays as it was.
  VESKO_ASSIGN_OR_RETURN(service::UserSettings settings,
                         service::GetUserSettings(service::Client(client, APIBaseURL())));
  Configuration updated = *this;
  if (settings.server_url) updated.server_url = std::move(*settings.server_url);
  if (settings.default_expiration)
    updated.default_expiration = std::move(*settings.default_expiration);
  if (settings.default_download_count)
    updated.default_download_count = *settings.default_download_count;
  keepSafeSuggestions(*this, updated);
  *this = std::move(updated);
  return {};
}

Status Configuration::SaveConfigurationFile(const env::Paths& paths) const {
  VESKO_ASSIGN_OR_RETURN(ConfigPaths files, ResolveConfigPaths(paths));
  if (auto made = MkdirAll(files.dir, 0755); !made) {
    return WrapFail("Failed to create config directory", made.error());
  }
  return SaveSettingsFile(files.file, EncodeConfigurationFile(*this),
                          SaveRule{0666, ExistingMode::Keep(), "Failed to create config directory",
                                   "Failed to create config file", "Failed to encode config file"});
}

Status SaveSettingsFile(const std::string& path, std::string_view text, const SaveRule& rule) {
  const std::string dir = std::filesystem::path(path).parent_path().string();
  if (auto made = MkdirAll(dir, 0755); !made) return WrapFail(rule.dir_fail, made.error());
  // A settings file kept elsewhere behind a link (a dotfiles folder) stays where it is.
  std::string target = path;
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    std::error_code ec;
    auto resolved = std::filesystem::canonical(path, ec);
    if (!ec) target = resolved.string();
  }
  Status saved = WriteFileAtomic(target, text, rule.new_mode, rule.existing);
  if (saved) return {};
  // Only writing the bytes can fail for want of room; every other step is the file's creation.
  const bool wrote = saved.error().text().starts_with("write ");
  return WrapFail(wrote ? rule.encode_fail : rule.create_fail, saved.error());
}

}  // namespace vesko::config
