/*
 * Checks which side of a FallbackTransport each request reaches, what it carries there, and
 * whether the lasting switch to h2 gets set. Scripted fakes stand in for h3 and h2 and record
 * every request, so a case sets the answers, sends through RoundTrip and then reads both records.
 * The proxy cases steer the choice through environment variables or a check of their own, and one
 * of them runs the real curl transports against loopback sockets. Because the switch and the
 * answers kept per origin live in the transport, each scenario builds a fresh one.
 */
#include "http/fallback.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <barrier>
#include <thread>
#include <vector>

#include "http/curl_transport.h"
#include "test/support/fake_transport.h"
#include "test/support/scoped.h"

namespace vesko::http {
namespace {

using testkit::FakeTransport;
using Answer = FakeTransport::Answer;

// A fake that gives every request the same answer: the error text when there is one, else
// the status.
std::shared_ptr<FakeTransport> answering(std::string error = "", int status = 200) {
  auto fake = std::make_shared<FakeTransport>();
  // Captured by value: the fake keeps this callback after answering() has returned and its
  // parameters are gone.
  fake->respond = [error, status](const FakeTransport::Recorded&) {
    return Answer{.status = status, .error = error};
  };
  return fake;
}

Request get(std::string url) {
  Request req;
  req.url = std::move(url);
  return req;
}

TEST(FallbackTransportTest, FallsBackOnceThenStaysOnTCP) {
  auto h3 = answering("QUIC handshake timed out");
  auto h2 = answering();
  FallbackTransport t(h3, h2);

  Request first = get("https://s/1");
  auto r1 = t.RoundTrip(first);
  ASSERT_TRUE(r1.has_value());
  EXPECT_EQ((*r1)->status_code, 200);
  EXPECT_TRUE(t.ForceH2());

  Request second = get("https://s/2");
  ASSERT_TRUE(t.RoundTrip(second).has_value());

  // h3 saw only /1. h2 saw /1 as the resend and /2 directly, because RoundTrip reads the switch
  // before it considers h3.
  ASSERT_EQ(h3->Requests().size(), 1u);
  EXPECT_EQ(h3->Requests()[0].url, "https://s/1");
  ASSERT_EQ(h2->Requests().size(), 2u);
  EXPECT_EQ(h2->Requests()[0].url, "https://s/1");
  EXPECT_EQ(h2->Requests()[1].url, "https://s/2");
}

// RoundTrip asks only whether h3 gave a response at all. A 404 is a response, so it returns before
// the switch is set and h2 is never asked.
TEST(FallbackTransportTest, ErrorStatusOverHttp3IsAnAnswer) {
  auto h3 = answering("", 404);
  auto h2 = answering();
  FallbackTransport t(h3, h2);
  Request req = get("https://s/missing");
  auto resp = t.RoundTrip(req);
  ASSERT_TRUE(resp.has_value());
  EXPECT_EQ((*resp)->status, "404 Not Found");
  EXPECT_FALSE(t.ForceH2());
  EXPECT_TRUE(h2->Requests().empty());
}

TEST(FallbackTransportTest, ReplayableBodiesAreSentAgainRewound) {
  struct {
    std::string name;
    bool set_body;
    std::string want_body;
    bool want_had_body;
  } cases[] = {
      {"no body", false, "", false},
      {"body that rewinds", true, "chunk-1", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto h3 = answering("no route");
    auto h2 = answering();
    // Built anew for each case: with the switch already set, the second case would go straight to
    // h2 and its rewind would never be exercised.
    FallbackTransport t(h3, h2);
    Request req = get("https://s/upload");
    req.method = "PATCH";
    if (c.set_body) req.SetBody("chunk-1");
    ASSERT_TRUE(t.RoundTrip(req).has_value());
    ASSERT_EQ(h2->Requests().size(), 1u);
    // h3 read the body to its end, so h2 must have been given it rewound.
    EXPECT_EQ(h2->Requests()[0].body, c.want_body);
    // The text alone can't tell a missing body from an empty one, as both compare equal to "", so
    // the presence of a body is checked separately.
    EXPECT_EQ(h2->Requests()[0].has_body, c.want_had_body);
  }
}

TEST(FallbackTransportTest, OneShotBodyIsNotReplayed) {
  auto h3 = answering("QUIC connection refused");
  auto h2 = answering();
  FallbackTransport t(h3, h2);

  Request req = get("https://s/upload");
  req.method = "PATCH";
  // The 6 is the length of "stream". This body can't be read twice, so Replayable() is false and
  // RoundTrip hands back h3's error.
  req.body = std::make_shared<StreamBody>(std::make_unique<StringReader>("stream"), 6);
  auto resp = t.RoundTrip(req);
  ASSERT_FALSE(resp.has_value());
  EXPECT_EQ(resp.error().text(), "QUIC connection refused");
  // The switch is set before the body is looked at, so even a request that can't be resent moves
  // the later ones to h2.
  EXPECT_TRUE(t.ForceH2());
  EXPECT_TRUE(h2->Requests().empty());

  Request next = get("https://s/next");
  ASSERT_TRUE(t.RoundTrip(next).has_value());
  EXPECT_EQ(h3->Requests().size(), 1u);
  ASSERT_EQ(h2->Requests().size(), 1u);
  EXPECT_EQ(h2->Requests()[0].url, "https://s/next");
}

TEST(FallbackTransportTest, FailingRewindIsReturned) {
  auto h3 = answering("QUIC failed");
  auto h2 = answering();
  FallbackTransport t(h3, h2);

  // A rewindable body whose rewind fails, as a file that went away would.
  class Unrewindable final : public Body {
   public:
    Result<size_t> Read(std::span<std::byte> buf) override { return inner_.Read(buf); }
    int64_t Length() const override { return 5; }
    // True gets the request past the Replayable() check, so that RoundTrip goes on to call the
    // failing Rewind below.
    bool Rewindable() const override { return true; }
    Status Rewind() override { return Fail("cannot reopen the chunk"); }

   private:
    StringReader inner_{"first"};
  };
  Request req = get("https://s/upload");
  req.body = std::make_shared<Unrewindable>();
  auto resp = t.RoundTrip(req);
  ASSERT_FALSE(resp.has_value());
  // The rewind's error takes the place of h3's "QUIC failed", and h2 gets nothing rather than a
  // body that is partly read.
  EXPECT_EQ(resp.error().text(), "cannot reopen the chunk");
  EXPECT_TRUE(t.ForceH2());
  EXPECT_TRUE(h2->Requests().empty());
}

TEST(FallbackTransportTest, TCPErrorAfterFallbackIsReturned) {
  auto h3 = answering("QUIC failed");
  auto h2 = answering("connection refused");
  FallbackTransport t(h3, h2);
  Request req = get("http://s/x");
  auto resp = t.RoundTrip(req);
  ASSERT_FALSE(resp.has_value());
  // The resend is the last attempt: h2's own error comes back, not the one h3 gave before it.
  EXPECT_EQ(resp.error().text(), "connection refused");
}

TEST(FallbackTransportTest, SimultaneousFailuresAreAllRetried) {
  // A thread that never tries HTTP/3 leaves the others waiting at the barrier for ever.
  testkit::Deadline deadline(std::chrono::seconds(30),
                             "FallbackTransportTest: eight requests failing over HTTP/3 at once");
  constexpr int kThreads = 8;
  // Every thread is inside h3 before any of them fails, so all of them tried HTTP/3.
  std::barrier<> all_in(kThreads);
  auto h3 = std::make_shared<FakeTransport>();
  h3->respond = [&all_in](const FakeTransport::Recorded&) {
    // The switch is set only after an h3 call returns, and none returns until all eight have
    // arrived here. So no thread can find the switch set and skip h3, however the threads are
    // scheduled.
    all_in.arrive_and_wait();
    return Answer{.error = "QUIC handshake timed out"};
  };
  auto h2 = answering();
  FallbackTransport t(h3, h2);

  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // The index is copied because the loop changes it while the threads run. The rest is taken by
    // reference and outlives them, since they are joined below.
    threads.emplace_back([&, i] {
      Request req = get("https://s/" + std::to_string(i));
      req.SetBody("b" + std::to_string(i));
      auto resp = t.RoundTrip(req);
      if (resp && (*resp)->status_code == 200) ++ok;
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(ok.load(), kThreads);
  EXPECT_TRUE(t.ForceH2());
  EXPECT_EQ(h3->Requests().size(), static_cast<size_t>(kThreads));
  auto sent = h2->Requests();
  ASSERT_EQ(sent.size(), static_cast<size_t>(kThreads));
  for (const auto& call : sent)
    EXPECT_EQ("b" + call.url.substr(std::string("https://s/").size()), call.body);
}

// The proxy variables libcurl reads, all unset but the ones given.
struct ProxyEnv {
  explicit ProxyEnv(std::optional<std::string> https_proxy,
                    std::optional<std::string> no_proxy = std::nullopt) {
    // The members below are initialized before this body runs, so the variables are already
    // cleared when these two are set.
    https.Set(std::move(https_proxy));
    no.Set(std::move(no_proxy));
  }
  // libcurl looks at the lowercase name before the uppercase one, so a value left over here would
  // win over the HTTPS_PROXY a test sets.
  testkit::ScopedEnv lower{"https_proxy", std::nullopt};
  testkit::ScopedEnv https{"HTTPS_PROXY", std::nullopt};
  testkit::ScopedEnv all{"all_proxy", std::nullopt};
  testkit::ScopedEnv all_upper{"ALL_PROXY", std::nullopt};
  testkit::ScopedEnv no{"no_proxy", std::nullopt};
  testkit::ScopedEnv no_upper{"NO_PROXY", std::nullopt};
};

// HTTP/3 knows no proxy: trying it first would show the user's address to the server
// they meant to reach only through the proxy.
TEST(FallbackTransportTest, ProxiedRequestsNeverTryHttp3) {
  // Set before the first request, because the transport keeps the answer it gets for an origin.
  // The second argument exempts direct.example from the proxy.
  ProxyEnv env("http://127.0.0.1:3128", "direct.example");
  auto h3 = answering();
  auto h2 = answering();
  FallbackTransport t(h3, h2);

  Request proxied = get("https://vesko.example/api/v1/quota");
  auto resp = t.RoundTrip(proxied);
  ASSERT_TRUE(resp.has_value());
  EXPECT_TRUE(h3->Requests().empty());
  ASSERT_EQ(h2->Requests().size(), 1u);
  EXPECT_EQ(h2->Requests()[0].url, "https://vesko.example/api/v1/quota");
  // Going through the proxy must not set the switch, or the direct request below would never try
  // h3.
  EXPECT_FALSE(t.ForceH2());

  // A host the proxy does not apply to still tries HTTP/3 first.
  Request direct = get("https://direct.example/api/v1/quota");
  ASSERT_TRUE(t.RoundTrip(direct).has_value());
  ASSERT_EQ(h3->Requests().size(), 1u);
  EXPECT_EQ(h3->Requests()[0].url, "https://direct.example/api/v1/quota");
  EXPECT_EQ(h2->Requests().size(), 1u);
}

// The check starts a libcurl transfer: once per origin, not once per request or chunk.
TEST(FallbackTransportTest, ProxyCheckRunsOncePerOrigin) {
  auto h3 = answering();
  auto h2 = answering();
  std::vector<std::string> asked;
  // Replaces the default check, so the environment plays no part. The transport calls it with its
  // lock held and only for an origin it has not met.
  FallbackTransport t(h3, h2, [&asked](const std::string& url) {
    asked.push_back(url);
    return url.starts_with("https://proxied.example");
  });

  // Six URLs, four origins: the path and query don't count, while port 8443 and the http scheme
  // each make a new origin. Both /b URLs reuse the answer given for /a.
  for (const char* url : {"https://direct.example/a", "https://direct.example/b?x=1",
                          "https://proxied.example/a", "https://proxied.example/b",
                          "https://direct.example:8443/a", "http://direct.example/a"}) {
    SCOPED_TRACE(url);
    Request req = get(url);
    ASSERT_TRUE(t.RoundTrip(req).has_value());
  }

  EXPECT_EQ(asked, (std::vector<std::string>{"https://direct.example/a",
                                             "https://proxied.example/a",
                                             "https://direct.example:8443/a",
                                             "http://direct.example/a"}));
  // h3 gets the two plain direct.example URLs, the one on 8443 and the http one; h2 gets the two
  // proxied ones.
  EXPECT_EQ(h3->Requests().size(), 4u);
  EXPECT_EQ(h2->Requests().size(), 2u);
}

// Returns a socket bound to loopback, or -1. The port stays zero, so the kernel picks a free one,
// which portOf reads back. The caller closes the socket.
int boundSocket(int type) {
  int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return -1;
  return fd;
}

int portOf(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

// With the real transports: the service's UDP port gets no datagram, the proxy gets the
// CONNECT.
TEST(FallbackTransportTest, ProxiedRequestsReachOnlyTheProxy) {
  const int service = boundSocket(SOCK_DGRAM);
  const int proxy = boundSocket(SOCK_STREAM);
  ASSERT_GE(service, 0);
  ASSERT_GE(proxy, 0);
  // Listening starts before the thread does, so a connection made before accept() runs waits in
  // the queue instead of being refused.
  ASSERT_EQ(::listen(proxy, 4), 0);
  const int service_port = portOf(service);
  ProxyEnv env("http://127.0.0.1:" + std::to_string(portOf(proxy)));

  // Answers one request head with 403 and records its first line.
  std::string request_line;
  std::thread proxy_thread([&] {
    pollfd p{proxy, POLLIN, 0};
    // The wait ends after 30 seconds, so the join below returns even when nobody connects. The
    // request line is then still empty and the comparison fails.
    if (::poll(&p, 1, 30000) != 1) return;
    int conn = ::accept(proxy, nullptr, nullptr);
    if (conn < 0) return;
    std::string head;
    char buf[1024];
    // The head may arrive in several reads, so they are gathered until the blank line that ends
    // it, or until the client closes or a read fails.
    while (head.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::read(conn, buf, sizeof buf);
      if (n <= 0) break;
      head.append(buf, static_cast<size_t>(n));
    }
    request_line = head.substr(0, head.find("\r\n"));
    const std::string answer =
        "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    (void)!::write(conn, answer.data(), answer.size());
    ::close(conn);
  });

  FallbackTransport t(std::make_shared<CurlTransport>(CurlOptions(Protocol::kHttp3Only)),
                      std::make_shared<CurlTransport>(CurlOptions(Protocol::kTcp)));
  Request req = get("https://127.0.0.1:" + std::to_string(service_port) + "/api/v1/user-configure");
  auto resp = t.RoundTrip(req);
  // Joined before request_line is read, since the thread writes it without a lock.
  proxy_thread.join();
  EXPECT_FALSE(resp.has_value());  // the proxy refused the tunnel
  EXPECT_EQ(request_line, "CONNECT 127.0.0.1:" + std::to_string(service_port) + " HTTP/1.1");
  char datagram[2048];
  // Datagrams sent earlier would be queued on the socket, so one look at the end is enough.
  // Without MSG_DONTWAIT the expected empty queue would block for ever.
  EXPECT_EQ(::recv(service, datagram, sizeof datagram, MSG_DONTWAIT), -1)
      << "a datagram reached the service";
  // The failure came from h2, and only a failed h3 call sets the switch.
  EXPECT_FALSE(t.ForceH2());
  ::close(service);
  ::close(proxy);
}

TEST(FallbackTransportDeathTest, MissingTCPTransportStopsTheProgram) {
  auto h3 = answering("QUIC failed");
  // Building with a null side is accepted; the stop comes when that side is first needed. Here h3
  // fails, the request has no body to hold it back, and the resend finds h2 null. The abort
  // happens in a child process, whose stderr is matched against the text.
  EXPECT_DEATH(
      {
        FallbackTransport t(h3, nullptr);
        Request req = get("https://s/x");
        (void)t.RoundTrip(req);
      },
      "transport is missing");
}

}  // namespace
}  // namespace vesko::http
