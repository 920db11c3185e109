/*
 * Checks EnvironmentProxyApplies against one table of URLs and proxy variables, in two ways. The
 * first pass fills in fixed ports and compares the answer with the table alone. The second starts
 * loopback listeners for a proxy and a target, asks the function, then sends the same URL through
 * CurlTransport and sees which listener was reached. For that to work the variables must be set
 * before the question is asked, and the counters reset before each case. The listeners count on
 * their own thread, so the counters are atomic.
 */
#include "http/proxy.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "http/curl_transport.h"
#include "test/support/scoped.h"

namespace vesko::http {
namespace {

using Vars = std::map<std::string, std::string>;

// Every variable libcurl reads for a proxy, unset but for the ones a case gives.
class ProxyEnv {
 public:
  // Upper-case and lower-case spellings are separate variables, so both are held for each of the
  // four names. One left over from the shell that runs the tests would otherwise decide a case.
  ProxyEnv() {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                             "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
      envs_.emplace(name, std::make_unique<testkit::ScopedEnv>(name, std::nullopt));
    }
  }
  void Set(const Vars& vars) {
    // Walks the held names rather than vars, so a variable set by the last case and absent from
    // this one is unset again. An empty value in vars is passed on as an empty string, not as
    // unset; the "empty https_proxy" cases depend on that difference. A name outside the eight
    // would be ignored.
    for (auto& [name, env] : envs_) {
      auto it = vars.find(name);
      env->Set(it == vars.end() ? std::nullopt : std::optional(it->second));
    }
  }

 private:
  std::map<std::string, std::unique_ptr<testkit::ScopedEnv>> envs_;
};

// "{T}" is the target's port, "{P}" the proxy's.
std::string fill(std::string s, int target, int proxy) {
  for (const auto& [mark, port] : {std::pair{"{T}", target}, std::pair{"{P}", proxy}}) {
    for (size_t at = s.find(mark); at != std::string::npos; at = s.find(mark))
      s.replace(at, 3, std::to_string(port));
  }
  return s;
}

struct Case {
  std::string name;
  std::string url;
  Vars vars;
  // The expected answer of the function and also the expected route of the real request, so one
  // table serves both tests.
  bool via_proxy;
};

// Names under .localhost resolve to the loopback inside libcurl, so every case can also
// run as a real request.
std::vector<Case> cases() {
  const std::string p = "http://127.0.0.1:{P}";
  const std::string v4 = "https://127.0.0.1:{T}/api/v1";
  const std::string v6 = "https://[::1]:{T}/api/v1";
  const std::string name = "https://vesko.localhost:{T}/api/v1";
  const std::string plain = "http://127.0.0.1:{T}/api/v1";
  // Sets https_proxy along with the list, so for the https URLs it is used with, the list alone
  // decides: a match means direct, no match means the proxy.
  auto no = [&](std::string list) {
    return Vars{{"https_proxy", p}, {"no_proxy", std::move(list)}};
  };
  return {
      // Which variables.
      {"none set", v4, {}, false},
      {"https_proxy", v4, {{"https_proxy", p}}, true},
      {"HTTPS_PROXY", v4, {{"HTTPS_PROXY", p}}, true},
      {"empty https_proxy is unset", v4, {{"https_proxy", ""}, {"HTTPS_PROXY", p}}, true},
      {"empty https_proxy alone", v4, {{"https_proxy", ""}}, false},
      {"all_proxy", v4, {{"all_proxy", p}}, true},
      {"ALL_PROXY", v4, {{"ALL_PROXY", p}}, true},
      {"http_proxy is not for https", v4, {{"http_proxy", p}, {"HTTP_PROXY", p}}, false},
      {"http_proxy for http", plain, {{"http_proxy", p}}, true},
      {"HTTP_PROXY is never read", plain, {{"HTTP_PROXY", p}}, false},
      {"https_proxy is not for http", plain, {{"https_proxy", p}, {"HTTPS_PROXY", p}}, false},
      {"all_proxy for http", plain, {{"ALL_PROXY", p}}, true},
      {"no_proxy for http", plain, {{"http_proxy", p}, {"no_proxy", "127.0.0.1"}}, false},
      // Which no_proxy, and the star.
      {"no_proxy star", v4, no("*"), false},
      {"NO_PROXY star", v4, {{"https_proxy", p}, {"NO_PROXY", "*"}}, false},
      {"no_proxy before NO_PROXY",
       v4,
       {{"https_proxy", p}, {"no_proxy", "other.localhost"}, {"NO_PROXY", "*"}},
       true},
      {"empty no_proxy is unset",
       v4,
       {{"https_proxy", p}, {"no_proxy", ""}, {"NO_PROXY", "*"}},
       false},
      {"star after a blank is no star", v4, no(" *"), true},
      {"star in a list is no star", v4, no("*,other.localhost"), true},
      {"star for a name", name, no("*"), false},
      // IPv4 and CIDR.
      {"address", v4, no("127.0.0.1"), false},
      {"other address", v4, no("127.0.0.2"), true},
      {"cidr", v4, no("127.0.0.0/8"), false},
      {"cidr /32", v4, no("127.0.0.1/32"), false},
      {"other cidr", v4, no("10.0.0.0/8"), true},
      {"cidr /0 is the address alone", v4, no("0.0.0.0/0"), true},
      {"cidr /0 of the address", v4, no("127.0.0.1/0"), false},
      {"cidr too wide", v4, no("127.0.0.1/33"), true},
      {"cidr without bits", v4, no("127.0.0.1/"), true},
      {"short form in the list", v4, no("127.1"), true},
      {"short form in the URL", "https://127.1:{T}/api/v1", no("127.0.0.1"), false},
      {"name for an address", v4, no("localhost"), true},
      {"IPv6 for an IPv4 address", v4, no("::1"), true},
      // IPv6 and brackets.
      {"IPv6 address", v6, no("::1"), false},
      {"IPv6 in brackets", v6, no("[::1]"), true},
      {"IPv6 spelled out", v6, no("0:0:0:0:0:0:0:1"), false},
      {"IPv6 cidr /128", v6, no("::1/128"), false},
      {"IPv6 cidr /64", v6, no("::/64"), false},
      {"IPv6 cidr /0 is the address alone", v6, no("::/0"), true},
      {"IPv6 cidr in brackets", v6, no("[::1]/128"), true},
      {"IPv6 other address", v6, no("::2"), true},
      {"IPv4 cidr for IPv6", v6, no("0.0.0.0/0"), true},
      {"star for IPv6", v6, no("*"), false},
      // Ports.
      {"address with port", v4, no("127.0.0.1:{T}"), true},
      {"name with port", name, no("vesko.localhost:{T}"), true},
      {"port in the URL", name, no("vesko.localhost"), false},
      // Names, wildcards, case.
      {"name", name, no("vesko.localhost"), false},
      {"domain", name, no("localhost"), false},
      {"domain with a leading dot", name, no(".localhost"), false},
      {"wildcard is no pattern", name, no("*.localhost"), true},
      {"not a suffix", name, no("sko.localhost"), true},
      {"longer name", name, no("api.vesko.localhost"), true},
      {"case in the list", name, no("VESKO.LocalHost"), false},
      {"case in the URL", "https://VESKO.localhost:{T}/api/v1", no("vesko.localhost"), false},
      {"address for a name", name, no("127.0.0.1"), true},
      // Trailing dots.
      {"trailing dot in the URL", "https://vesko.localhost.:{T}/", no("vesko.localhost"), false},
      {"trailing dot in the list", name, no("vesko.localhost."), false},
      {"two trailing dots in the list", name, no("vesko.localhost.."), true},
      {"trailing dots on both", "https://vesko.localhost.:{T}/", no("vesko.localhost."), false},
      // The list.
      {"list with blanks", name, no("a.localhost , vesko.localhost"), false},
      {"commas in a row", name, no("a.localhost,,vesko.localhost"), false},
      {"blank ends the list", name, no("a.localhost vesko.localhost"), true},
      {"other names", name, no("a.localhost,b.localhost"), true},
  };
}

TEST(EnvironmentProxyAppliesTest, FollowsLibcurlsRules) {
  ProxyEnv env;
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    Vars vars;
    // Variable values carry marks as well, "{P}" in the proxy URL and "{T}" in some no_proxy
    // lists. The two ports need no listener here, since the check stops before it connects.
    for (const auto& [k, v] : c.vars) vars[k] = fill(v, 4443, 3128);
    env.Set(vars);
    EXPECT_EQ(EnvironmentProxyApplies(fill(c.url, 4443, 3128)), c.via_proxy);
  }
}

TEST(EnvironmentProxyAppliesTest, WhatLibcurlRejectsCountsAsProxied) {
  // With every proxy variable unset, a usable http or https URL would give false, so true can only
  // come from the fallback. These URLs fail before a callback runs; ftp does because the function
  // allows only http and https.
  ProxyEnv env;
  for (const char* url : {"::", "", "ftp://127.0.0.1/", "https://[::1/"}) {
    SCOPED_TRACE(url);
    EXPECT_TRUE(EnvironmentProxyApplies(url));
  }
}

// A TCP listener on the loopback.
int listener(int family, int port) {
  // Port 0 lets the kernel pick a free port, which portOf reads back. The caller owns the returned
  // descriptor; -1 means the family or the port is not available.
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_storage ss{};
  socklen_t len = 0;
  if (family == AF_INET) {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a->sin_port = htons(static_cast<uint16_t>(port));
    len = sizeof *a;
  } else {
    // Keeps the socket to IPv6 whatever the system default is, since the IPv4 target already holds
    // the same port number.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    a->sin6_family = AF_INET6;
    a->sin6_addr = in6addr_loopback;
    a->sin6_port = htons(static_cast<uint16_t>(port));
    len = sizeof *a;
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(fd, 8) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int portOf(int fd) {
  // Zeroed so that a failed getsockname, as for descriptor -1, gives port 0 instead of stray
  // bytes: family 0 takes the IPv6 branch and reads a zero port.
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
  return ss.ss_family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port)
                                 : ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
}

// A proxy and a target that count the connections they get and close each at once, so a
// request fails as soon as it has shown where it went. The target listens on 127.0.0.1
// and, where the machine has it, on [::1], on one port.
class Listeners {
 public:
  Listeners() {
    proxy_ = listener(AF_INET, 0);
    // The kernel picks the IPv4 port, and that number may be taken on [::1], so the pair is tried
    // again with a new port, up to 20 times. Without IPv6 all tries fail, target6_ stays -1 and
    // the IPv4 listener of the last try remains in use.
    for (int tries = 0; tries < 20 && target6_ < 0; ++tries) {
      if (target4_ >= 0) ::close(target4_);
      target4_ = listener(AF_INET, 0);
      if (target4_ < 0) break;
      target6_ = listener(AF_INET6, portOf(target4_));
    }
    // Started last: serve() reads the three descriptors without a lock, so they must not change
    // once it runs.
    thread_ = std::thread([this] { serve(); });
  }
  ~Listeners() {
    // Stop, join, then close. Closing first could let the descriptor numbers be reused while the
    // thread still polls them. The join waits for at most about one poll timeout.
    stop_ = true;
    thread_.join();
    for (int fd : {proxy_, target4_, target6_}) {
      if (fd >= 0) ::close(fd);
    }
  }
  Listeners(const Listeners&) = delete;
  Listeners& operator=(const Listeners&) = delete;

  bool ok() const { return proxy_ >= 0 && target4_ >= 0; }
  bool HasIPv6() const { return target6_ >= 0; }
  int ProxyPort() const { return portOf(proxy_); }
  int TargetPort() const { return portOf(target4_); }
  int proxied() const { return proxied_; }
  int direct() const { return direct_; }
  void Reset() {
    proxied_ = 0;
    direct_ = 0;
  }

 private:
  void serve() {
    while (!stop_) {
      // poll skips a negative descriptor and reports no events for it, so a missing IPv6 listener
      // needs no special case.
      pollfd fds[3] = {{proxy_, POLLIN, 0}, {target4_, POLLIN, 0}, {target6_, POLLIN, 0}};
      // The 20 ms timeout is what lets the loop notice stop_ when no connection comes.
      if (::poll(fds, 3, 20) <= 0) continue;
      for (const pollfd& p : fds) {
        if ((p.revents & POLLIN) == 0) continue;
        const int conn = ::accept(p.fd, nullptr, nullptr);
        if (conn < 0) continue;
        // Counted before the close the request waits for.
        ++(p.fd == proxy_ ? proxied_ : direct_);
        ::close(conn);
      }
    }
  }

  int proxy_ = -1;
  int target4_ = -1;
  int target6_ = -1;
  std::atomic<int> proxied_{0};
  std::atomic<int> direct_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The same cases as real requests through the TCP transport: the answer says "direct"
// only where libcurl's own request went straight to the target.
TEST(EnvironmentProxyAppliesTest, AgreesWithLibcurlsOwnRequests) {
  Listeners net;
  ASSERT_TRUE(net.ok());
  ProxyEnv env;
  for (const Case& c : cases()) {
    // An IPv6 literal cannot reach the target without its second listener. Cases that use a name
    // still run, as they can fall back to 127.0.0.1.
    if (!net.HasIPv6() && c.url.find("[::1]") != std::string::npos) continue;
    SCOPED_TRACE(c.name);
    net.Reset();
    Vars vars;
    for (const auto& [k, v] : c.vars) vars[k] = fill(v, net.TargetPort(), net.ProxyPort());
    env.Set(vars);
    const std::string url = fill(c.url, net.TargetPort(), net.ProxyPort());

    const bool applies = EnvironmentProxyApplies(url);
    // Has to be read before the real request below, which raises one of the counters itself.
    EXPECT_EQ(net.proxied() + net.direct(), 0) << "the check itself connected";

    CurlTransport tcp{CurlOptions(Protocol::kTcp)};
    Request req;
    req.method = "GET";
    req.url = url;
    // Failure is the expected outcome, because the listener closes the connection without a reply.
    // The route is read from the counters, not from the result.
    EXPECT_FALSE(tcp.RoundTrip(req).has_value());
    // Exactly one connection: none would mean the request reached neither listener, and two would
    // leave its route unclear.
    EXPECT_EQ(net.proxied() + net.direct(), 1);
    const bool went_via_proxy = net.proxied() > 0;
    EXPECT_EQ(went_via_proxy, c.via_proxy);
    // Names the harmful direction in the output; the comparison after it catches a mismatch either
    // way.
    if (!applies) {
      EXPECT_FALSE(went_via_proxy) << "said direct, but libcurl used the proxy";
    }
    EXPECT_EQ(applies, went_via_proxy);
  }
}

}  // namespace
}  // namespace vesko::http
