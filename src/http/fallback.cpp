#include "http/fallback.h"

#include <cstdio>
#include <cstdlib>
#include <optional>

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

bool FallbackTransport::Proxied(const std::string& url) {
  if (!proxied_) return false;
  // The answer depends on the origin, never the path; a URL without one is asked anew.
  const std::optional<Origin> origin = OriginOf(url);
  if (!origin) return proxied_(url);
  const std::scoped_lock lock(proxied_mu_);
  auto it = proxied_by_origin_.find(*origin);
  if (it == proxied_by_origin_.end()) it = proxied_by_origin_.emplace(*origin, proxied_(url)).first;
  return it->second;
}

Result<std::unique_ptr<Response>> FallbackTransport::RoundTrip(Request& req) {
  if (force_h2_.load()) return need(h2_).RoundTrip(req);
  if (Proxied(req.url)) return need(h2_).RoundTrip(req);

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
