/*
 * Runs CurlTransport, and Client on top of it, against real servers on the loopback interface: an
 * httplib server started afresh for each fixture test, and a raw-socket server that goes silent or
 * drips. The echo handlers run on server threads and record what arrived under a mutex before the
 * answer goes out, so a test holding its response can look the request up. Tests compare that
 * record with the response, and also cover errors, time limits, connection reuse and how often
 * libcurl ran.
 */
#include "http/curl_transport.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <fstream>
#include <optional>
#include <set>
#include <stop_token>
#include <thread>

#include "base/cancel.h"
#include "test/support/readers.h"
#include "test/support/scoped.h"

namespace vesko::http {
namespace {

struct Seen {
  std::string method, path, body;
  std::map<std::string, std::string> headers;  // lower-case names
  // The client's end of the TCP connection: requests with the same port came over the same
  // connection.
  int remote_port = 0;
};

std::string lowerName(std::string s) {
  // The cast matters: std::tolower is undefined for a negative char.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Byte i of a generated body.
char patternByte(uint64_t i) { return static_cast<char>(i % 251); }

// Each test gets its own server, record and transport, so connections and turn counts do not carry
// over from one test to the next.
class CurlTransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto record = [this](const httplib::Request& req, httplib::Response& res) {
      Seen s{req.method, req.path, req.body, {}, req.remote_port};
      for (const auto& [k, v] : req.headers) {
        // httplib adds these names to the headers itself; the client did not send them.
        if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT")
          continue;
        // The map holds one value per name, so a repeated header keeps just one of its values.
        s.headers[lowerName(k)] = v;
      }
      {
        // Handlers run on several worker threads at once. Recording before the answer is filled in
        // means that a client with its response finds its request already in seen_.
        std::lock_guard lock(mu_);
        seen_.push_back(s);
      }
      res.set_header("X-Vesko-Checksum", "abc123");
      res.set_content(req.method + " " + req.body, "text/plain");
    };
    for (const char* path : {"/echo", "/next"}) {
      server_.Get(path, record);
      server_.Post(path, record);
      server_.Patch(path, record);
      server_.Put(path, record);
      server_.Delete(path, record);
    }
    server_.Get("/big", [](const httplib::Request& req, httplib::Response& res) {
      uint64_t size = std::stoull(req.get_param_value("size"));
      // httplib calls the provider again and again, with the offset reached and the length still
      // to go. Each call makes at most 64 KiB, so even the 1 TiB answer of the stop test is never
      // held in memory.
      res.set_content_provider(size, "application/octet-stream",
                               [](size_t offset, size_t length, httplib::DataSink& sink) {
                                 std::string chunk(std::min<size_t>(length, 64 * 1024), '\0');
                                 // The pattern follows the offset in the whole body, not in the
                                 // piece, so the bytes do not depend on where pieces are cut.
                                 for (size_t i = 0; i < chunk.size(); ++i)
                                   chunk[i] = patternByte(offset + i);
                                 sink.write(chunk.data(), chunk.size());
                                 return true;
                               });
    });
    server_.Get("/status", [](const httplib::Request& req, httplib::Response& res) {
      res.status = std::stoi(req.get_param_value("code"));
    });
    server_.Post("/r302", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/next", 302);
    });
    server_.Post("/r307", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/next", 307);
    });
    // The request target as it arrived, before the server decodes it.
    server_.Get("/seg/.*", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.target, "text/plain");
    });
    server_.Get("/loop", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/loop", 302);
    });
    // A body that comes slower than it is read: count pieces of 4 KiB, 1 ms apart.
    server_.Get("/drip", [](const httplib::Request& req, httplib::Response& res) {
      const int count = std::stoi(req.get_param_value("count"));
      // The counter lives in the lambda, which is made anew for each request, so every download
      // starts at 0. A false result from write ends the answer when the client has gone.
      auto next = [count, sent = 0](size_t, httplib::DataSink& sink) mutable {
        if (sent == count) {
          sink.done();
          return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::string piece(4096, 'x');
        ++sent;
        return sink.write(piece.data(), piece.size());
      };
      res.set_chunked_content_provider("application/octet-stream", next);
    });
    // Binding comes before the thread starts, so port_ is settled before anything reads it;
    // listen_after_bind then blocks until stop, hence the thread of its own.
    port_ = server_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  void TearDown() override {
    // Closing our idle connections first lets the server's workers end at once.
    transport_.reset();
    server_.stop();
    // When the bind failed, SetUp returned before starting the thread, yet TearDown still runs;
    // joining a thread that never started would throw.
    if (thread_.joinable()) thread_.join();
  }

  std::string url(const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  std::vector<Seen> seen() {
    // Returns a copy, so tests can look through it without holding the lock while workers append.
    std::lock_guard lock(mu_);
    return seen_;
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::vector<Seen> seen_;
  // The connection pool is shared with every live response. Responses are locals of the test
  // bodies and are gone by TearDown, so the reset there really closes the idle connections.
  std::shared_ptr<CurlTransport> transport_ = std::make_shared<CurlTransport>(CurlOptions());
};

// Reads the body the way callers do, then checks it.
std::string readBody(Response& r) {
  // A failed read is recorded without ending the test and gives an empty string, so the caller's
  // comparison usually fails as well.
  auto text = ReadAll(*r.body);
  EXPECT_TRUE(text.has_value()) << text.error().text();
  return text.value_or("");
}

TEST_F(CurlTransportTest, MethodsAndBodies) {
  // A body of length -1 must go chunked, and one with a known length must state it: {"a":1} is 7
  // bytes. A POST without a body still says 0, while GET and DELETE without one send no length at
  // all.
  struct {
    std::string method;
    std::optional<std::string> body;
    int64_t length;  // -2: from the body
    std::string want_content_length;
    std::string want_transfer_encoding;
  } cases[] = {
      {"GET", std::nullopt, 0, "", ""},    {"POST", "{\"a\":1}", -2, "7", ""},
      {"POST", std::nullopt, 0, "0", ""},  {"PATCH", "chunk of bytes", -2, "14", ""},
      {"PUT", "put body", -2, "8", ""},    {"POST", "streamed without a length", -1, "", "chunked"},
      {"DELETE", std::nullopt, 0, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.body.value_or("(none)"));
    Request req;
    req.method = c.method;
    req.url = url("/echo");
    req.headers.Set("X-Vesko-User-ID", "user-1");
    if (c.body) {
      req.body = std::make_shared<StreamBody>(
          std::make_unique<StringReader>(*c.body),
          c.length == -2 ? static_cast<int64_t>(c.body->size()) : c.length);
    }
    auto resp = transport_->RoundTrip(req);
    ASSERT_TRUE(resp.has_value()) << resp.error().text();
    EXPECT_EQ((*resp)->status_code, 200);
    EXPECT_EQ((*resp)->status, "200 OK");
    EXPECT_EQ((*resp)->proto, "HTTP/1.1");
    EXPECT_EQ(readBody(**resp), c.method + " " + c.body.value_or(""));
    // Requests go one at a time here, so the last record belongs to this response.
    Seen s = seen().back();
    EXPECT_EQ(s.method, c.method);
    EXPECT_EQ(s.body, c.body.value_or(""));
    EXPECT_EQ(s.headers["x-vesko-user-id"], "user-1");
    // operator[] gives an empty string for a missing header, so an empty expectation stands for
    // "not sent". It also inserts the name, which is why the checks for absence further down use
    // count, on names not looked up before.
    EXPECT_EQ(s.headers["content-length"], c.want_content_length);
    EXPECT_EQ(s.headers["transfer-encoding"], c.want_transfer_encoding);
    // Nothing of curl's own.
    EXPECT_EQ(s.headers.count("user-agent"), 0u);
    EXPECT_EQ(s.headers.count("accept"), 0u);
    EXPECT_EQ(s.headers.count("content-type"), 0u);
    EXPECT_EQ(s.headers.count("expect"), 0u);
    EXPECT_EQ(s.headers.count("cookie"), 0u);
  }
}

// An escaped "." or ".." segment is a server's id, not a step up: libcurl must not merge
// it away, or a DELETE of ".." would reach the resource above.
TEST_F(CurlTransportTest, EscapedDotSegmentsTravelAsWritten) {
  // If libcurl merged the segments, "/seg/%2E%2E/x" would go out as "/x", which has no handler
  // here, and the status check would fail. The last path shows that the query is left alone too.
  for (const std::string path : {"/seg/%2E%2E/x", "/seg/a/%2E", "/seg/%2E%2E/%2E/y?q=%2E%2E"}) {
    SCOPED_TRACE(path);
    Request req;
    req.url = url(path);
    auto resp = transport_->RoundTrip(req);
    ASSERT_TRUE(resp.has_value()) << resp.error().text();
    EXPECT_EQ((*resp)->status_code, 200);
    EXPECT_EQ(readBody(**resp), path);
  }
}

TEST_F(CurlTransportTest, HeadersBothWays) {
  Request req;
  req.method = "POST";
  req.url = url("/echo");
  // Start looks for "Content-Type", so the lookup has to ignore case; otherwise Start would also
  // add its blank "Content-Type:" line, which tells curl to leave the header out.
  req.headers.Set("content-type", "application/json");
  req.headers.Set("Authorization", "Bearer tok");
  req.SetBody("{}");
  auto resp = transport_->RoundTrip(req);
  ASSERT_TRUE(resp.has_value()) << resp.error().text();
  EXPECT_EQ((*resp)->headers.Get("x-vesko-checksum"), "abc123");
  EXPECT_EQ((*resp)->headers.Get("CONTENT-TYPE"), "text/plain");
  // The handler answers "POST {}": four letters, a blank and the two-byte body make 7.
  EXPECT_EQ((*resp)->content_length, 7);
  readBody(**resp);
  Seen s = seen().back();
  EXPECT_EQ(s.headers["content-type"], "application/json");
  EXPECT_EQ(s.headers["authorization"], "Bearer tok");
}

TEST_F(CurlTransportTest, StatusTextFromTheCode) {
  // The phrase comes from the code through StatusLine, not from the server's own status line. 599
  // has no standard phrase, so its text is the bare number.
  struct {
    int code;
    std::string want;
  } cases[] = {{404, "404 Not Found"},
               {201, "201 Created"},
               {500, "500 Internal Server Error"},
               {599, "599"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    Request req;
    req.url = url("/status?code=" + std::to_string(c.code));
    auto resp = transport_->RoundTrip(req);
    ASSERT_TRUE(resp.has_value()) << resp.error().text();
    EXPECT_EQ((*resp)->status_code, c.code);
    EXPECT_EQ((*resp)->status, c.want);
  }
}

long peakRSSKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // VmHWM is the process's peak resident memory in kB and does not fall when memory is freed.
    // substr(6) skips the label, and stol passes over the blanks and stops before the unit.
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return 0;
}

TEST_F(CurlTransportTest, LargeBodyStreamsThroughASmallBuffer) {
  constexpr uint64_t kSize = 64ull << 20;
  // The server runs in this same process, so its pieces count towards the peak as well; the 16 MiB
  // allowed below leaves room for both sides.
  long before = peakRSSKiB();
  Request req;
  req.url = url("/big?size=" + std::to_string(kSize));
  auto resp = transport_->RoundTrip(req);
  ASSERT_TRUE(resp.has_value()) << resp.error().text();
  EXPECT_EQ((*resp)->content_length, static_cast<int64_t>(kSize));
  // Reading 1 KiB at a time lets data arrive faster than it is taken. Once another write would
  // push the waiting bytes past 256 KiB, OnWrite pauses the transfer, and ReadBody resumes it
  // after the buffer is empty, so this loop exercises that cycle.
  std::array<std::byte, 1024> buf;
  uint64_t total = 0;
  bool same = true;
  for (;;) {
    auto n = (*resp)->body->Read(buf);
    ASSERT_TRUE(n.has_value()) << n.error().text();
    if (*n == 0) break;
    // The pattern repeats every 251 bytes, which does not divide 1024 or 64 KiB. A lost or
    // repeated block of such a size therefore shifts the pattern (by 20 for 1024 bytes) and shows
    // up here.
    for (size_t i = 0; i < *n; ++i)
      same = same && static_cast<char>(buf[i]) == patternByte(total + i);
    total += *n;
  }
  EXPECT_EQ(total, kSize);
  EXPECT_TRUE(same);
#if !defined(__SANITIZE_ADDRESS__)
  // Holding the body whole would add 64 MiB.
  EXPECT_LT(peakRSSKiB() - before, 16 * 1024);
#else
  (void)before;
#endif
}

// Each wait for the network runs libcurl once when data comes, not once more before it
// for nothing: on a download that is one wasted socket read per packet.
TEST_F(CurlTransportTest, ABodyThatTricklesInRunsCurlOncePerWait) {
  constexpr int kPieces = 200;
  Request req;
  req.url = url("/drip?count=" + std::to_string(kPieces));
  auto resp = transport_->RoundTrip(req);
  ASSERT_TRUE(resp.has_value()) << resp.error().text();
  // Taken after the head is in, so the difference covers just the body reads; the counters run
  // over the transport's whole life.
  const CurlTransport::Turns before = transport_->TurnsForTesting();
  EXPECT_EQ(readBody(**resp).size(), size_t{kPieces} * 4096);
  const CurlTransport::Turns after = transport_->TurnsForTesting();
  const uint64_t waits = after.waits - before.waits;
  const uint64_t runs = after.runs - before.runs;
  // Most pieces make the reader wait; a run that finds nothing now and then is fine.
  EXPECT_GE(waits, uint64_t{kPieces} / 10);
  // Running curl once before each wait as well would come to about two runs per wait. With 180
  // waits the bound is 270: one run each, about 180, passes, and two each, about 360, does not.
  EXPECT_LT(runs, waits * 3 / 2) << runs << " runs of libcurl for " << waits << " waits";
}

TEST_F(CurlTransportTest, DroppingABodyEarlyLeavesTheTransportUsable) {
  Request big;
  big.url = url("/big?size=" + std::to_string(32 << 20));
  {
    auto resp = transport_->RoundTrip(big);
    ASSERT_TRUE(resp.has_value()) << resp.error().text();
    std::array<std::byte, 1024> buf;
    // Leaving the scope after this 1 KiB destroys the response in mid-transfer: the Exchange takes
    // its handle off the multi handle, resets it and puts the lane back in the pool.
    ASSERT_TRUE((*resp)->body->Read(buf).has_value());
  }
  Request req;
  req.url = url("/echo");
  // The origin is the same, so this request takes the very lane that the dropped response gave
  // back.
  auto resp = transport_->RoundTrip(req);
  ASSERT_TRUE(resp.has_value()) << resp.error().text();
  EXPECT_EQ(readBody(**resp), "GET ");
}

// Work asked to stop (base/cancel.h) ends its transfers: a body being read and an answer
// still awaited both fail, so the caller unwinds instead of waiting on the network.
TEST_F(CurlTransportTest, AStopEndsTransfersOnItsThread) {
  std::stop_source stop;
  std::optional<Error> body_error;
  std::thread reader([&] {
    // curl's callbacks run on the thread that reads the body, and OnProgress asks there whether to
    // stop, so the scope is opened on that thread.
    StopScope scope(stop.get_token());
    Request big;
    // 1 TiB, far too long to end by itself before the stop.
    big.url = url("/big?size=" + std::to_string(1ull << 40));
    auto resp = transport_->RoundTrip(big);
    // In a lambda a failed ASSERT leaves just the lambda. body_error then stays empty, and the
    // check after the join ends the test.
    ASSERT_TRUE(resp.has_value()) << resp.error().text();
    std::array<std::byte, 64 * 1024> buf;
    for (uint64_t total = 0;; total += buf.size()) {
      // total grows by the buffer's size, not by the bytes read, so it meets 1 MiB exactly after
      // 16 rounds of 64 KiB, however short the reads were.
      if (total == (1u << 20)) stop.request_stop();
      auto n = (*resp)->body->Read(buf);
      if (!n) {
        body_error = n.error();
        return;
      }
      // Reads may still succeed after the stop, because ReadBody hands out what is buffered before
      // it reports the failure. An end of body, though, would be wrong.
      ASSERT_GT(*n, 0u);
    }
  });
  reader.join();
  ASSERT_TRUE(body_error.has_value());
  // libcurl's text for CURLE_ABORTED_BY_CALLBACK, its capital lowered by curlError.
  EXPECT_EQ(body_error->text(), "callback aborted");

  // Already stopped before the request goes: no answer is awaited.
  StopScope scope(stop.get_token());
  Request req;
  req.url = url("/echo");
  auto resp = transport_->RoundTrip(req);
  ASSERT_FALSE(resp.has_value());
  EXPECT_EQ(resp.error().text(), "callback aborted");
}

TEST_F(CurlTransportTest, ConnectionsAreReusedAcrossRequestsAndThreads) {
  auto get = [&] {
    Request req;
    req.url = url("/echo");
    auto resp = transport_->RoundTrip(req);
    ASSERT_TRUE(resp.has_value()) << resp.error().text();
    // Both steps are needed for reuse: the body is read to its end, as libcurl closes an HTTP/1.1
    // connection whose transfer is cut short, and resp then goes out of scope, which returns the
    // lane to the pool.
    readBody(**resp);
  };
  get();
  get();
  // Joined at once, so the calls do not overlap. Two requests in flight together would need two
  // lanes and show two ports.
  std::thread(get).join();
  auto s = seen();
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0].remote_port, s[1].remote_port);
  EXPECT_EQ(s[0].remote_port, s[2].remote_port);
}

TEST_F(CurlTransportTest, ConcurrentRequests) {
  constexpr int kThreads = 8, kEach = 15;
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        Request req;
        req.method = "POST";
        req.url = url("/echo");
        // Each body is unique, such as "t3-7", so an answer handed to the wrong request is not
        // counted. Failures are not counted either, and the total then falls short of 8 * 15 =
        // 120.
        std::string body = "t" + std::to_string(t) + "-" + std::to_string(i);
        req.SetBody(body);
        auto resp = transport_->RoundTrip(req);
        if (!resp) continue;
        auto text = ReadAll(*(*resp)->body);
        if (text && *text == "POST " + body) ++ok;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(ok.load(), kThreads * kEach);
}

TEST_F(CurlTransportTest, ClientFollowsRedirects) {
  Client client(transport_);
  // After a 302 the POST becomes a GET without its body. A 307 repeats method and body, so the
  // body already sent has to be rewound first.
  struct {
    std::string path;
    std::string want_method;
    std::string want_body;
  } cases[] = {{"/r302", "GET", ""}, {"/r307", "POST", "keep me"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Request req;
    req.method = "POST";
    req.url = url(c.path);
    req.SetBody("keep me");
    auto resp = client.Do(std::move(req));
    ASSERT_TRUE(resp.has_value()) << resp.error().text();
    EXPECT_EQ(readBody(**resp), c.want_method + " " + c.want_body);
    Seen s = seen().back();
    EXPECT_EQ(s.path, "/next");
    EXPECT_EQ(s.method, c.want_method);
    EXPECT_EQ(s.body, c.want_body);
  }

  // /loop redirects to itself, so nothing but the client's own limit ends this.
  Request loop;
  loop.url = url("/loop");
  auto resp = client.Do(std::move(loop));
  ASSERT_FALSE(resp.has_value());
  EXPECT_EQ(resp.error().text(), "GET /loop: stopped after 10 redirects");
}

// Port 0 lets the kernel pick a free port, and getsockname tells which. The socket never listens
// and is closed again, so a connection to that port is refused.
int closedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

TEST(CurlTransportErrorTest, ConnectionRefused) {
  int port = closedPort();
  Client client(std::make_shared<CurlTransport>(CurlOptions()));
  Request req;
  req.url = "http://127.0.0.1:" + std::to_string(port) + "/api/v1/x";
  auto resp = client.Do(std::move(req));
  ASSERT_FALSE(resp.has_value());
  // The elapsed milliseconds vary; the rest is fixed.
  std::string text = resp.error().text();
  size_t after = text.find(" after ");
  ASSERT_NE(after, std::string::npos) << text;
  // " after " is 7 characters long, so the digits start at after + 7: "after 12 ms" becomes "after
  // N ms".
  size_t digits = text.find_first_not_of("0123456789", after + 7);
  text.replace(after + 7, digits - (after + 7), "N");
  // libcurl's own wording, which 8.20 changed: the stack the build makes, or an installed one.
  std::string url = "GET http://127.0.0.1:" + std::to_string(port) + "/api/v1/x: ";
  // Client puts the method and URL in front. curlError lowers just the first letter of libcurl's
  // message, so "Could" further on keeps its capital.
  EXPECT_THAT(text,
              ::testing::AnyOf(url + "failed to connect to 127.0.0.1:" + std::to_string(port) +
                                   " after N ms: Could not connect to server",
                               url + "failed to connect to 127.0.0.1 port " + std::to_string(port) +
                                   " after N ms: Could not connect to server"));
}

TEST(CurlTransportErrorTest, Http3OnlyRefusesOtherSchemesAtOnce) {
  // This needs a libcurl with HTTP/3: without it RoundTrip fails earlier and with another message.
  // The scheme is refused before any connection, so nothing has to listen on the port.
  CurlTransport h3{CurlOptions(Protocol::kHttp3Only)};
  Request req;
  req.method = "POST";
  req.url = "http://127.0.0.1:9/x";
  req.body = std::make_shared<StreamBody>(std::make_unique<StringReader>("one shot"), 8);
  auto resp = h3.RoundTrip(req);
  ASSERT_FALSE(resp.has_value());
  EXPECT_THAT(resp.error().text(),
              ::testing::AnyOf("protocol \"http\" is disabled", "protocol \"http\" disabled"));
  // The body is still the caller's, untouched.
  ASSERT_NE(req.body, nullptr);
  // A StreamBody cannot go back, so getting all of "one shot" proves that the failed attempt read
  // no byte and the body can still go out another way.
  EXPECT_EQ(ReadAll(*req.body).value(), "one shot");
}

// The transport refuses such a field on its own too: whoever calls it directly sends no
// forged header line.
TEST_F(CurlTransportTest, HeaderFieldsWithLineBreaksAreNeverSent) {
  Request req;
  req.url = url("/echo");
  req.headers.Set("X-Vesko-User-ID", "anon\r\nX-Injected: yes");
  auto resp = transport_->RoundTrip(req);
  ASSERT_FALSE(resp.has_value());
  EXPECT_EQ(resp.error().text(), "invalid header field value for \"X-Vesko-User-ID\"");
  // Start checks the fields before it adds the handle to curl, so no connection is opened at all.
  EXPECT_TRUE(seen().empty());
}

// A server that accepts one connection, reads the request head and writes `answer`. Then,
// kSilent: neither reads nor writes until the client goes; kDrip: one blank every 100 ms, a
// JSON body that never ends yet never stalls, giving up after 5 s so that a client without
// a working limit sees the body end instead of hanging.
class OneAnswerServer {
 public:
  enum class Then { kSilent, kDrip };

  OneAnswerServer(std::string answer, Then then, std::string path)
      : answer_(std::move(answer)), path_(std::move(path)) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    listen(fd_, 1);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, since the thread uses fd_ and answer_ at once. then is copied because the
    // constructor's parameter may be gone by the time it is used.
    thread_ = std::thread([this, then] {
      int conn = accept(fd_, nullptr, nullptr);
      if (conn < 0) return;
      std::string head;
      char buf[4096];
      while (head.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = read(conn, buf, sizeof buf);
        if (n <= 0) break;
        head.append(buf, static_cast<size_t>(n));
      }
      // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
      // would end the test program. An empty answer sends 0 bytes, which still counts as open.
      bool open = send(conn, answer_.data(), answer_.size(), MSG_NOSIGNAL) >= 0;
      if (then == Then::kSilent) {
        // Ends when the client closes the connection.
        while (read(conn, buf, sizeof buf) > 0) {
        }
      } else {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // stop_ is looked at between blanks, so the destructor waits for about one 100 ms pause,
        // not for the full 5 seconds.
        while (open && !stop_ && std::chrono::steady_clock::now() < give_up) {
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          open = send(conn, " ", 1, MSG_NOSIGNAL) == 1;
        }
      }
      close(conn);
    });
  }
  ~OneAnswerServer() {
    stop_ = true;
    // On Linux this wakes an accept that is still waiting, so the join ends even if no client ever
    // came. The descriptor is closed after the join, while no thread can still be using its
    // number.
    shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + path_; }

 private:
  std::string answer_;
  std::string path_;
  std::atomic<bool> stop_{false};
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// Silent after its answer.
struct SilentServer : OneAnswerServer {
  explicit SilentServer(std::string answer)
      : OneAnswerServer(std::move(answer), Then::kSilent, "/download") {}
};

// Drips blanks after its answer's head.
struct DrippingServer : OneAnswerServer {
  explicit DrippingServer(std::string answer_head)
      : OneAnswerServer(std::move(answer_head), Then::kDrip, "/whoami") {}
};

// A transfer that stops moving ends with its own error rather than waiting for ever; the
// limit is short here, 120 seconds in the program.
TEST(CurlTransportStallTest, ATransferThatStopsMovingFails) {
  // A stall check that never fires would wait here for ever.
  testkit::Deadline deadline(
      std::chrono::seconds(30),
      "CurlTransportStallTest: a transfer stalled for 1 s (the stall check)");
  CurlOptions options;
  options.stall_timeout = std::chrono::seconds(1);
  const std::string want = "the transfer stalled: nothing sent or received for 1 second";
  {
    SCOPED_TRACE("body stops after 200 bytes");
    // Declared before the transport and the response, and so destroyed after them: a silent
    // server's thread ends once the client's side has closed the connection, and the destructor
    // joins that thread.
    SilentServer server("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" +
                        std::string(200, 'x'));
    auto transport = std::make_shared<CurlTransport>(options);
    Request req;
    req.url = server.url();
    auto resp = transport->RoundTrip(req);
    ASSERT_TRUE(resp.has_value()) << resp.error().text();
    // The head was complete, so RoundTrip succeeded. The 200 bytes are read first, then a full
    // second without any more fails the read, with 99,800 bytes still due.
    auto body = ReadAll(*(*resp)->body);
    ASSERT_FALSE(body.has_value());
    EXPECT_EQ(body.error().text(), want);
  }
  {
    SCOPED_TRACE("no answer at all");
    SilentServer server("");
    auto transport = std::make_shared<CurlTransport>(options);
    Request req;
    req.url = server.url();
    // With no head to return, the stall is met inside WaitHead, so RoundTrip itself fails.
    auto resp = transport->RoundTrip(req);
    ASSERT_FALSE(resp.has_value());
    EXPECT_EQ(resp.error().text(), want);
  }
}

// A request's deadline ends the exchange wherever it stands, though bytes keep coming or
// the stall limit is far off.
TEST(CurlTransportDeadlineTest, TheExchangeEndsAtTheDeadline) {
  const std::string want = "no complete answer within 500 ms";
  {
    SCOPED_TRACE("a body of blanks that never ends");
    // A blank every 100 ms keeps resetting the stall clock, and at most some fifty bytes of the
    // 100000 promised ever arrive. That leaves the deadline to end the read.
    DrippingServer server(
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100000\r\n\r\n{");
    auto transport = std::make_shared<CurlTransport>(CurlOptions());
    Request req;
    req.method = "POST";
    req.url = server.url();
    req.SetBody(R"({"token":"t"})");
    // The limit covers head and body together: the Exchange keeps the deadline, and later body
    // reads check it too.
    req.deadline = Deadline::In(std::chrono::milliseconds(500));
    auto resp = transport->RoundTrip(req);
    ASSERT_TRUE(resp.has_value()) << resp.error().text();
    auto body = ReadAll(*(*resp)->body);
    ASSERT_FALSE(body.has_value()) << "the body ended: " << body->size() << " bytes";
    EXPECT_EQ(body.error().text(), want);
  }
  {
    SCOPED_TRACE("no answer at all");
    SilentServer server("");
    CurlOptions options;
    options.stall_timeout = std::chrono::seconds(5);  // a broken deadline fails the test then
    auto transport = std::make_shared<CurlTransport>(options);
    Request req;
    req.url = server.url();
    // A single wait on the network may last up to 1000 ms, so pump shortens it to the time left,
    // here 500 ms at most.
    req.deadline = Deadline::In(std::chrono::milliseconds(500));
    auto resp = transport->RoundTrip(req);
    ASSERT_FALSE(resp.has_value());
    EXPECT_EQ(resp.error().text(), want);
  }
  {
    SCOPED_TRACE("passed before the request");
    Request req;
    req.url = "http://127.0.0.1:9/whoami";
    req.deadline = Deadline::In(std::chrono::milliseconds(-1));
    // Changes what the message says, not when the deadline falls: that moment is already past, so
    // RoundTrip returns before it takes a lane or opens a connection.
    req.deadline->limit = std::chrono::seconds(30);
    auto resp = CurlTransport(CurlOptions()).RoundTrip(req);
    ASSERT_FALSE(resp.has_value());
    EXPECT_EQ(resp.error().text(), "no complete answer within 30 seconds");
  }
}

TEST_F(CurlTransportTest, RequestBodyErrorIsReported) {
  Request req;
  req.method = "PATCH";
  req.url = url("/echo");
  // A body that fails part-way.
  req.body = std::make_shared<StreamBody>(
      std::make_unique<testkit::FailingReader>("x", "disk on fire"), 100);
  auto resp = transport_->RoundTrip(req);
  ASSERT_FALSE(resp.has_value());
  // OnRead keeps the reader's error and aborts the transfer. failure() then prefers that error to
  // libcurl's text for the abort, so the caller learns the real cause.
  EXPECT_EQ(resp.error().text(), "disk on fire");
}

}  // namespace
}  // namespace vesko::http
