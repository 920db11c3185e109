// HTTP/3 first, then TCP for good: the transport every service call goes through.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "http/http.h"
#include "http/proxy.h"
#include "http/url.h"

namespace vesko::http {

// Whether a proxy applies to a URL.
using ProxyCheck = std::function<bool(const std::string& url)>;

// Sends each request over h3 until the first HTTP/3 failure, then over h2 for the rest of
// the transport's life. The failed request is resent over h2, its body rewound, when the
// body can rewind; otherwise h3's error is returned, and so is a failed rewind's. A request
// that a proxy applies to goes straight to h2, which sends it through the proxy: h3 knows
// no proxy and would reach the server directly. That is no HTTP/3 failure, so it leaves the
// switch alone. The check's answer is kept per origin: the environment stays as it is for
// the life of the process. Safe from several threads. A missing side stops the program.
class FallbackTransport final : public Transport {
 public:
  FallbackTransport(std::shared_ptr<Transport> h3, std::shared_ptr<Transport> h2,
                    ProxyCheck proxied = EnvironmentProxyApplies)
      : h3_(std::move(h3)), h2_(std::move(h2)), proxied_(std::move(proxied)) {}
  Result<std::unique_ptr<Response>> RoundTrip(Request& req) override;
  bool ForceH2() const { return force_h2_.load(); }

 private:
  bool Proxied(const std::string& url);

  std::shared_ptr<Transport> h3_;
  std::shared_ptr<Transport> h2_;
  ProxyCheck proxied_;
  std::atomic<bool> force_h2_{false};
  std::mutex proxied_mu_;
  std::map<Origin, bool> proxied_by_origin_;
};

}  // namespace vesko::http
