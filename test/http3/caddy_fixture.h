// A real HTTP/3 server for tests and benchmarks: caddy on 127.0.0.1 with a throw-away CA,
// in front of an in-process backend.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"

namespace httplib {
class Server;
}

namespace vesko::http3test {

// What the backend saw of one request.
struct BackendRequest {
  std::string method;
  std::string path;
  uint64_t body_size = 0;
  // The protocol caddy received the request over ("HTTP/3.0", "HTTP/2.0", "HTTP/1.1").
  std::string client_proto;
};

// Plain HTTP/1.1 on 127.0.0.1. Every path answers 200 with
// "METHOD PATH body=N proto=P", except "/missing" (404). Bodies are counted, not kept.
class Backend {
 public:
  Backend();
  ~Backend();
  int port() const { return port_; }
  std::vector<BackendRequest> requests();
  void Clear();

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mu_;
  std::vector<BackendRequest> requests_;
};

// Reads and ignores every UDP datagram sent to 127.0.0.1:port, so a QUIC handshake there
// never gets an answer (nor the ICMP refusal a closed port gives).
class UdpBlackHole {
 public:
  static Result<std::unique_ptr<UdpBlackHole>> Bind(int port);
  ~UdpBlackHole();
  uint64_t datagrams() const { return datagrams_.load(); }

 private:
  explicit UdpBlackHole(int fd);
  int fd_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> datagrams_{0};
  std::thread thread_;
};

// caddy with three HTTPS-or-HTTP listeners, all proxying to one Backend:
//   h3 port:    TLS, HTTP/1.1, HTTP/2 and HTTP/3 (UDP on the same port number)
//   tcp port:   TLS, HTTP/1.1 and HTTP/2 only; nothing listens on that UDP port
//   plain port: plain HTTP/1.1
// The certificate is for 127.0.0.1 and localhost, signed by a CA made for this run.
class Caddy {
 public:
  // True when a caddy executable is on PATH.
  static bool Available();
  // Generates the CA and certificate, starts caddy and waits until HTTP/3 answers.
  static Result<std::unique_ptr<Caddy>> Start(int backend_port);
  ~Caddy();

  const std::string& ca_file() const { return ca_file_; }
  int h3_port() const { return h3_port_; }
  int tcp_port() const { return tcp_port_; }
  int plain_port() const { return plain_port_; }
  std::string H3URL(const std::string& path) const;
  std::string TcpURL(const std::string& path) const;
  std::string PlainURL(const std::string& path) const;
  // caddy's own log (access lines name the protocol).
  std::string Log() const;

 private:
  Caddy() = default;
  Status WaitReady();

  std::string dir_;
  std::string ca_file_;
  pid_t pid_ = -1;
  int h3_port_ = 0;
  int tcp_port_ = 0;
  int plain_port_ = 0;
};

}  // namespace vesko::http3test
