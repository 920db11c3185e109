#include "internal/platform/http/proxy.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>

#include "internal/base/strings.h"
#include "internal/platform/http/url.h"

namespace vesko::http {
namespace {

std::string upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// The first variable of names that is set and not empty: libcurl takes an empty one for
// unset.
std::string firstSet(const EnvLookup& env, std::initializer_list<std::string> names) {
  for (const std::string& name : names) {
    std::optional<std::string> v = env(name);
    if (v && !v->empty()) return *v;
  }
  return "";
}

std::optional<uint32_t> ipv4(std::string_view text) {
  in_addr addr{};
  if (::inet_pton(AF_INET, std::string(text).c_str(), &addr) != 1) return std::nullopt;
  return ntohl(addr.s_addr);
}

bool matchesIPv4(uint32_t host, std::string_view element) {
  int bits = 32;
  if (size_t slash = element.find('/'); slash != std::string_view::npos) {
    std::string_view digits = element.substr(slash + 1);
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), bits);
    if (ec != std::errc() || end != digits.data() + digits.size() || bits < 0 || bits > 32)
      return false;
    element = element.substr(0, slash);
  }
  std::optional<uint32_t> net = ipv4(element);
  if (!net) return false;
  const uint32_t mask = bits == 0 ? 0 : ~uint32_t{0} << (32 - bits);
  return (host & mask) == (*net & mask);
}

bool matchesName(std::string_view host, std::string_view element) {
  if (!element.empty() && element.back() == '.') element.remove_suffix(1);
  if (!element.empty() && element.front() == '.') element.remove_prefix(1);
  if (element.empty()) return false;
  if (element.size() == host.size()) return EqualFold(element, host);
  return element.size() < host.size() && host[host.size() - element.size() - 1] == '.' &&
         EqualFold(element, host.substr(host.size() - element.size()));
}

// Whether the no_proxy list names host (lower-case, an IPv6 literal without brackets).
bool bypassed(std::string_view host, std::string_view list) {
  if (list.empty()) return false;
  if (list == "*") return true;
  const std::optional<uint32_t> v4 = ipv4(host);
  const bool v6 = host.find(':') != std::string_view::npos;
  if (!v4 && !v6 && !host.empty() && host.back() == '.') host.remove_suffix(1);
  size_t i = 0;
  auto blank = [&](size_t at) { return at < list.size() && (list[at] == ' ' || list[at] == '\t'); };
  while (i < list.size()) {
    while (blank(i)) ++i;
    const size_t start = i;
    while (i < list.size() && list[i] != ',' && list[i] != ' ' && list[i] != '\t') ++i;
    std::string_view element = list.substr(start, i - start);
    if (!element.empty()) {
      bool match = false;
      if (v4) {
        match = matchesIPv4(*v4, element);
      } else if (v6) {
        if (element.size() >= 2 && element.front() == '[' && element.back() == ']') {
          element = element.substr(1, element.size() - 2);
        }
        match = EqualFold(element, host);
      } else {
        match = matchesName(host, element);
      }
      if (match) return true;
    }
    while (blank(i)) ++i;
    // Like libcurl: anything but a comma after an element ends the list.
    if (i >= list.size() || list[i] != ',') break;
    while (i < list.size() && list[i] == ',') ++i;
  }
  return false;
}

}  // namespace

std::optional<std::string> ProcessEnv(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

std::string EnvironmentProxy(std::string_view url, const EnvLookup& env) {
  auto u = ParseURL(url);
  if (!u) return "";
  std::string host = u->host;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  if (bypassed(host, firstSet(env, {"no_proxy", "NO_PROXY"}))) return "";
  const std::string lower = u->scheme + "_proxy";
  // libcurl never reads HTTP_PROXY: a CGI program gets the client's "Proxy:" header there.
  std::string proxy = u->scheme == "http" ? firstSet(env, {lower})
                                          : firstSet(env, {lower, upper(lower)});
  if (proxy.empty()) proxy = firstSet(env, {"all_proxy", "ALL_PROXY"});
  return proxy;
}

}  // namespace vesko::http
