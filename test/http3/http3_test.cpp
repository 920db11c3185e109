// The fallback transport against a real HTTP/3 server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "http/curl_transport.h"
#include "http/fallback.h"
#include "test/http3/caddy_fixture.h"
#include "test/support/fake_transport.h"
#include "test/support/scoped.h"

namespace vesko::http3test {
namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

class Http3Test : public ::testing::Test {
 protected:
  // One backend and one Caddy serve the whole suite. A failed start is kept as text instead of
  // being asserted here, so that SetUp can fail every test with the reason.
  static void SetUpTestSuite() {
    if (!Caddy::Available()) return;
    shared_backend = new Backend();
    auto caddy = Caddy::Start(shared_backend->port());
    if (!caddy) {
      shared_start_error = new std::string(caddy.error().text());
      return;
    }
    // Ownership passes to the raw static pointer; TearDownTestSuite deletes it.
    shared_caddy = caddy->release();
  }
  // Caddy goes before the backend it was started against. Deleting null does nothing, so this also
  // works after a skipped or failed start, and the resets leave no dangling pointer if the suite
  // is run again in the same process.
  static void TearDownTestSuite() {
    delete shared_caddy;
    shared_caddy = nullptr;
    delete shared_backend;
    shared_backend = nullptr;
    delete shared_start_error;
    shared_start_error = nullptr;
  }

  void SetUp() override {
    // A fallback that never switches can leave a request waiting on a silent port; the
    // longest test takes about 10 s.
    deadline_ = std::make_unique<testkit::Deadline>(
        std::chrono::seconds(40),
        std::string("Http3Test.") +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // The skip returns from SetUp, so the shared pointers, still null here, are not dereferenced
    // below.
    if (!Caddy::Available()) GTEST_SKIP() << "caddy is not installed";
    // The message is evaluated only when the assertion fails, which is when the pointer is not
    // null.
    ASSERT_EQ(shared_start_error, nullptr) << *shared_start_error;
    // The backend outlives each test; without this, requests() would also count those of earlier
    // tests.
    shared_backend->Clear();
    // Without rules the wrappers only count the round trips that reach each side.
    h3_ = std::make_shared<testkit::FaultTransport>(std::make_shared<http::CurlTransport>(
        http::CurlOptions(http::Protocol::kHttp3Only, shared_caddy->ca_file())));
    h2_ = std::make_shared<testkit::FaultTransport>(std::make_shared<http::CurlTransport>(
        http::CurlOptions(http::Protocol::kTcp, shared_caddy->ca_file())));
    // A new fallback for each test, because a switch to TCP sticks to the object and would
    // otherwise leak into the next test.
    fallback_ = std::make_shared<http::FallbackTransport>(h3_, h2_);
    client_ = std::make_unique<http::Client>(fallback_);
  }

  // Sends a GET and returns "proto status body".
  std::string get(const std::string& url) {
    http::Request req;
    req.url = url;
    auto resp = client_->Do(std::move(req));
    if (!resp) return "error: " + resp.error().text();
    // A failed body read becomes part of the returned text, so the caller's comparison fails with
    // a readable difference.
    auto body = ReadAll(*(*resp)->body);
    return (*resp)->proto + " " + (*resp)->status + " " + body.value_or("(body error)");
  }

  static Backend* shared_backend;
  static Caddy* shared_caddy;
  static std::string* shared_start_error;
  // The tests keep h3_ and h2_ to read the counts of the same wrappers that the fallback sends
  // through.
  std::shared_ptr<testkit::FaultTransport> h3_, h2_;
  std::shared_ptr<http::FallbackTransport> fallback_;
  std::unique_ptr<http::Client> client_;
  std::unique_ptr<testkit::Deadline> deadline_;
};

Backend* Http3Test::shared_backend = nullptr;
Caddy* Http3Test::shared_caddy = nullptr;
std::string* Http3Test::shared_start_error = nullptr;

TEST_F(Http3Test, RequestsGoOverHttp3) {
  EXPECT_EQ(get(shared_caddy->H3URL("/api/v1/a")),
            "HTTP/3 200 OK GET /api/v1/a body=0 proto=HTTP/3.0");

  http::Request post;
  post.method = "POST";
  post.url = shared_caddy->H3URL("/api/v1/identify");
  post.headers.Set("Content-Type", "application/json");
  post.SetBody("{\"x\":1}");
  auto resp = client_->Do(std::move(post));
  ASSERT_TRUE(resp.has_value()) << resp.error().text();
  EXPECT_EQ((*resp)->proto, "HTTP/3");
  // body=7 is the length of {"x":1}, so the whole body arrived.
  EXPECT_EQ(ReadAll(*(*resp)->body).value(), "POST /api/v1/identify body=7 proto=HTTP/3.0");

  // An error status over HTTP/3 is an answer, not a reason to fall back.
  EXPECT_EQ(get(shared_caddy->H3URL("/missing")),
            "HTTP/3 404 Not Found GET /missing body=0 proto=HTTP/3.0");
  EXPECT_FALSE(fallback_->ForceH2());
  EXPECT_EQ(h3_->forwarded(), 3u);
  EXPECT_EQ(h2_->forwarded(), 0u);
  // The server's own log confirms the protocol independently of what the client reports.
  EXPECT_NE(shared_caddy->Log().find("\"proto\":\"HTTP/3.0\""), std::string::npos);
}

TEST_F(Http3Test, ClosedUdpPortFallsBackAtOnceThenStaysOnTCP) {
  auto start = Clock::now();
  EXPECT_EQ(get(shared_caddy->TcpURL("/first")), "HTTP/2 200 OK GET /first body=0 proto=HTTP/2.0");
  double first = secondsSince(start);
  EXPECT_TRUE(fallback_->ForceH2());
  // The port's refusal ends the QUIC attempt; no handshake time-out is waited for.
  EXPECT_LT(first, 3.0);
  RecordProperty("first_request_seconds_udp_closed", std::to_string(first));

  EXPECT_EQ(get(shared_caddy->TcpURL("/second")),
            "HTTP/2 200 OK GET /second body=0 proto=HTTP/2.0");
  // HTTP/3 would work at this address, as the first test shows. An HTTP/2 answer therefore proves
  // that the switch holds for the whole transport, not just for the port that failed.
  EXPECT_EQ(get(shared_caddy->H3URL("/third")), "HTTP/2 200 OK GET /third body=0 proto=HTTP/2.0");
  // Only /first tried HTTP/3. It counts on both sides, since it was sent again over TCP, which
  // makes one and three.
  EXPECT_EQ(h3_->forwarded(), 1u);
  EXPECT_EQ(h2_->forwarded(), 3u);
  EXPECT_EQ(shared_backend->requests().size(), 3u);
}

TEST_F(Http3Test, SilentUdpPortFallsBackAfterTheHandshakeTimeout) {
  // This takes the UDP port with the same number as Caddy's TCP port, so packets are accepted and
  // no refusal comes back. The object must live until the requests are done.
  auto hole = UdpBlackHole::Bind(shared_caddy->tcp_port());
  ASSERT_TRUE(hole.has_value()) << hole.error().text();
  auto start = Clock::now();
  EXPECT_EQ(get(shared_caddy->TcpURL("/first")), "HTTP/2 200 OK GET /first body=0 proto=HTTP/2.0");
  double first = secondsSince(start);
  RecordProperty("first_request_seconds_udp_dropped", std::to_string(first));
  EXPECT_GT((*hole)->datagrams(), 0u);
  // The lower bound shows that the client really waited for an answer, unlike with the refused
  // port; the upper bound shows that it gave up by itself.
  EXPECT_GE(first, 4.5);
  EXPECT_LT(first, 10.0);
  EXPECT_TRUE(fallback_->ForceH2());

  EXPECT_EQ(get(shared_caddy->TcpURL("/second")),
            "HTTP/2 200 OK GET /second body=0 proto=HTTP/2.0");
  EXPECT_EQ(h3_->forwarded(), 1u);
  EXPECT_EQ(h2_->forwarded(), 2u);
}

TEST_F(Http3Test, PlainHttpURLWorksOverTCP) {
  auto start = Clock::now();
  EXPECT_EQ(get(shared_caddy->PlainURL("/one")), "HTTP/1.1 200 OK GET /one body=0 proto=HTTP/1.1");
  EXPECT_LT(secondsSince(start), 3.0);
  EXPECT_TRUE(fallback_->ForceH2());
  EXPECT_EQ(get(shared_caddy->PlainURL("/two")), "HTTP/1.1 200 OK GET /two body=0 proto=HTTP/1.1");
  // Even a plain http URL is offered to the HTTP/3 side first; its quick failure there makes the
  // switch, and /two goes straight to TCP.
  EXPECT_EQ(h3_->forwarded(), 1u);
  EXPECT_EQ(h2_->forwarded(), 2u);
}

TEST_F(Http3Test, OneShotBodyIsNotReplayed) {
  http::Request req;
  req.method = "PATCH";
  req.url = shared_caddy->TcpURL("/api/v1/upload/abc");
  // The body is a stream that can be read once; 11 is the length of "chunk bytes".
  req.body = std::make_shared<http::StreamBody>(std::make_unique<StringReader>("chunk bytes"), 11);
  auto resp = client_->Do(std::move(req));
  ASSERT_FALSE(resp.has_value());
  // The caller sees the HTTP/3 failure itself, in libcurl's wording: that of the stack the
  // build makes (elapsed milliseconds vary), or of an installed 8.14.
  std::string text = resp.error().text();
  // The offset 7 is the length of " after ", so the digits right behind it are replaced: " after
  // 12 ms" becomes " after N ms". The wording without a time is left unchanged.
  if (size_t after = text.find(" after "); after != std::string::npos) {
    size_t digits = text.find_first_not_of("0123456789", after + 7);
    text.replace(after + 7, digits - (after + 7), "N");
  }
  std::string url = "PATCH " + shared_caddy->TcpURL("/api/v1/upload/abc") + ": ";
  std::string port = std::to_string(shared_caddy->tcp_port());
  EXPECT_THAT(text,
              ::testing::AnyOf(url + "failed to connect to 127.0.0.1:" + port +
                                   " after N ms: Could not connect to server",
                               url + "QUIC: connection to 127.0.0.1 port " + port + " refused"));
  // The failure switches the fallback even though this request is not sent again, so /next below
  // goes over HTTP/2 and the HTTP/3 count stays at one.
  EXPECT_TRUE(fallback_->ForceH2());
  EXPECT_EQ(h2_->forwarded(), 0u);
  EXPECT_TRUE(shared_backend->requests().empty());

  EXPECT_EQ(get(shared_caddy->TcpURL("/next")), "HTTP/2 200 OK GET /next body=0 proto=HTTP/2.0");
  EXPECT_EQ(h3_->forwarded(), 1u);
}

TEST_F(Http3Test, ReplayableBodyIsResentOverTCP) {
  http::Request req;
  req.method = "PATCH";
  req.url = shared_caddy->TcpURL("/api/v1/upload/abc");
  // SetBody keeps the bytes in the request, so a second round trip can send them again; body=11 in
  // the answer shows that none were lost to the first attempt.
  req.SetBody("chunk bytes");
  auto resp = client_->Do(std::move(req));
  ASSERT_TRUE(resp.has_value()) << resp.error().text();
  EXPECT_EQ(ReadAll(*(*resp)->body).value(), "PATCH /api/v1/upload/abc body=11 proto=HTTP/2.0");
  EXPECT_EQ(h2_->forwarded(), 1u);
}

}  // namespace
}  // namespace vesko::http3test
