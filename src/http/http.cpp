#include "http/http.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "base/strings.h"
#include "http/url.h"

namespace vesko::http {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// "GET", "POST", "PATCH": the method as sent, which is GET when none is set.
std::string methodName(std::string_view method) {
  if (method.empty()) return "GET";
  std::string out(method);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// The URL as an error shows it: user name and password become "***", and the part after
// '#' is left out, as it may hold a share's key.
std::string redactURL(const std::string& url) {
  std::string out = url.substr(0, url.find('#'));
  size_t scheme = out.find("://");
  if (scheme == std::string::npos) return out;
  size_t start = scheme + 3;
  size_t end = out.find_first_of("/?", start);
  std::string_view authority(out.data() + start,
                             (end == std::string::npos ? out.size() : end) - start);
  size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return out;
  return out.substr(0, start) + "***" + out.substr(start + at);
}

// "PATCH https://host/path: cause".
Error requestError(std::string_view method, const std::string& url, const Error& cause) {
  return Error::Wrap(methodName(method) + " " + redactURL(url), cause);
}

}  // namespace

void Headers::Set(std::string name, std::string value) {
  Del(name);
  fields_.emplace_back(std::move(name), std::move(value));
}

void Headers::Add(std::string name, std::string value) {
  fields_.emplace_back(std::move(name), std::move(value));
}

void Headers::Del(std::string_view name) {
  std::erase_if(fields_, [&](const auto& f) { return EqualFold(f.first, name); });
}

std::optional<std::string> Headers::Get(std::string_view name) const {
  for (const auto& f : fields_) {
    if (EqualFold(f.first, name)) return f.second;
  }
  return std::nullopt;
}

std::vector<std::string> Headers::Values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& f : fields_) {
    if (EqualFold(f.first, name)) out.push_back(f.second);
  }
  return out;
}

Deadline Deadline::In(std::chrono::milliseconds limit) {
  return {std::chrono::steady_clock::now() + limit, limit};
}

Error Deadline::Exceeded() const {
  const int64_t ms = limit.count();
  if (ms % 1000 != 0) return Error("no complete answer within " + std::to_string(ms) + " ms");
  const int64_t seconds = ms / 1000;
  return Error("no complete answer within " + std::to_string(seconds) +
               (seconds == 1 ? " second" : " seconds"));
}

void Request::SetBody(std::string data) { body = std::make_shared<StringBody>(std::move(data)); }

// Every header of the service's own ("X-Vesko-Password", "X-Vesko-User-ID") counts.
bool IsCredentialHeader(std::string_view name) {
  constexpr std::string_view kService = "X-Vesko-";
  return EqualFold(name, "Authorization") || EqualFold(name, "Proxy-Authorization") ||
         EqualFold(name, "Www-Authenticate") || EqualFold(name, "Cookie") ||
         EqualFold(name, "Cookie2") ||
         (name.size() > kService.size() && EqualFold(name.substr(0, kService.size()), kService));
}

namespace {
bool endsFieldEarly(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}
}  // namespace

bool HeaderFieldSafe(std::string_view name, std::string_view value) {
  return !endsFieldEarly(name) && !endsFieldEarly(value);
}

Status CheckHeaderFields(const Headers& headers) {
  for (const auto& [name, value] : headers.entries()) {
    if (endsFieldEarly(name)) return Fail("invalid header field name " + QuoteText(name));
    if (endsFieldEarly(value)) return Fail("invalid header field value for " + QuoteText(name));
  }
  return {};
}

std::string_view ReasonPhrase(int code) {
  switch (code) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "";
  }
}

std::string StatusLine(int code) {
  std::string out = std::to_string(code);
  std::string_view phrase = ReasonPhrase(code);
  if (!phrase.empty()) {
    out += ' ';
    out += phrase;
  }
  return out;
}

namespace {

constexpr int kMaxRedirects = 10;
// Read from a redirect's body before dropping it, so its connection can be reused.
constexpr size_t kRedirectDrain = 2048;

// Resolves a Location value against the URL it came from; the fragment never travels.
Result<std::string> resolveLocation(const std::string& base, const std::string& location) {
  auto url = ResolveReference(base, location, Fragment::kDrop);
  if (!url) {
    return Fail("failed to parse Location header \"" + location +
                "\": " + lower(url.error().text()));
  }
  return url;
}

bool isRedirect(int code) {
  return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

}  // namespace

Result<std::unique_ptr<Response>> Client::Do(Request req) {
  const std::string first_method = req.method;
  const std::optional<Origin> first_origin = OriginOf(req.url);
  const Headers first_headers = req.headers;
  std::shared_ptr<Body> body = req.body;
  // Cleared at the first hop to another origin and never set again: a server that sends
  // the caller elsewhere and back has seen nothing it may hand on.
  bool same_origin = true;

  // Every later hop carries a subset of these fields.
  if (Status fields = CheckHeaderFields(req.headers); !fields) {
    return std::unexpected(requestError(first_method, req.url, fields.error()));
  }

  for (int sent = 1;; ++sent) {
    const std::string url = req.url;
    const std::string method = req.method;
    auto resp = transport_->RoundTrip(req);
    if (!resp) return std::unexpected(requestError(first_method, url, resp.error()));
    std::unique_ptr<Response>& r = *resp;

    if (!isRedirect(r->status_code)) return std::move(r);
    std::optional<std::string> location = r->headers.Get("Location");
    if (!location) return std::move(r);

    auto next_url = resolveLocation(url, *location);
    if (!next_url) return std::unexpected(requestError(first_method, url, next_url.error()));
    const std::optional<Origin> from = OriginOf(url);
    const std::optional<Origin> to = OriginOf(*next_url);
    if (from && to && from->scheme == "https" && to->scheme == "http") {
      return std::unexpected(requestError(
          first_method, url,
          Error("refused to follow a redirect from https to http: " + redactURL(*next_url))));
    }
    const bool stays = same_origin && first_origin && to && *first_origin == *to;

    bool keep_body = r->status_code == 307 || r->status_code == 308;
    // A body goes only to the origin it was written for, and only when it can be produced
    // again; otherwise the caller gets the redirect itself.
    if (keep_body && body && (!body->Rewindable() || !stays)) return std::move(r);

    if (sent >= kMaxRedirects) {
      return std::unexpected(
          requestError(first_method, *location, Error("stopped after 10 redirects")));
    }

    // Let the connection be reused when the redirect's body is short.
    std::array<std::byte, kRedirectDrain> sink;
    (void)r->body->Read(sink);
    r.reset();

    Request next;
    next.url = *next_url;
    next.method = method;
    next.deadline = req.deadline;
    if (!keep_body && method != "GET" && method != "HEAD") next.method = "GET";
    if (keep_body && body) {
      if (Status rewound = body->Rewind(); !rewound) {
        return std::unexpected(requestError(first_method, url, rewound.error()));
      }
      next.body = body;
    } else {
      body = nullptr;
    }
    same_origin = stays;
    // No Referer: the previous URL can carry a share code in its query.
    for (const auto& [name, value] : first_headers.entries()) {
      if (EqualFold(name, "Referer") || (IsCredentialHeader(name) && !same_origin)) continue;
      next.headers.Add(name, value);
    }
    req = std::move(next);
  }
}

}  // namespace vesko::http
