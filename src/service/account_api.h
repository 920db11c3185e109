// The account endpoints of the service, each written once with its request and answer
// records: the device-code login (POST /device/code, POST /device/token) and POST /whoami,
// which names the user and lists the user's groups.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "service/client.h"

namespace vesko::service {

// Answer of POST /device/code.
struct DeviceCodeResponse {
  std::string device_code;  // "device_code": sent back when polling; never shown
  std::string user_code;    // "user_code": confirmed by the user on the activation page
  int64_t expires_in = 0;   // "expires_in": seconds, counted from when we start waiting
  int64_t interval = 0;     // "interval": seconds to pause before each poll
};

// Answer of POST /device/token.
struct DeviceTokenResponse {
  std::string status;   // "status": decoded, not consulted
  std::string token;    // "token": empty while the login is pending
  std::string user_id;  // "user_id"
};

// POST /device/code through service with an empty body and no caller's header, answered
// with exactly 201. Errors: "failed to reach the server: <cause>", "server returned STATUS"
// (UnexpectedStatus), "failed to decode device code response: <cause>".
Result<DeviceCodeResponse> RequestDeviceCode(const Client& service);

// POST /device/token through service with {"device_code":...} and no caller's header,
// answered with exactly 200; the answer as it came (an empty token while pending). Errors:
// "failed to reach the server: <cause>", "server returned STATUS", "failed to decode
// device token response: <cause>".
Result<DeviceTokenResponse> PollDeviceToken(const Client& service, std::string_view device_code);

struct WhoamiUser {
  std::string id;          // "id"
  std::string username;    // "username"
  std::string email;       // "email"
  std::string created_at;  // "created_at": decoded, not shown
};

// One group of the user.
struct Group {
  std::string id;    // "id"
  std::string name;  // "name"
  std::string role;  // "role": "maintainer" and "owner" may manage the group
};

// Answer of POST /whoami.
struct WhoamiResponse {
  WhoamiUser user;            // "user"
  std::vector<Group> groups;  // "user"."groups", in the service's order
};

// What of the whoami answer is read: the user's own members (whoami), or only the groups
// (the explorer). Each reader reads only what it shows, so a member the other needs cannot
// fail it.
enum class WhoamiFields { kUser, kGroups };

// POST /whoami with {"token": token} (Content-Type application/json; the token travels in
// the body, so no caller's header), expecting 200 (service.Call). check, when set, runs on
// the URL first and its error is returned. Errors: check's, service.Call's, the decoder's
// ("\"user\": an object was expected, not KIND"), the
// decoder's prefixed with "<decode_failure>: " when decode_failure is not empty.
Result<WhoamiResponse> Whoami(const Client& service, const std::string& token, WhoamiFields fields,
                              const URLCheck& check, std::string_view decode_failure = "");

}  // namespace vesko::service
