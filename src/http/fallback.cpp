#include "http/fallback.h"

#include <cstdio>
#include <cstdlib>

namespace vesko::http {
namespace {

// A missing side is a programming error, not something a caller could handle.
[[noreturn]] void missingTransport() {
  std::fputs("transport is missing\n", stderr);
  std::abort();
}

Transport& need(const std::shared_ptr<Transport>& t) {
  if (t == nullptr) missingTransport();
  return *t;
}

}  // namespace

Result<std::unique_ptr<Response>> FallbackTransport::RoundTrip(Request& req) {
  if (force_h2_.load()) return need(h2_).RoundTrip(req);
  // Checked per request: the proxy depends on the URL.
  if (proxied_ && proxied_(req.url)) return need(h2_).RoundTrip(req);

  auto resp = need(h3_).RoundTrip(req);
  if (resp) return resp;

  force_h2_.exchange(true);
  if (!req.Replayable()) return resp;
  if (req.body) {
    if (Status rewound = req.body->Rewind(); !rewound)
      return std::unexpected(std::move(rewound.error()));
  }
  return need(h2_).RoundTrip(req);
}

}  // namespace vesko::http
