/*
 * Runs EnvironmentProxy over a table of URLs and environments and compares its answer with the
 * expected proxy. Each row carries its own variables, which lookup wraps into the reader passed as
 * the second argument, so the process environment plays no part and rows cannot affect one
 * another. The rows cover which variable wins, how the no_proxy list is matched, and input that is
 * not a URL.
 */
#include "internal/platform/http/proxy.h"

#include <gtest/gtest.h>

#include <map>

namespace vesko::http {
namespace {

using Vars = std::map<std::string, std::string>;

// The returned function holds its own copy of vars, so it stays valid after the caller's map is
// gone. A missing name gives nullopt while a name mapped to "" gives an empty string; the "empty
// counts as unset" row needs that difference. Keys compare case-sensitively, so https_proxy and
// HTTPS_PROXY are separate variables.
EnvLookup lookup(const Vars& vars) {
  return [vars](const std::string& name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(EnvironmentProxyTest, FollowsLibcurlsRules) {
  const std::string p = "http://proxy.lan:3128";
  const struct {
    std::string name;
    std::string url;
    // The row's whole environment: a variable not listed here reads as unset.
    Vars vars;
    // An empty string means the request goes direct.
    std::string want;
  } cases[] = {
      {"none set", "https://vesko.example/api/v1", {}, ""},
      {"https_proxy", "https://vesko.example/api/v1", {{"https_proxy", p}}, p},
      {"HTTPS_PROXY", "https://vesko.example/api/v1", {{"HTTPS_PROXY", p}}, p},
      {"lower case first",
       "https://vesko.example/",
       {{"https_proxy", p}, {"HTTPS_PROXY", "http://other:1"}},
       p},
      {"empty counts as unset",
       "https://vesko.example/",
       {{"https_proxy", ""}, {"HTTPS_PROXY", p}},
       p},
      {"all_proxy", "https://vesko.example/", {{"all_proxy", p}}, p},
      {"ALL_PROXY", "https://vesko.example/", {{"ALL_PROXY", p}}, p},
      {"scheme's own before all_proxy",
       "https://vesko.example/",
       {{"all_proxy", "http://a:1"}, {"HTTPS_PROXY", p}},
       p},
      {"http_proxy is not for https", "https://vesko.example/", {{"http_proxy", p}}, ""},
      {"http_proxy for http", "http://vesko.example/", {{"http_proxy", p}}, p},
      {"HTTP_PROXY is never read", "http://vesko.example/", {{"HTTP_PROXY", p}}, ""},
      {"all_proxy for http", "http://127.0.0.1:8080/", {{"ALL_PROXY", p}}, p},
      {"no_proxy star", "https://vesko.example/", {{"HTTPS_PROXY", p}, {"no_proxy", "*"}}, ""},
      {"no_proxy exact",
       "https://vesko.example/",
       {{"HTTPS_PROXY", p}, {"no_proxy", "vesko.example"}},
       ""},
      {"no_proxy suffix",
       "https://api.vesko.example/",
       {{"HTTPS_PROXY", p}, {"no_proxy", ".vesko.example"}},
       ""},
      {"no_proxy domain",
       "https://api.vesko.example/",
       {{"HTTPS_PROXY", p}, {"NO_PROXY", "vesko.example"}},
       ""},
      {"no_proxy case",
       "https://Vesko.Example/",
       {{"HTTPS_PROXY", p}, {"no_proxy", "VESKO.example"}},
       ""},
      {"no_proxy not a suffix",
       "https://notvesko.example/",
       {{"HTTPS_PROXY", p}, {"no_proxy", "vesko.example"}},
       p},
      {"no_proxy list",
       "https://vesko.example/",
       {{"HTTPS_PROXY", p}, {"no_proxy", "a.lan, vesko.example ,b"}},
       ""},
      {"no_proxy other host",
       "https://vesko.example/",
       {{"HTTPS_PROXY", p}, {"no_proxy", "a.lan,b.lan"}},
       p},
      {"no_proxy port ignored",
       "https://vesko.example:8443/",
       {{"HTTPS_PROXY", p}, {"no_proxy", "vesko.example"}},
       ""},
      {"blank ends the list",
       "https://vesko.example/",
       {{"HTTPS_PROXY", p}, {"no_proxy", "a.lan vesko.example"}},
       p},
      {"lower no_proxy first",
       "https://vesko.example/",
       {{"HTTPS_PROXY", p}, {"no_proxy", "a.lan"}, {"NO_PROXY", "*"}},
       p},
      {"no_proxy ip",
       "https://127.0.0.1:4443/",
       {{"HTTPS_PROXY", p}, {"no_proxy", "127.0.0.1"}},
       ""},
      {"no_proxy cidr", "https://10.1.2.3/", {{"HTTPS_PROXY", p}, {"no_proxy", "10.0.0.0/8"}}, ""},
      {"outside the cidr",
       "https://11.1.2.3/",
       {{"HTTPS_PROXY", p}, {"no_proxy", "10.0.0.0/8"}},
       p},
      {"no_proxy ipv6", "https://[::1]:4443/", {{"HTTPS_PROXY", p}, {"no_proxy", "::1"}}, ""},
      {"not a url", "::", {{"HTTPS_PROXY", p}}, ""},
  };
  for (const auto& c : cases) {
    // Adds the row's name to a failure message, since all rows share the one expectation below.
    SCOPED_TRACE(c.name);
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch.
    EXPECT_EQ(EnvironmentProxy(c.url, lookup(c.vars)), c.want);
  }
}

}  // namespace
}  // namespace vesko::http
