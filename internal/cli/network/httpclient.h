// The one HTTP client every service call goes through: HTTP/3 first, then TCP for good.
#pragma once

#include <atomic>
#include <memory>

#include "internal/platform/http/http.h"

namespace vesko::network {

// Sends each request over h3 until the first HTTP/3 failure, then over h2 for the rest of
// the process. The failed request is resent over h2 when its body can be replayed.
class fallbackTransport final : public http::Transport {
 public:
  fallbackTransport(std::shared_ptr<http::Transport> h3, std::shared_ptr<http::Transport> h2)
      : h3_(std::move(h3)), h2_(std::move(h2)) {}
  Result<std::unique_ptr<http::Response>> RoundTrip(http::Request& req) override;
  bool forceH2() const { return forceH2_.load(); }

 private:
  std::shared_ptr<http::Transport> h3_;
  std::shared_ptr<http::Transport> h2_;
  std::atomic<bool> forceH2_{false};
};

// The process-wide client over a fallbackTransport of two libcurl transports, created on
// first use; safe from several threads. Only Run calls it: everything else is handed the
// client it uses.
http::Client& SharedClient();

}  // namespace vesko::network
