// Device-code login and the logged-in user: POST /device/code, POST /device/token and
// POST /whoami. Every device code issued here is approved once it has been polled the
// configured number of times; the token it grants is then known to /whoami.
//
// Switches (read when a request arrives):
//   "device_code":        an object whose keys replace those of the default answer
//                         {"device_code": "device-N", "user_code": "WXYZ-000N",
//                          "expires_in": 900, "interval": 0}; a null value drops the key;
//                         a text is sent as the whole body.
//   "device_code_status": the status of that answer (default 201).
//   "device_token":       {"pending_polls": N (default 0): polls answered 200 without a
//                                                token before the outcome,
//                          "outcome": "approve" (default) | "deny" (403 access_denied) |
//                                     "expire" (400 expired_token),
//                          "token": text, "user_id": text (override what approval grants),
//                          "status": text (the "status" member of every 200 answer)}
//   "whoami_user":        an object whose keys replace those of the user /whoami answers.
// A /device/token poll with an unknown device code answers 400; a /whoami with a token
// no approval granted answers 401. Other statuses come from the generic faults.
#include <map>
#include <optional>
#include <string>

#include "test/service/service.h"

namespace vesko::testservice {
namespace {

struct DeviceLogin {
  std::string user_code;
  int polls = 0;
  std::string token;  // set once approved
};

struct Account {
  std::string id;
  std::string username;
  std::string email;
};

// In memory only: a login lives as long as the service.
struct LoginState {
  std::map<std::string, DeviceLogin> devices;  // by device code
  std::map<std::string, Account> accounts;     // by token
};

LoginState& State() {
  static LoginState state;
  return state;
}

std::string Digits(const std::string& id) { return id.substr(id.rfind('-') + 1); }

void ReplyText(httplib::Response& res, int status, const std::string& body) {
  res.status = status;
  res.set_content(body, "application/json");
}

void DeviceCode(Service& service, httplib::Response& res) {
  std::string device_code = service.NextId("device");
  std::string n = Digits(device_code);
  json body = {
      {"device_code", device_code},
      {"user_code", "WXYZ-" + std::string(n.size() < 4 ? 4 - n.size() : 0, '0') + n},
      {"expires_in", 900},
      {"interval", 0},
  };
  json patch = service.Switch("device_code");
  if (patch.is_string()) {
    body = patch;
  } else if (patch.is_object()) {
    for (const auto& [key, value] : patch.items()) {
      if (value.is_null()) {
        body.erase(key);
      } else {
        body[key] = value;
      }
    }
  }
  // The login is remembered under the code the answer names, so a test that chooses the
  // device code can still poll it.
  std::string issued = body.is_object() && body.value("device_code", json()).is_string()
                           ? body["device_code"].get<std::string>()
                           : device_code;
  std::string user_code = body.is_object() && body.value("user_code", json()).is_string()
                              ? body["user_code"].get<std::string>()
                              : "";
  service.WithLock([&] { State().devices[issued] = DeviceLogin{user_code, 0, ""}; });

  json status = service.Switch("device_code_status");
  int code = status.is_number_integer() ? status.get<int>() : 201;
  if (body.is_string()) {
    ReplyText(res, code, body.get<std::string>());
  } else {
    Service::ReplyJson(res, code, body);
  }
}

void DeviceToken(Service& service, const httplib::Request& req, httplib::Response& res) {
  json request = json::parse(req.body, nullptr, /*allow_exceptions=*/false);
  if (!request.is_object() || !request.value("device_code", json()).is_string()) {
    Service::ReplyJson(res, 400, {{"error", "invalid_request"}});
    return;
  }
  std::string device_code = request["device_code"].get<std::string>();
  json sw = service.Switch("device_token");
  if (!sw.is_object()) sw = json::object();
  int pending_polls = sw.value("pending_polls", 0);
  std::string outcome = sw.value("outcome", "approve");
  std::string status_text = sw.value("status", "");

  // Taken before the lock: NextId takes it too.
  std::string n = Digits(service.NextId("login"));
  bool known = false;
  int polls = 0;
  std::string token;
  std::string user_id;
  service.WithLock([&] {
    auto it = State().devices.find(device_code);
    if (it == State().devices.end()) return;
    known = true;
    polls = ++it->second.polls;
    if (polls <= pending_polls || outcome != "approve") return;
    if (it->second.token.empty()) {
      Account account{"user-" + n, "user" + n, "user" + n + "@example.com"};
      it->second.token = sw.value("token", "secret-token-" + n + "-9f2c7a");
      if (sw.contains("user_id")) account.id = sw.value("user_id", "");
      State().accounts[it->second.token] = account;
    }
    token = it->second.token;
    user_id = State().accounts[token].id;
  });

  if (!known) {
    Service::ReplyJson(res, 400, {{"error", "invalid device code"}});
    return;
  }
  if (polls <= pending_polls) {
    Service::ReplyJson(res, 200, {{"status", status_text.empty() ? "pending" : status_text}});
    return;
  }
  if (outcome == "deny") {
    Service::ReplyJson(res, 403, {{"error", "access_denied"}});
    return;
  }
  if (outcome == "expire") {
    Service::ReplyJson(res, 400, {{"error", "expired_token"}});
    return;
  }
  Service::ReplyJson(res, 200,
                     {{"status", status_text.empty() ? "approved" : status_text},
                      {"token", token},
                      {"user_id", user_id}});
}

void Whoami(Service& service, const httplib::Request& req, httplib::Response& res) {
  json request = json::parse(req.body, nullptr, /*allow_exceptions=*/false);
  std::string token = request.is_object() && request.value("token", json()).is_string()
                          ? request["token"].get<std::string>()
                          : "";
  std::optional<Account> account;
  service.WithLock([&] {
    auto it = State().accounts.find(token);
    if (it != State().accounts.end()) account = it->second;
  });
  if (token.empty() || !account) {
    Service::ReplyJson(res, 401, {{"error", "invalid token"}});
    return;
  }
  json user = {
      {"id", account->id},       {"username", account->username},
      {"email", account->email}, {"created_at", "2026-12-15T09:00:00Z"},
      {"groups", json::array()},
  };
  if (json patch = service.Switch("whoami_user"); patch.is_object()) user.update(patch);
  Service::ReplyJson(res, 200, {{"user", user}});
}

void RegisterLoginRoutes(Service& service) {
  service.Post("/api/v1/device/code", [&service](const httplib::Request&, httplib::Response& res) {
    DeviceCode(service, res);
  });
  service.Post("/api/v1/device/token",
               [&service](const httplib::Request& req, httplib::Response& res) {
                 DeviceToken(service, req, res);
               });
  service.Post("/api/v1/whoami", [&service](const httplib::Request& req, httplib::Response& res) {
    Whoami(service, req, res);
  });
}

}  // namespace

VESKO_TEST_SERVICE_ROUTES(RegisterLoginRoutes);

}  // namespace vesko::testservice
