// The one HTTP client every service call goes through: HTTP/3 first, then TCP for good.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "internal/platform/http/http.h"

namespace vesko::network {

// Whether a proxy applies to a URL.
using ProxyCheck = std::function<bool(const std::string& url)>;

// True when libcurl would send a request for url through a proxy from the environment
// (http::EnvironmentProxy).
bool EnvironmentProxyApplies(const std::string& url);

// Sends each request over h3 until the first HTTP/3 failure, then over h2 for the rest of
// the process. The failed request is resent over h2 when its body can be replayed.
// A request that a proxy applies to goes straight to h2, which sends it through the proxy:
// h3 knows no proxy and would reach the server directly. That is no HTTP/3 failure, so it
// leaves the switch alone.
class fallbackTransport final : public http::Transport {
 public:
  fallbackTransport(std::shared_ptr<http::Transport> h3, std::shared_ptr<http::Transport> h2,
                    ProxyCheck proxied = EnvironmentProxyApplies)
      : h3_(std::move(h3)), h2_(std::move(h2)), proxied_(std::move(proxied)) {}
  Result<std::unique_ptr<http::Response>> RoundTrip(http::Request& req) override;
  bool forceH2() const { return forceH2_.load(); }

 private:
  std::shared_ptr<http::Transport> h3_;
  std::shared_ptr<http::Transport> h2_;
  ProxyCheck proxied_;
  std::atomic<bool> forceH2_{false};
};

// The process-wide client over a fallbackTransport of two libcurl transports, created on
// first use; safe from several threads. Only Run calls it: everything else is handed the
// client it uses.
http::Client& SharedClient();

}  // namespace vesko::network
