#include "service/account_api.h"

#include <memory>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "json/codec.h"
#include "service/decode.h"

namespace vesko::service {
namespace {

// A JSON POST to the service, without identification.
Result<std::unique_ptr<http::Response>> postJSON(const Client& service, std::string_view path,
                                                 std::string body) {
  http::Request req = service.NewRequest("POST", path, Sign::kAnonymously);
  req.headers.Set("Content-Type", "application/json");
  if (!body.empty()) req.SetBody(std::move(body));
  return service.Send(std::move(req), "failed to reach the server");
}

Result<DeviceCodeResponse> decodeDeviceCode(Reader& body) {
  using R = DeviceCodeResponse;
  return DecodeRecord<R>(body, {{"device_code", &R::device_code},
                                {"user_code", &R::user_code},
                                {"expires_in", &R::expires_in},
                                {"interval", &R::interval}});
}

Result<DeviceTokenResponse> decodeDeviceToken(Reader& body) {
  using R = DeviceTokenResponse;
  return DecodeRecord<R>(body,
                         {{"status", &R::status}, {"token", &R::token}, {"user_id", &R::user_id}});
}

Result<WhoamiResponse> decodeWhoami(Reader& body, WhoamiFields fields) {
  VESKO_ASSIGN_OR_RETURN(nlohmann::json v, json::DecodeFirstValue(body));
  VESKO_RETURN_IF_ERROR(json::RequireObject(v));
  WhoamiResponse r;
  if (!v.is_object() || !v.contains("user") || v["user"].is_null()) return r;
  const nlohmann::json& user = v["user"];
  if (!user.is_object()) {
    return Fail(json::WrongValue("user", "an object", user));
  }
  if (fields == WhoamiFields::kGroups) {
    VESKO_RETURN_IF_ERROR(
        AppendEach<Group>(user, "groups", r.groups,
                          {{"id", &Group::id}, {"name", &Group::name}, {"role", &Group::role}}));
    return r;
  }
  using U = WhoamiUser;
  VESKO_RETURN_IF_ERROR(DecodeFields(user, r.user,
                                     {{"id", &U::id},
                                      {"username", &U::username},
                                      {"email", &U::email},
                                      {"created_at", &U::created_at}}));
  return r;
}

}  // namespace

Result<DeviceCodeResponse> RequestDeviceCode(const Client& service) {
  VESKO_ASSIGN_OR_RETURN(std::unique_ptr<http::Response> resp,
                         postJSON(service, "/device/code", ""));
  if (resp->status_code != 201) return Fail(UnexpectedStatus(*resp));
  auto decoded = decodeDeviceCode(*resp->body);
  if (!decoded) return WrapFail("failed to decode device code response", decoded.error());
  return decoded;
}

Result<DeviceTokenResponse> PollDeviceToken(const Client& service, std::string_view device_code) {
  nlohmann::ordered_json request;
  request["device_code"] = device_code;
  std::string body = json::EncodeJSON(request, json::JsonLayout::kCompact);
  VESKO_ASSIGN_OR_RETURN(std::unique_ptr<http::Response> resp,
                         postJSON(service, "/device/token", std::move(body)));
  if (resp->status_code != 200) return Fail(UnexpectedStatus(*resp));
  auto decoded = decodeDeviceToken(*resp->body);
  if (!decoded) return WrapFail("failed to decode device token response", decoded.error());
  return decoded;
}

Result<WhoamiResponse> Whoami(const Client& service, const std::string& token, WhoamiFields fields,
                              const URLCheck& check, std::string_view decode_failure) {
  nlohmann::ordered_json body;
  body["token"] = token;
  std::string encoded = json::EncodeJSON(body, json::JsonLayout::kCompact);

  http::Request req = service.NewRequest("POST", "/whoami", Sign::kAnonymously);
  if (check) VESKO_RETURN_IF_ERROR(check(req.url));
  req.headers.Set("Content-Type", "application/json");
  req.SetBody(std::move(encoded));

  VESKO_ASSIGN_OR_RETURN(std::unique_ptr<http::Response> resp, service.Call(std::move(req), 200));
  auto decoded = decodeWhoami(*resp->body, fields);
  if (!decoded && !decode_failure.empty()) return WrapFail(decode_failure, decoded.error());
  return decoded;
}

}  // namespace vesko::service
