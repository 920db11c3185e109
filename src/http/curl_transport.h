// The libcurl transport: one class for both sides of the HTTP/3-to-TCP fallback.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "http/http.h"

namespace vesko::http {

enum class Protocol {
  // HTTP/3 over QUIC only, https only (other schemes fail at once), no proxy, 5 s for the
  // QUIC handshake.
  kHttp3Only,
  // TCP: HTTP/2 over TLS where the server offers it, HTTP/1.1 otherwise; proxies from the
  // environment as libcurl reads them; 30 s connect (TLS handshake included), 30 s TCP
  // keep-alive, 100 idle connections kept for at most 90 s, 1 s wait for 100-continue.
  kTcp,
};

struct CurlOptions {
  explicit CurlOptions(Protocol p = Protocol::kTcp, std::string ca_file = "")
      : protocol(p), ca_file_for_testing(std::move(ca_file)) {}

  Protocol protocol;
  // Tests only: a PEM file of extra trusted roots, used instead of the system store.
  std::string ca_file_for_testing;
  // An exchange that moves no byte either way for this long, while the transport waits on
  // the network, fails with "the transfer stalled: nothing sent or received for N
  // seconds". Time the caller spends away from a response body does not count; 0 turns
  // the watchdog off.
  std::chrono::seconds stall_timeout{120};
};

class LanePool;

// Sends requests with libcurl. Safe for concurrent use from several threads; connections
// are kept and reused across requests and threads for the life of the transport (and of
// any response still being read).
//
// RoundTrip returns once the response head has arrived; the body then streams as the
// caller reads it (never held whole: at most a few hundred KiB are buffered). The request
// body is read on the calling thread and, later, on whichever thread reads the response
// body. When libcurl must resend it (for example on a reused connection the server had
// closed) it is rewound; a body that cannot rewind makes that resend fail.
//
// The URL's path goes as written: no "." or ".." segment, escaped or not, is removed.
// No cookies, no User-Agent, Accept or Content-Type of our own, no overall time limit but
// the request's deadline, which ends the exchange wherever it stands.
// A Content-Length or Transfer-Encoding header of the request is ignored: the length
// comes from the body's Length() (-1 sends it chunked over HTTP/1.1).
class CurlTransport final : public Transport {
 public:
  explicit CurlTransport(CurlOptions options);
  ~CurlTransport() override;
  CurlTransport(const CurlTransport&) = delete;
  CurlTransport& operator=(const CurlTransport&) = delete;

  Result<std::unique_ptr<Response>> RoundTrip(Request& req) override;

  // Idle connections kept at most (one per idle handle).
  static constexpr size_t kMaxIdleConnections = 100;

  // Tests only: over every exchange so far, how often the transport had to wait on libcurl
  // for the caller (a response head, or a body read that found nothing buffered), and how
  // often it ran libcurl meanwhile.
  struct Turns {
    uint64_t waits = 0;
    uint64_t runs = 0;
  };
  Turns TurnsForTesting() const;

 private:
  CurlOptions options_;
  std::shared_ptr<LanePool> pool_;
};

}  // namespace vesko::http
