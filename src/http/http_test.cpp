#include "http/http.h"

#include <gtest/gtest.h>

#include "test/support/fake_transport.h"

namespace vesko::http {
namespace {

TEST(HeadersTest, NamesCompareCaseInsensitively) {
  Headers h;
  h.Add("Content-Type", "text/plain");
  h.Add("X-Vesko-Checksum", "abc");
  h.Add("x-vesko-checksum", "def");
  EXPECT_EQ(h.Get("content-type"), "text/plain");
  EXPECT_EQ(h.Get("CONTENT-TYPE"), "text/plain");
  EXPECT_EQ(h.Values("X-VESKO-CHECKSUM"), (std::vector<std::string>{"abc", "def"}));
  EXPECT_FALSE(h.Get("Missing").has_value());

  h.Set("x-vesko-CHECKSUM", "ghi");
  EXPECT_EQ(h.Values("X-Vesko-Checksum"), (std::vector<std::string>{"ghi"}));
  h.Del("CONTENT-type");
  EXPECT_FALSE(h.Has("Content-Type"));
  ASSERT_EQ(h.entries().size(), 1u);
  EXPECT_EQ(h.entries()[0].first, "x-vesko-CHECKSUM");
}

TEST(StatusLineTest, CodesWithAndWithoutPhrase) {
  struct {
    int code;
    std::string want;
  } cases[] = {
      {200, "200 OK"},
      {201, "201 Created"},
      {204, "204 No Content"},
      {307, "307 Temporary Redirect"},
      {403, "403 Forbidden"},
      {404, "404 Not Found"},
      {413, "413 Request Entity Too Large"},
      {418, "418 I'm a teapot"},
      {500, "500 Internal Server Error"},
      {599, "599"},
      {299, "299"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(StatusLine(c.code), c.want);
  }
  EXPECT_EQ(ReasonPhrase(502), "Bad Gateway");
  EXPECT_EQ(ReasonPhrase(499), "");
}

TEST(RequestTest, SetBodyIsReplayable) {
  Request req;
  req.SetBody("hello");
  EXPECT_EQ(req.body->Length(), 5);
  EXPECT_TRUE(req.Replayable());
  EXPECT_EQ(ReadAll(*req.body).value(), "hello");
  ASSERT_TRUE(req.body->Rewind().has_value());
  EXPECT_EQ(ReadAll(*req.body).value(), "hello");

  Request one_shot;
  one_shot.body = std::make_shared<StreamBody>(std::make_unique<StringReader>("x"), 1);
  EXPECT_FALSE(one_shot.Replayable());
  EXPECT_TRUE(Request().Replayable());
}

using testkit::FakeTransport;
using Answer = FakeTransport::Answer;
using Sent = FakeTransport::Recorded;

Answer reply(int code, std::string location = "", std::string body = "") {
  Answer a{.status = code, .body = std::move(body)};
  if (!location.empty()) a.headers = {{"Location", std::move(location)}};
  return a;
}

TEST(DeadlineTest, TheErrorNamesTheLimit) {
  struct {
    std::chrono::milliseconds limit;
    std::string want;
  } cases[] = {
      {std::chrono::seconds(30), "no complete answer within 30 seconds"},
      {std::chrono::seconds(1), "no complete answer within 1 second"},
      {std::chrono::milliseconds(250), "no complete answer within 250 ms"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(Deadline::In(c.limit).Exceeded().text(), c.want);
  }
}

TEST(ClientTest, RedirectsChangeMethodLikeBrowsers) {
  struct {
    int code;
    std::string method;
    std::string want_method;
    bool want_body;
  } cases[] = {
      {301, "POST", "GET", false},  {302, "POST", "GET", false}, {303, "PATCH", "GET", false},
      {302, "HEAD", "HEAD", false}, {307, "POST", "POST", true}, {308, "PATCH", "PATCH", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    auto t = std::make_shared<FakeTransport>();
    t->answers = {reply(c.code, "/next?x=1"), reply(200, "", "done")};
    Client client(t);
    Request req;
    req.method = c.method;
    req.url = "http://127.0.0.1:8080/start";
    req.headers.Set("X-Vesko-User-ID", "u1");
    req.headers.Set("Authorization", "Bearer t");
    req.SetBody("payload");
    const Deadline deadline = Deadline::In(std::chrono::seconds(30));
    req.deadline = deadline;
    auto resp = client.Do(std::move(req));
    ASSERT_TRUE(resp.has_value()) << resp.error().text();
    EXPECT_EQ((*resp)->status_code, 200);
    ASSERT_EQ(t->requests.size(), 2u);
    // One limit for the whole chain, not a fresh one per hop.
    EXPECT_EQ(t->requests[1].deadline, deadline);
    EXPECT_EQ(t->requests[1].method, c.want_method);
    EXPECT_EQ(t->requests[1].url, "http://127.0.0.1:8080/next?x=1");
    EXPECT_EQ(t->requests[1].body, c.want_body ? "payload" : "");
    // The same origin keeps the credentials; no redirect ever adds a Referer.
    EXPECT_EQ(t->requests[1].headers.Get("x-vesko-user-id"), "u1");
    EXPECT_EQ(t->requests[1].headers.Get("Authorization"), "Bearer t");
    EXPECT_FALSE(t->requests[1].headers.Has("Referer"));
  }
}

// Every header that names or proves the caller, the service's own included.
void setCredentials(Request& req) {
  req.headers.Set("Authorization", "Bearer t");
  req.headers.Set("Proxy-Authorization", "Basic cHc=");
  req.headers.Set("Cookie", "c=1");
  req.headers.Set("X-Vesko-Password", "pw");
  req.headers.Set("X-Vesko-User-ID", "u1");
  req.headers.Set("Accept", "*/*");
}

TEST(ClientTest, CredentialsNeverLeaveTheirOrigin) {
  struct {
    std::string name;
    std::string location;
  } cases[] = {
      {"another host", "https://other.example/x"},
      {"the same address under another name", "https://localhost/x"},
      {"a subdomain", "https://api.vesko.example/x"},
      {"another port", "https://vesko.example:8443/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = std::make_shared<FakeTransport>();
    // Back to the first origin afterwards: what was dropped stays dropped.
    t->answers = {reply(302, c.location), reply(302, "https://vesko.example/back"), reply(204)};
    Client client(t);
    Request req;
    req.url = "https://vesko.example/a";
    setCredentials(req);
    ASSERT_TRUE(client.Do(std::move(req)).has_value());
    ASSERT_EQ(t->requests.size(), 3u);
    for (size_t i : {1u, 2u}) {
      SCOPED_TRACE(i);
      const Headers& h = t->requests[i].headers;
      EXPECT_EQ(h.entries().size(), 1u);
      EXPECT_EQ(h.Get("Accept"), "*/*");
    }
  }
}

TEST(ClientTest, LeakingRedirectsAreRefusedOrNotFollowed) {
  // A 127.0.0.1 service sending its caller to another name for itself: the password and
  // the share code must not travel there.
  auto t = std::make_shared<FakeTransport>();
  t->answers = {reply(302, "http://localhost:9/api/v1/sink"), reply(200)};
  Client client(t);
  Request req;
  req.url = "http://127.0.0.1:9/api/v1/download/info?code=secret";
  req.headers.Set("X-Vesko-Password", "pw");
  ASSERT_TRUE(client.Do(std::move(req)).has_value());
  ASSERT_EQ(t->requests.size(), 2u);
  EXPECT_FALSE(t->requests[1].headers.Has("X-Vesko-Password"));
  EXPECT_FALSE(t->requests[1].headers.Has("Referer"));

  // A body goes only where it was sent: a 307 elsewhere comes back to the caller unfollowed.
  for (int code : {307, 308}) {
    SCOPED_TRACE(code);
    auto t2 = std::make_shared<FakeTransport>();
    t2->answers = {reply(code, "http://localhost:9/api/v1/whoami"), reply(200)};
    Client client2(t2);
    Request post;
    post.method = "POST";
    post.url = "http://127.0.0.1:9/api/v1/whoami";
    post.SetBody(R"({"token":"t"})");
    auto resp = client2.Do(std::move(post));
    ASSERT_TRUE(resp.has_value());
    EXPECT_EQ((*resp)->status_code, code);
    EXPECT_EQ(t2->requests.size(), 1u);
  }
}

TEST(ClientTest, NeverFollowsHttpsToHttp) {
  auto t = std::make_shared<FakeTransport>();
  t->answers = {reply(301, "http://vesko.example/plain"), reply(200)};
  Client client(t);
  Request req;
  req.url = "https://user:secret@vesko.example/a#frag";
  req.headers.Set("X-Vesko-User-ID", "u1");
  auto resp = client.Do(std::move(req));
  ASSERT_FALSE(resp.has_value());
  EXPECT_EQ(resp.error().text(),
            "GET https://***@vesko.example/a: refused to follow a redirect from https to http: "
            "http://vesko.example/plain");
  EXPECT_EQ(t->requests.size(), 1u);
}

TEST(ClientTest, StopsAfterTenRedirects) {
  auto t = std::make_shared<FakeTransport>();
  t->respond = [](const Sent& s) { return reply(302, "/loop" + std::to_string(s.index + 1)); };
  Client client(t);
  Request req;
  req.url = "http://127.0.0.1:9/start";
  auto resp = client.Do(std::move(req));
  ASSERT_FALSE(resp.has_value());
  EXPECT_EQ(resp.error().text(), "GET /loop10: stopped after 10 redirects");
  EXPECT_EQ(t->requests.size(), 10u);
}

TEST(ClientTest, ResponsesReturnedAsTheyAre) {
  struct {
    std::string name;
    int code;
    std::string location;
    bool one_shot_body;
  } cases[] = {
      {"not a redirect", 404, "", false},
      {"redirect without Location", 302, "", false},
      {"not followed", 300, "/x", false},
      {"307 with a body that cannot be sent again", 307, "/x", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = std::make_shared<FakeTransport>();
    t->answers = {reply(c.code, c.location)};
    Client client(t);
    Request req;
    req.method = "POST";
    req.url = "http://127.0.0.1:9/a";
    if (c.one_shot_body) {
      req.body = std::make_shared<StreamBody>(std::make_unique<StringReader>("x"), 1);
    }
    auto resp = client.Do(std::move(req));
    ASSERT_TRUE(resp.has_value());
    EXPECT_EQ((*resp)->status_code, c.code);
    EXPECT_EQ(t->requests.size(), 1u);
  }
}

// A value from the server or a file that holds a line break must not become a second
// header line ("anon\r\nX-Injected: yes"): nothing is sent at all.
TEST(ClientTest, HeaderFieldsWithLineBreaksOrNulAreRefused) {
  const struct {
    std::string name, value, want;
  } cases[] = {
      {"X-Vesko-User-ID", "anon\r\nX-Injected: yes",
       "invalid header field value for \"X-Vesko-User-ID\""},
      {"X-Vesko-User-ID", "anon\nX-Injected: yes",
       "invalid header field value for \"X-Vesko-User-ID\""},
      {"Authorization", "Bearer tok\r", "invalid header field value for \"Authorization\""},
      {"X-Vesko-Password", std::string("pw\0x", 4),
       "invalid header field value for \"X-Vesko-Password\""},
      {"X-Bad\r\nX-Injected", "yes", "invalid header field name \"X-Bad\\r\\nX-Injected\""},
      {std::string("X-Nul\0", 6), "v", "invalid header field name \"X-Nul\\x00\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    auto fake = std::make_shared<testkit::FakeTransport>();
    fake->respond = [](const testkit::FakeTransport::Recorded&) {
      return testkit::FakeTransport::Answer{.status = 200};
    };
    Client client(fake);
    Request req;
    req.method = "POST";
    req.url = "https://vesko.example/api/v1/quota";
    req.headers.Set("Tus-Resumable", "1.0.0");
    req.headers.Add(c.name, c.value);
    auto resp = client.Do(std::move(req));
    ASSERT_FALSE(resp.has_value());
    EXPECT_EQ(resp.error().text(), "POST https://vesko.example/api/v1/quota: " + c.want);
    EXPECT_EQ(fake->RequestCount(), 0u);
  }
  // Tabs, spaces and UTF-8 are no line breaks.
  EXPECT_TRUE(HeaderFieldSafe("X-Vesko-Message", "a\tb c \u00e9"));
}

TEST(ClientTest, ErrorsNameMethodAndURL) {
  struct {
    std::string method;
    std::string url;
    std::string want;
  } cases[] = {
      {"GET", "http://127.0.0.1:5/api/v1/x", "GET http://127.0.0.1:5/api/v1/x: boom"},
      {"POST", "https://h/identify", "POST https://h/identify: boom"},
      {"PATCH", "https://h/u/1", "PATCH https://h/u/1: boom"},
      {"DELETE", "https://h/f", "DELETE https://h/f: boom"},
      {"HEAD", "https://h/f", "HEAD https://h/f: boom"},
      {"PUT", "https://h/f", "PUT https://h/f: boom"},
      {"GET", "https://bob:pw@h/f", "GET https://***@h/f: boom"},
      {"GET", "https://tok@h/f", "GET https://***@h/f: boom"},
      {"GET", "https://h/f?code=c1#key", "GET https://h/f?code=c1: boom"},
      {"GET", "/f#a@b", "GET /f: boom"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto t = std::make_shared<FakeTransport>();
    t->answers = {{.error = "boom"}};
    Client client(t);
    Request req;
    req.method = c.method;
    req.url = c.url;
    auto resp = client.Do(std::move(req));
    ASSERT_FALSE(resp.has_value());
    EXPECT_EQ(resp.error().text(), c.want);
    ASSERT_NE(resp.error().cause(), nullptr);
    EXPECT_EQ(resp.error().cause()->text(), "boom");
  }
}

TEST(ClientTest, ErrorAfterRedirectNamesTheFirstMethodAndTheNewURL) {
  auto t = std::make_shared<FakeTransport>();
  t->answers = {reply(303, "http://127.0.0.1:7/other"), {.error = "refused"}};
  Client client(t);
  Request req;
  req.method = "POST";
  req.url = "http://127.0.0.1:6/a";
  auto resp = client.Do(std::move(req));
  ASSERT_FALSE(resp.has_value());
  EXPECT_EQ(resp.error().text(), "POST http://127.0.0.1:7/other: refused");
}

}  // namespace
}  // namespace vesko::http
