// Which proxy the TCP transport takes from the environment for a URL, decided by libcurl's
// own rules, so a caller can tell in advance whether a request would go through one.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vesko::http {

// Reads one environment variable; nothing when it is unset.
using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

// The process environment.
std::optional<std::string> ProcessEnv(const std::string& name);

// The proxy libcurl would use for url with no proxy option set, or "" when none applies.
// The rules: a host that no_proxy (else NO_PROXY) names goes direct; "*" names every host;
// otherwise the list is separated by commas, blanks around an element ignored, and an
// element matches the host itself or any name ending in "." plus the element (a leading
// or trailing dot ignored, letters compared case-insensitively), or for an IPv4 address
// the address or a CIDR block ("10.0.0.0/8"). Otherwise the proxy is <scheme>_proxy, for
// every scheme but http also <SCHEME>_PROXY, then all_proxy, then ALL_PROXY; the first
// that is set and not empty wins. A URL that does not parse gets "". Pure apart from env;
// safe from any thread as long as nothing changes the environment.
std::string EnvironmentProxy(std::string_view url, const EnvLookup& env = ProcessEnv);

}  // namespace vesko::http
