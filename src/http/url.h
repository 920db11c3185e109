// URLs: the one parser (libcurl's URL API underneath; nothing else includes curl for this),
// reference resolution for Location headers and the origin redirects compare.
#pragma once

#include <compare>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vesko::http {

// Scheme, host and port: two URLs with equal origins talk to the same server.
struct Origin {
  std::string scheme;
  std::string host;
  int port = 0;
  auto operator<=>(const Origin&) const = default;
};

struct URL {
  std::string scheme;    // lower-case: "https"
  std::string host;      // lower-case; an IPv6 literal keeps its brackets: "[::1]"
  int port = 0;          // the explicit port, else 80 for http and 443 for https, else 0
  std::string path;      // percent-decoded: "/files/a b"; "/" when the URL has none; empty
                         // when decoding would yield a control character (raw_path has it)
  std::string raw_path;  // as written, with "." and ".." segments removed: "/files/a%20b"
  std::string query;     // after "?", as written; empty when there is none

  http::Origin Origin() const { return {scheme, host, port}; }
};

// Parses an absolute URL; schemes other than http and https are accepted too. Pure; safe
// from any thread. Errors read `invalid URL "TEXT": reason`, the reason being libcurl's with a
// lower-case first letter: `invalid URL "http://[::1": bad IPv6 address`.
Result<URL> ParseURL(std::string_view text);

// The origin of an absolute URL; nothing when ParseURL refuses it.
std::optional<Origin> OriginOf(std::string_view url);

// Whether a resolved URL keeps the reference's "#fragment".
enum class Fragment { kKeep, kDrop };

// ref (absolute, or relative as in a Location header) resolved against the absolute URL
// base by RFC 3986, in libcurl's normal form. Errors: the reason alone, lower-case first
// letter ("bad IPv6 address"); callers put the header in front.
Result<std::string> ResolveReference(std::string_view base, std::string_view ref,
                                     Fragment fragment);

// A query value: letters, digits and "-_.~" kept, space as "+", every other byte as %XX
// (upper-case hex). Pure.
std::string QueryEscape(std::string_view text);

// One path segment: letters, digits and "-_.~" kept, every other byte as %XX (upper-case
// hex), "/" included. A segment of "." or ".." comes out as "%2E" or "%2E%2E", since
// libcurl and servers would otherwise drop it or climb a level. Pure.
std::string PathEscape(std::string_view text);

// url without user name, password and fragment, as a Referer header carries it; empty when
// url cannot be parsed.
std::string RefererForm(std::string_view url);

}  // namespace vesko::http
