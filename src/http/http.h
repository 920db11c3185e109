// HTTP requests and responses, the Transport seam and a Client that follows redirects.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "http/body.h"

namespace vesko::http {

// Header fields in the order they were added; names compare case-insensitively.
class Headers {
 public:
  // Replaces every field of that name with one field.
  void Set(std::string name, std::string value);
  void Add(std::string name, std::string value);
  void Del(std::string_view name);
  // The first value of the field, if present.
  std::optional<std::string> Get(std::string_view name) const;
  std::vector<std::string> Values(std::string_view name) const;
  bool Has(std::string_view name) const { return Get(name).has_value(); }
  const std::vector<std::pair<std::string, std::string>>& entries() const { return fields_; }
  bool empty() const { return fields_.empty(); }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

// An overall time limit on one exchange: from the first send, over every redirect and
// fallback, to the last byte of the answer's body.
struct Deadline {
  std::chrono::steady_clock::time_point at;
  // The whole allowance, which the error names.
  std::chrono::milliseconds limit{0};

  // limit from now.
  static Deadline In(std::chrono::milliseconds limit);
  bool Passed() const { return std::chrono::steady_clock::now() >= at; }
  // "no complete answer within 30 seconds" (or "within 250 ms" for a part of a second).
  Error Exceeded() const;
  bool operator==(const Deadline&) const = default;
};

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  // Null means no body. Its Length() says how long it is (-1: unknown, then it is sent
  // chunked over HTTP/1.1); whoever sends it again rewinds it first. Shared, so a body the
  // transport still reads stays alive and the sender can rewind it for a retry.
  std::shared_ptr<Body> body;
  // Set: the exchange fails with Deadline::Exceeded() once it is passed, whether the
  // answer's head or its body is still awaited. Unset: only the transport's own limits.
  std::optional<Deadline> deadline;

  // A body held in memory.
  void SetBody(std::string data);
  // True when the request can be sent again: no body, or one that can rewind.
  bool Replayable() const { return body == nullptr || body->Rewindable(); }
};

struct Response {
  int status_code = 0;
  // Code and reason phrase, "404 Not Found"; the standard phrase where none travelled.
  std::string status;
  // "HTTP/3", "HTTP/2" or "HTTP/1.1".
  std::string proto;
  Headers headers;
  // -1 when the server did not say.
  int64_t content_length = -1;
  // Streams the body as it arrives; never null. Destroying it ends the transfer.
  std::unique_ptr<Reader> body;
};

// "Not Found" for 404; "" for codes without a standard phrase.
std::string_view ReasonPhrase(int code);
// "404 Not Found", or "599" alone when there is no standard phrase.
std::string StatusLine(int code);

// Whether a header names or proves the caller (Authorization, Proxy-Authorization,
// WWW-Authenticate, Cookie, Cookie2 and every X-Vesko-* header): such a header goes only
// to the origin it was meant for.
bool IsCredentialHeader(std::string_view name);

// Whether a header field's name and value can travel as they are: neither holds CR, LF or
// NUL, any of which would end the field early and let the rest read as a field of its own.
bool HeaderFieldSafe(std::string_view name, std::string_view value);

// "invalid header field name "NAME"" (the name quoted) or "invalid header field value for
// "NAME"" (the value, which may be a credential, never shown) for the first field of
// headers that is not HeaderFieldSafe; nothing when all are.
Status CheckHeaderFields(const Headers& headers);

// Sends one request and returns the response head with a streaming body. Any status is a
// success here; only failing to get a response is an error. Implementations are safe to
// call from several threads at once. The body is read from the start, perhaps on
// another thread for as long as the response body is read; a transport that sends it again
// rewinds it. req.body stays set, so a caller can rewind it for a retry of its own.
class Transport {
 public:
  virtual ~Transport() = default;
  virtual Result<std::unique_ptr<Response>> RoundTrip(Request& req) = 0;
};

// A client over a transport: follows up to 10 redirects the way browsers do (301/302/303
// turn into a bodiless GET except for HEAD; 307/308 resend the method and the body,
// rewound), keeps no cookies and sets no time limit of its own: a request's deadline holds
// for the whole chain. Errors read `GET URL: cause`.
// Redirects leak nothing: no Referer is ever added; once a hop leaves the first request's
// origin (scheme, host and port), credentials (Authorization, Proxy-Authorization, Cookie,
// every X-Vesko-* header) are dropped for the rest of the chain and a 307/308 with a body
// is returned to the caller unfollowed; a redirect from https to http fails with
// `refused to follow a redirect from https to http: URL`. A request with a header field
// CheckHeaderFields refuses is not sent: `GET URL: invalid header field value for "NAME"`.
class Client {
 public:
  explicit Client(std::shared_ptr<Transport> transport) : transport_(std::move(transport)) {}
  Result<std::unique_ptr<Response>> Do(Request req);
  Transport& transport() { return *transport_; }

 private:
  std::shared_ptr<Transport> transport_;
};

}  // namespace vesko::http
