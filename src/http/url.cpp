#include "http/url.h"

#include <curl/curl.h>

#include <charconv>
#include <memory>
#include <optional>

namespace vesko::http {
namespace {

std::string asciiLower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// libcurl's text for a URL API failure with a lower-case first letter, the way the rest of
// our messages start.
std::string reasonOf(CURLUcode rc) {
  std::string reason = curl_url_strerror(rc);
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') {
    reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  }
  return reason;
}

class CurlURL {
 public:
  CurlURL() : h_(curl_url(), &curl_url_cleanup) {}

  // Any URL scheme is accepted; the transport decides later what it can talk to.
  CURLUcode Set(std::string_view url) {
    if (!h_) return CURLUE_OUT_OF_MEMORY;
    // curl wants a terminated string; a string_view may not be one.
    const std::string text(url);
    return curl_url_set(h_.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
  }
  void Clear(CURLUPart part) { curl_url_set(h_.get(), part, nullptr, 0); }
  // The part, or nullopt when it is missing or cannot be produced with these flags.
  std::optional<std::string> Get(CURLUPart part, unsigned flags = 0) const {
    char* out = nullptr;
    if (curl_url_get(h_.get(), part, &out, flags) != CURLUE_OK || out == nullptr) {
      return std::nullopt;
    }
    std::string s(out);
    curl_free(out);
    return s;
  }
  CURLUcode GetURL(std::string& out) const {
    char* text = nullptr;
    CURLUcode rc = curl_url_get(h_.get(), CURLUPART_URL, &text, 0);
    if (rc == CURLUE_OK) {
      out = text;
      curl_free(text);
    }
    return rc;
  }

 private:
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> h_;
};

// RFC 3986's unreserved characters, which mean the same escaped or not.
bool unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

void appendEscaped(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 0xf];
}

int defaultPort(std::string_view scheme) {
  if (scheme == "http") return 80;
  if (scheme == "https") return 443;
  return 0;
}

}  // namespace

Result<URL> ParseURL(std::string_view text) {
  CurlURL u;
  if (CURLUcode rc = u.Set(text); rc != CURLUE_OK) {
    return Fail("invalid URL \"" + std::string(text) + "\": " + reasonOf(rc));
  }
  URL url;
  url.scheme = asciiLower(u.Get(CURLUPART_SCHEME).value_or(""));
  url.host = asciiLower(u.Get(CURLUPART_HOST).value_or(""));
  url.port = defaultPort(url.scheme);
  if (auto port = u.Get(CURLUPART_PORT)) {
    // curl has checked it is a number from 0 to 65535.
    std::from_chars(port->data(), port->data() + port->size(), url.port);
  }
  url.raw_path = u.Get(CURLUPART_PATH).value_or("/");
  // curl refuses to decode to control characters; the path is then left empty.
  url.path = u.Get(CURLUPART_PATH, CURLU_URLDECODE).value_or("");
  url.query = u.Get(CURLUPART_QUERY).value_or("");
  return url;
}

std::optional<Origin> OriginOf(std::string_view url) {
  auto u = ParseURL(url);
  if (!u) return std::nullopt;
  return u->Origin();
}

Result<std::string> ResolveReference(std::string_view base, std::string_view ref,
                                     Fragment fragment) {
  CurlURL u;
  CURLUcode rc = u.Set(base);
  if (rc == CURLUE_OK) rc = u.Set(ref);
  if (rc == CURLUE_OK && fragment == Fragment::kDrop) u.Clear(CURLUPART_FRAGMENT);
  std::string out;
  if (rc == CURLUE_OK) rc = u.GetURL(out);
  if (rc != CURLUE_OK) return Fail(reasonOf(rc));
  return out;
}

std::string RefererForm(std::string_view url) {
  CurlURL u;
  if (u.Set(url) != CURLUE_OK) return "";
  u.Clear(CURLUPART_USER);
  u.Clear(CURLUPART_PASSWORD);
  u.Clear(CURLUPART_FRAGMENT);
  std::string out;
  return u.GetURL(out) == CURLUE_OK ? out : "";
}

std::string QueryEscape(std::string_view text) {
  std::string out;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (unreserved(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      appendEscaped(out, c);
    }
  }
  return out;
}

std::string PathEscape(std::string_view text) {
  std::string out;
  const bool dots = text == "." || text == "..";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (unreserved(c) && !dots) {
      out += static_cast<char>(c);
    } else {
      appendEscaped(out, c);
    }
  }
  return out;
}

}  // namespace vesko::http
