#include "internal/platform/http/http.h"

#include <gtest/gtest.h>

#include <functional>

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
  EXPECT_EQ(req.content_length, 5);
  EXPECT_TRUE(req.Replayable());
  EXPECT_EQ(ReadAll(*req.body).value(), "hello");
  auto again = req.get_body();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(ReadAll(**again).value(), "hello");

  Request one_shot;
  one_shot.body = std::make_unique<StringReader>("x");
  EXPECT_FALSE(one_shot.Replayable());
  EXPECT_TRUE(Request().Replayable());

  Request failing;
  auto st = failing.SetBody([]() -> Result<std::unique_ptr<Reader>> { return Fail("no copy"); }, 3);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().text(), "no copy");
}

// Answers from a script keyed by nothing but call order; records what it was sent.
struct Sent {
  std::string method, url, body;
  Headers headers;
};

class ScriptedTransport final : public Transport {
 public:
  std::function<Result<std::unique_ptr<Response>>(const Request&, int call)> answer;
  std::vector<Sent> sent;

  Result<std::unique_ptr<Response>> RoundTrip(Request& req) override {
    Sent s{req.method, req.url, "", req.headers};
    if (req.body) s.body = ReadAll(*req.body).value();
    sent.push_back(s);
    return answer(req, static_cast<int>(sent.size()));
  }
};

std::unique_ptr<Response> reply(int code, std::string location = "", std::string body = "") {
  auto r = std::make_unique<Response>();
  r->status_code = code;
  r->status = StatusLine(code);
  if (!location.empty()) r->headers.Set("Location", location);
  r->body = std::make_unique<StringReader>(std::move(body));
  return r;
}

TEST(ClientTest, RedirectsChangeMethodLikeBrowsers) {
  struct {
    int code;
    std::string method;
    std::string want_method;
    bool want_body;
  } cases[] = {
      {301, "POST", "GET", false},  {302, "POST", "GET", false},
      {303, "PATCH", "GET", false}, {302, "HEAD", "HEAD", false},
      {307, "POST", "POST", true},  {308, "PATCH", "PATCH", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    auto t = std::make_shared<ScriptedTransport>();
    t->answer = [&](const Request&, int call) -> Result<std::unique_ptr<Response>> {
      if (call == 1) return reply(c.code, "/next?x=1");
      return reply(200, "", "done");
    };
    Client client(t);
    Request req;
    req.method = c.method;
    req.url = "http://127.0.0.1:8080/start";
    req.headers.Set("X-Vesko-User-ID", "u1");
    req.headers.Set("Authorization", "Bearer t");
    req.SetBody("payload");
    auto resp = client.Do(std::move(req));
    ASSERT_TRUE(resp.has_value()) << resp.error().text();
    EXPECT_EQ((*resp)->status_code, 200);
    ASSERT_EQ(t->sent.size(), 2u);
    EXPECT_EQ(t->sent[1].method, c.want_method);
    EXPECT_EQ(t->sent[1].url, "http://127.0.0.1:8080/next?x=1");
    EXPECT_EQ(t->sent[1].body, c.want_body ? "payload" : "");
    EXPECT_EQ(t->sent[1].headers.Get("x-vesko-user-id"), "u1");
    EXPECT_EQ(t->sent[1].headers.Get("Authorization"), "Bearer t");
    EXPECT_EQ(t->sent[1].headers.Get("Referer"), "http://127.0.0.1:8080/start");
  }
}

TEST(ClientTest, CredentialsStayWithTheirHost) {
  auto t = std::make_shared<ScriptedTransport>();
  t->answer = [](const Request&, int call) -> Result<std::unique_ptr<Response>> {
    if (call == 1) return reply(302, "https://other.example/x");
    if (call == 2) return reply(302, "https://api.vesko.example/y");
    return reply(204);
  };
  Client client(t);
  Request req;
  req.url = "https://vesko.example/a";
  req.headers.Set("Authorization", "Bearer t");
  req.headers.Set("Cookie", "c=1");
  req.headers.Set("Accept", "*/*");
  ASSERT_TRUE(client.Do(std::move(req)).has_value());
  ASSERT_EQ(t->sent.size(), 3u);
  EXPECT_FALSE(t->sent[1].headers.Has("Authorization"));
  EXPECT_FALSE(t->sent[1].headers.Has("Cookie"));
  EXPECT_EQ(t->sent[1].headers.Get("Accept"), "*/*");
  // A subdomain of the first host gets them again.
  EXPECT_EQ(t->sent[2].headers.Get("Authorization"), "Bearer t");
}

TEST(ClientTest, NoRefererFromHttpsToHttp) {
  auto t = std::make_shared<ScriptedTransport>();
  t->answer = [](const Request&, int call) -> Result<std::unique_ptr<Response>> {
    if (call == 1) return reply(301, "http://vesko.example/plain");
    return reply(200);
  };
  Client client(t);
  Request req;
  req.url = "https://user:secret@vesko.example/a#frag";
  ASSERT_TRUE(client.Do(std::move(req)).has_value());
  EXPECT_FALSE(t->sent[1].headers.Has("Referer"));
}

TEST(ClientTest, StopsAfterTenRedirects) {
  auto t = std::make_shared<ScriptedTransport>();
  t->answer = [](const Request&, int call) -> Result<std::unique_ptr<Response>> {
    return reply(302, "/loop" + std::to_string(call));
  };
  Client client(t);
  Request req;
  req.url = "http://127.0.0.1:9/start";
  auto resp = client.Do(std::move(req));
  ASSERT_FALSE(resp.has_value());
  EXPECT_EQ(resp.error().text(), "Get \"/loop10\": stopped after 10 redirects");
  EXPECT_EQ(t->sent.size(), 10u);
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
    auto t = std::make_shared<ScriptedTransport>();
    t->answer = [&](const Request&, int) -> Result<std::unique_ptr<Response>> {
      return reply(c.code, c.location);
    };
    Client client(t);
    Request req;
    req.method = "POST";
    req.url = "http://127.0.0.1:9/a";
    if (c.one_shot_body) {
      req.body = std::make_unique<StringReader>("x");
      req.content_length = 1;
    }
    auto resp = client.Do(std::move(req));
    ASSERT_TRUE(resp.has_value());
    EXPECT_EQ((*resp)->status_code, c.code);
    EXPECT_EQ(t->sent.size(), 1u);
  }
}

TEST(ClientTest, ErrorsNameMethodAndURL) {
  struct {
    std::string method;
    std::string url;
    std::string want;
  } cases[] = {
      {"GET", "http://127.0.0.1:5/api/v1/x", "Get \"http://127.0.0.1:5/api/v1/x\": boom"},
      {"POST", "https://h/identify", "Post \"https://h/identify\": boom"},
      {"PATCH", "https://h/u/1", "Patch \"https://h/u/1\": boom"},
      {"DELETE", "https://h/f", "Delete \"https://h/f\": boom"},
      {"HEAD", "https://h/f", "Head \"https://h/f\": boom"},
      {"PUT", "https://h/f", "Put \"https://h/f\": boom"},
      {"GET", "https://bob:pw@h/f", "Get \"https://bob:***@h/f\": boom"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto t = std::make_shared<ScriptedTransport>();
    t->answer = [](const Request&, int) -> Result<std::unique_ptr<Response>> { return Fail("boom"); };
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
  auto t = std::make_shared<ScriptedTransport>();
  t->answer = [](const Request&, int call) -> Result<std::unique_ptr<Response>> {
    if (call == 1) return reply(303, "http://127.0.0.1:7/other");
    return Fail("refused");
  };
  Client client(t);
  Request req;
  req.method = "POST";
  req.url = "http://127.0.0.1:6/a";
  auto resp = client.Do(std::move(req));
  ASSERT_FALSE(resp.has_value());
  EXPECT_EQ(resp.error().text(), "Post \"http://127.0.0.1:7/other\": refused");
}

}  // namespace
}  // namespace vesko::http
