#include "internal/cli/network/httpclient.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "internal/platform/http/curl_transport.h"
#include "internal/platform/http/proxy.h"

namespace vesko::network {
namespace {

// A missing side is a programming error, not something a caller could handle.
[[noreturn]] void transportIsNil() {
  std::fputs("transport is nil\n", stderr);
  std::abort();
}

http::Transport& need(const std::shared_ptr<http::Transport>& t) {
  if (t == nullptr) transportIsNil();
  return *t;
}

}  // namespace

bool EnvironmentProxyApplies(const std::string& url) { return !http::EnvironmentProxy(url).empty(); }

Result<std::unique_ptr<http::Response>> fallbackTransport::RoundTrip(http::Request& req) {
  if (forceH2_.load()) return need(h2_).RoundTrip(req);
  // Checked per request: the proxy depends on the URL.
  if (proxied_ && proxied_(req.url)) return need(h2_).RoundTrip(req);

  // Decided before the attempt: a transport may hold on to the body while it runs.
  const bool had_body = req.body != nullptr;
  const bool replayable = !had_body || static_cast<bool>(req.get_body);

  auto resp = need(h3_).RoundTrip(req);
  if (resp) return resp;

  forceH2_.exchange(true);
  if (!replayable) return resp;
  if (req.get_body) {
    auto fresh = req.get_body();
    if (!fresh) return std::unexpected(std::move(fresh.error()));
    req.body = std::move(*fresh);
  }
  return need(h2_).RoundTrip(req);
}

http::Client& SharedClient() {
  // Never destroyed: requests may still be running on other threads when the process
  // ends, and the connection pools live as long as the process anyway.
  static http::Client* client = new http::Client(std::make_shared<fallbackTransport>(
      std::make_shared<http::CurlTransport>(http::CurlOptions(http::Protocol::kHttp3Only)),
      std::make_shared<http::CurlTransport>(http::CurlOptions(http::Protocol::kTcp))));
  return *client;
}

}  // namespace vesko::network
