#include "service/share_api.h"

#include <memory>

#include <nlohmann/json.hpp>

#include "http/url.h"
#include "json/codec.h"
#include "service/decode.h"
#include "service/errors.h"
#include "style/safe.h"
#include "term/linereader.h"

namespace vesko::service {
namespace {

// GET /user-configure, its answer decoded by decode. Both readers word the failures alike.
template <typename R>
Result<R> getUserConfigure(const Client& service, Result<R> (*decode)(const nlohmann::json&)) {
  VESKO_ASSIGN_OR_RETURN(std::unique_ptr<http::Response> resp,
                         service.Send(service.NewRequest("GET", "/user-configure"),
                                      "Failed to fetch server configuration"));
  if (resp->status_code != 200) return Fail("Server returned " + resp->status);
  auto value = json::DecodeFirstValue(*resp->body);
  auto decoded = value ? decode(*value) : Result<R>(Fail(value.error()));
  if (!decoded) return WrapFail("Failed to decode server configuration", decoded.error());
  return decoded;
}

template <typename T>
Status decodeOptional(const nlohmann::json& v, std::string_view key, std::optional<T>& out) {
  T value{};
  if (!v.is_object() || !v.contains(key) || v[std::string(key)].is_null()) return {};
  VESKO_RETURN_IF_ERROR(json::DecodeField(v, key, value));
  out = std::move(value);
  return {};
}

Result<UserSettings> decodeSettings(const nlohmann::json& v) {
  UserSettings s;
  VESKO_RETURN_IF_ERROR(json::RequireObject(v));
  VESKO_RETURN_IF_ERROR(decodeOptional(v, "server_url", s.server_url));
  VESKO_RETURN_IF_ERROR(decodeOptional(v, "default_expiration", s.default_expiration));
  VESKO_RETURN_IF_ERROR(decodeOptional(v, "default_download_count", s.default_download_count));
  return s;
}

Result<ServerLimits> decodeLimits(const nlohmann::json& v) {
  using R = ServerLimits;
  return DecodeRecord<R>(v, {{"max_file_size_mb", &R::max_file_size_mb},
                             {"max_expiration", &R::max_expiration},
                             {"max_download_count", &R::max_download_count},
                             {"allow_multiple_downloads", &R::allow_multiple_downloads}});
}

// Only the items' names, each element null or an object.
Result<DownloadInfoResponse> decodeItemNames(Reader& body) {
  VESKO_ASSIGN_OR_RETURN(nlohmann::json answer, json::DecodeFirstValue(body));
  VESKO_RETURN_IF_ERROR(json::RequireObject(answer));
  DownloadInfoResponse info;
  VESKO_RETURN_IF_ERROR(AppendEach<DownloadInfoItem>(answer, "items", info.items,
                                                     {{"name", &DownloadInfoItem::name}}));
  return info;
}

// GET path (its query made by the caller) as the caller, with the password header when one
// is given; check first.
Result<http::Request> shareRequest(const Client& service, const std::string& path,
                                   const std::string& password, const URLCheck& check) {
  http::Request req = service.NewRequest("GET", path);
  if (check) VESKO_RETURN_IF_ERROR(check(req.url));
  if (!password.empty()) req.headers.Set("X-Vesko-Password", password);
  return req;
}

}  // namespace

Result<UserSettings> GetUserSettings(const Client& service) {
  return getUserConfigure(service, decodeSettings);
}

Result<ServerLimits> GetServerLimits(const Client& service) {
  return getUserConfigure(service, decodeLimits);
}

Result<IdentifyResponse> Identify(const Client& service) {
  http::Request req = service.NewRequest("POST", "/identify", Sign::kAnonymously);
  req.headers.Set("Content-Type", "application/json");
  VESKO_ASSIGN_OR_RETURN(std::unique_ptr<http::Response> resp,
                         service.Send(std::move(req), "failed to identify on the server"));
  if (resp->status_code != 201) return Fail(UnexpectedStatus(*resp));
  using R = IdentifyResponse;
  auto got = DecodeRecord<R>(*resp->body, {{"user_id", &R::user_id}, {"token", &R::token}});
  if (!got) return WrapFail("failed to decode identify response", got.error());
  return got;
}

Result<QuotaResponse> GetQuota(const Client& service) {
  VESKO_ASSIGN_OR_RETURN(std::unique_ptr<http::Response> resp,
                         service.Send(service.NewRequest("GET", "/quota")));
  if (resp->status_code < 200 || resp->status_code > 299) return Fail("quota request failed");
  using R = QuotaResponse;
  return DecodeRecord<R>(*resp->body, {{"usedBytes", &R::used_bytes}, {"limitMb", &R::limit_mb}});
}

tus::Metadata ShareMetadata(const ShareUpload& upload) {
  const std::string encrypted = upload.encrypted ? "true" : "false";
  if (!upload.group_id.empty()) {
    tus::Metadata metadata = {
        {"encrypted", encrypted},      {"filename", upload.filename},
        {"checksum", upload.checksum}, {"expiration", upload.expiration},
        {"groupId", upload.group_id},
    };
    if (!upload.folder_id.empty()) metadata.emplace_back("folderId", upload.folder_id);
    return metadata;
  }
  tus::Metadata metadata = {
      {"filename", upload.filename},
      {"checksum", upload.checksum},
      {"encrypted", encrypted},
      {"expiration", upload.expiration},
      {"maxDownloadCount", upload.max_download_count},
  };
  if (!upload.password.empty()) metadata.emplace_back("password", upload.password);
  if (!upload.message.empty()) metadata.emplace_back("message", upload.message);
  return metadata;
}

Result<std::string> UploadShare(const Client& service, const File& file, int64_t size,
                                const ShareUpload& upload, const std::function<void()>& on_created,
                                const tus::OffsetFunc& on_offset) {
  return service.Upload(file, size, ShareMetadata(upload), on_created, on_offset);
}

Result<std::string> GetUploadResult(const Client& service, const std::string& upload_id) {
  http::Request req = service.NewRequest("GET",
                                         "/upload-result?id=" + http::QueryEscape(upload_id));
  if (!http::ParseURL(req.url)) return Fail("Failure: Cannot create the request for the server.");

  VESKO_ASSIGN_OR_RETURN(std::unique_ptr<http::Response> resp, service.Send(std::move(req)));
  const int status = resp->status_code;
  auto body = ReadAll(*resp->body, kMaxTextBody);
  if (!body) {
    if (!body.error().Is(ErrorKind::kTooLarge))
      return Fail("Failure: Invalid response from the server");
    // No share code and no error text is that long.
    if (status < 200 || status > 299) {
      return WrapFail("Failure: " + style::SafeText(resp->status), body.error());
    }
    return WrapFail("Failure: Invalid response from the server", body.error());
  }
  if (status < 200 || status > 299) {
    return Fail("Failure: " + style::SafeText(ServerErrorMessage(*body, resp->status)));
  }
  std::string code = term::TrimSpace(*body);
  // Printing an empty code would announce a share nobody can download.
  if (code.empty()) return Fail("Failure: The server sent an empty share code.");
  return code;
}

Result<DownloadInfoResponse> DecodeDownloadInfo(Reader& body) {
  VESKO_ASSIGN_OR_RETURN(nlohmann::json value, json::DecodeFirstValue(body));
  VESKO_RETURN_IF_ERROR(json::RequireObject(value));
  using R = DownloadInfoResponse;
  R info;
  VESKO_RETURN_IF_ERROR(DecodeFields(value, info,
                                     {{"encrypted", &R::encrypted},
                                      {"passwordProtected", &R::password_protected},
                                      {"message", &R::message}}));
  if (auto items = value.find("items"); items != value.end() && !items->is_null()) {
    if (!items->is_array()) return Fail(json::WrongValue("items", "an array of objects", *items));
    using Item = DownloadInfoItem;
    for (const auto& element : *items) {
      VESKO_ASSIGN_OR_RETURN(Item item,
                             DecodeRecord<Item>(element, {{"name", &Item::name},
                                                          {"isFolder", &Item::is_folder},
                                                          {"fileCount", &Item::file_count},
                                                          {"size", &Item::size}}));
      info.items.push_back(std::move(item));
    }
  }
  return info;
}

Result<DownloadInfoResponse> GetDownloadInfo(const Client& service, std::string_view code,
                                             const std::string& password, const URLCheck& check,
                                             InfoFields fields) {
  VESKO_ASSIGN_OR_RETURN(
      http::Request req,
      shareRequest(service, "/download/info?code=" + http::QueryEscape(code), password, check));
  VESKO_ASSIGN_OR_RETURN(std::unique_ptr<http::Response> resp, service.Call(std::move(req)));
  auto info = fields == InfoFields::kAll ? DecodeDownloadInfo(*resp->body)
                                         : decodeItemNames(*resp->body);
  if (!info) {
    if (info.error().Is(ErrorKind::kTooLarge)) {
      return WrapFail("Failure: Invalid response from the server", info.error());
    }
    return Fail("Failure: Invalid response from the server");
  }
  return info;
}

Status Download(const Client& service, std::string_view code, const std::string& password,
                const URLCheck& check, Verify verify, const TotalFunc& on_total,
                const PartFunc& on_part) {
  VESKO_ASSIGN_OR_RETURN(
      http::Request req,
      shareRequest(service, "/download?code=" + http::QueryEscape(code), password, check));
  return service.Receive(std::move(req), verify, on_total, on_part);
}

}  // namespace vesko::service
