#include "service/client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <limits>
#include <optional>

#include "archive/archive.h"
#include "share/share.h"
#include "test/support/fake_transport.h"
#include "test/support/temp_dir.h"

namespace vesko::service {
namespace {

using vesko::testkit::FakeTransport;
using Answer = FakeTransport::Answer;

const std::string kBase = "http://127.0.0.1:9/api/v1";

TEST(CallerTest, EachCallerSignsItsOwnWay) {
  struct {
    std::string name;
    Caller caller;
    std::vector<std::pair<std::string, std::string>> want;
  } cases[] = {
      {"anonymous", Caller::Anonymous(), {}},
      {"user", Caller::User("anon-7"), {{"X-Vesko-User-ID", "anon-7"}}},
      {"bearer", Caller::Bearer("tok-1"), {{"Authorization", "Bearer tok-1"}}},
  };
  auto fake = std::make_shared<FakeTransport>();
  http::Client http(fake);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Client client(http, kBase, c.caller);
    http::Request signed_req = client.NewRequest("GET", "/quota?x=1");
    EXPECT_EQ(signed_req.method, "GET");
    EXPECT_EQ(signed_req.url, kBase + "/quota?x=1");
    EXPECT_EQ(signed_req.headers.entries(), c.want);
    EXPECT_TRUE(client.NewRequest("POST", "/whoami", Sign::kAnonymously).headers.empty());
    // Another caller of the same service.
    EXPECT_EQ(
        client.As(Caller::User("u2")).NewRequest("GET", "/quota").headers.Get("X-Vesko-User-ID"),
        "u2");
  }
}

TEST(ClientTest, StatusesAndFailuresInEachVoice) {
  struct {
    std::string name;
    Voice voice;
    Answer answer;
    int want_status;  // of the answer returned, or 0 for an error
    std::string want_error;
  } cases[] = {
      {"2xx is an answer", Voice::kFailure, {.status = 201}, 201, ""},
      {"server text",
       Voice::kFailure,
       {.status = 404, .body = R"({"error":"code not found"})"},
       0,
       "Failure: code not found"},
      {"status line without a text",
       Voice::kFailure,
       {.status = 500},
       0,
       "Failure: 500 Internal Server Error"},
      {"terminal escapes in the text",
       Voice::kFailure,
       {.status = 403, .body = "no\x1b[2J"},
       0,
       "Failure: no\\x1b[2J"},
      {"too long a text",
       Voice::kFailure,
       {.status = 502, .body = std::string(kMaxTextBody + 1, 'e')},
       0,
       "Failure: 502 Bad Gateway: body longer than 65536 bytes"},
      {"no answer",
       Voice::kFailure,
       {.error = "connection refused"},
       0,
       "Failure: Cannot access the server: GET " + kBase + "/x: connection refused"},
      {"the wanted status", Voice::kPlain, {.status = 200}, 200, ""},
      {"another 2xx",
       Voice::kPlain,
       {.status = 201, .body = "ignored"},
       0,
       "server returned 201 Created"},
      {"plain no answer",
       Voice::kPlain,
       {.error = "connection refused"},
       0,
       "failed to reach the server: GET " + kBase + "/x: connection refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto fake = std::make_shared<FakeTransport>();
    fake->Push(c.answer);
    http::Client http(fake);
    const Client client(http, kBase, Caller::Anonymous(), c.voice);
    auto resp = client.Call(client.NewRequest("GET", "/x"), 200);
    if (c.want_status != 0) {
      ASSERT_TRUE(resp) << resp.error().text();
      EXPECT_EQ((*resp)->status_code, c.want_status);
    } else {
      ASSERT_FALSE(resp);
      EXPECT_EQ(resp.error().text(), c.want_error);
    }
  }
}

TEST(ClientTest, SendNamesTheStepWithoutAnAnswer) {
  auto fake = std::make_shared<FakeTransport>();
  fake->Push({.error = "connection refused"});
  http::Client http(fake);
  const Client client(http, kBase);
  auto resp = client.Send(client.NewRequest("POST", "/identify"),
                          "failed to identify on the server");
  ASSERT_FALSE(resp);
  EXPECT_EQ(resp.error().text(),
            "failed to identify on the server: POST " + kBase + "/identify: connection refused");
}

TEST(ClientTest, UploadFailuresInEachVoice) {
  vesko::testkit::TempDir dir;
  auto file = File::Open(dir.write("archive.zip", "PK"));
  ASSERT_TRUE(file);
  struct {
    Voice voice;
    int creation_status;
    std::string want;
    bool want_created;
  } cases[] = {
      {Voice::kFailure, 500, "Failure: Cannot start the upload: unexpected status code: 500",
       false},
      {Voice::kFailure, 201, "Failure: The upload failed: upload offset mismatch.", true},
      {Voice::kPlain, 500, "cannot start the upload: unexpected status code: 500", false},
      {Voice::kPlain, 201, "the upload failed: upload offset mismatch.", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    auto fake = std::make_shared<FakeTransport>();
    fake->respond = [&](const FakeTransport::Recorded& r) -> Answer {
      if (r.method == "POST")
        return {.status = c.creation_status, .headers = {{"Location", kBase + "/upload/up-1"}}};
      return {.status = 409};
    };
    http::Client http(fake);
    const Client client(http, kBase, Caller::User("anon-7"), c.voice);
    bool created = false;
    auto url = client.Upload(*file, 2, {{"filename", "a.zip"}}, [&] { created = true; }, {});
    ASSERT_FALSE(url);
    EXPECT_EQ(url.error().text(), c.want);
    EXPECT_EQ(created, c.want_created);
    for (const auto& r : fake->Requests())
      EXPECT_EQ(r.headers.Get("X-Vesko-User-ID"), "anon-7") << r.method;
  }
}

// A zip of one file named name, built with the program's own packer.
std::string zipOf(const vesko::testkit::TempDir& dir, const std::string& name) {
  auto zip = archive::ToTemp(archive::Scan({dir.write(name, name + "\n")}), dir.path());
  EXPECT_TRUE(zip);
  return zip ? vesko::testkit::ReadFile(zip->path()).value_or("") : "";
}

TEST(ClientTest, ReceiveExtractsEveryFilePartInEachVoice) {
  vesko::testkit::TempDir src;
  const std::string a = zipOf(src, "a.txt");
  const std::string b = zipOf(src, "b.txt");
  auto part = [](const std::string& name, const std::string& data) {
    return "--XB\r\nContent-Disposition: form-data; name=\"" + name +
           "\"; filename=\"a.zip\"\r\n\r\n" + data + "\r\n";
  };
  const std::string body = part("meta", "{}") + part("file", a) + part("file", b) +
                           part("file", a) + "--XB--\r\n";
  const std::vector<std::pair<std::string, std::string>> multipart = {
      {"Content-Type", "multipart/form-data; boundary=XB"}};
  struct {
    std::string name;
    Voice voice;
    Answer answer;
    std::string want;  // the names joined by ",", or the error
  } cases[] = {
      {"every file part, in order",
       Voice::kFailure,
       {.headers = multipart, .body = body},
       "a.txt,b.txt,a.txt"},
      {"the same in the plain voice",
       Voice::kPlain,
       {.headers = multipart, .body = body},
       "a.txt,b.txt,a.txt"},
      {"no type",
       Voice::kFailure,
       {.body = body},
       "Failure: invalid Content-Type header: no media type"},
      {"plain no type", Voice::kPlain, {.body = body}, "invalid response: no media type"},
      {"no boundary",
       Voice::kFailure,
       {.headers = {{"Content-Type", "multipart/form-data"}}, .body = body},
       "Failure: missing multipart boundary in response"},
      {"plain no boundary",
       Voice::kPlain,
       {.headers = {{"Content-Type", "multipart/form-data"}}, .body = body},
       "the multipart boundary is empty"},
      {"refused",
       Voice::kFailure,
       {.status = 404, .body = R"({"error":"code not found"})"},
       "Failure: code not found"},
      {"plain refused", Voice::kPlain, {.status = 404}, "server returned 404 Not Found"},
      {"not a zip",
       Voice::kPlain,
       {.headers = multipart, .body = part("file", "nope") + "--XB--\r\n"},
       "cannot open the archive: zip: not a zip archive"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vesko::testkit::TempDir dest;
    vesko::testkit::TempDir temp;
    auto fake = std::make_shared<FakeTransport>();
    fake->Push(c.answer);
    http::Client http(fake);
    const Client client(http, kBase, Caller::Bearer("tok"), c.voice);
    share::ReceiveOptions options;
    options.temp_dir = temp.path();
    options.dest_dir = dest.path();
    options.voice = c.voice == Voice::kFailure ? share::Voice::kFailure : share::Voice::kPlain;
    std::vector<std::string> names;
    Status received = client.Receive(client.NewRequest("GET", "/download?code=c"), Verify::kNone,
                                     {}, share::ReceiveEach(options, names));
    std::string got;
    if (received) {
      for (const auto& n : names) got += (got.empty() ? "" : ",") + n;
      EXPECT_EQ(dest.read("b.txt"), "b.txt\n");
    } else {
      got = received.error().text();
    }
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(temp.list(), std::vector<std::string>{});
    ASSERT_EQ(fake->Requests().size(), 1u);
    EXPECT_EQ(fake->Requests()[0].headers.Get("Authorization"), "Bearer tok");
  }
}

// Small answers get an overall limit from the moment they are sent; an archive, up or
// down, may take as long as it keeps moving.
TEST(ClientTest, SmallAnswersHaveATimeLimitArchivesDoNot) {
  vesko::testkit::TempDir dir;
  auto file = File::Open(dir.write("archive.zip", "PK"));
  ASSERT_TRUE(file);
  using std::chrono::milliseconds;
  struct Case {
    std::string name;
    std::function<void(const Client&)> call;
    std::optional<milliseconds> limit;  // of every request sent; none: no deadline
    milliseconds set_limit = kExchangeTimeLimit;
  };
  const Case cases[] = {
      {"send", [](const Client& c) { (void)c.Send(c.NewRequest("POST", "/identify")); },
       kExchangeTimeLimit},
      {"call", [](const Client& c) { (void)c.Call(c.NewRequest("GET", "/quota")); },
       kExchangeTimeLimit},
      {"call as another caller",
       [](const Client& c) { (void)c.As(Caller::Bearer("t")).Call(c.NewRequest("GET", "/x")); },
       milliseconds(1500), milliseconds(1500)},
      {"call with a short limit",
       [](const Client& c) { (void)c.Call(c.NewRequest("POST", "/whoami"), 200); },
       milliseconds(250), milliseconds(250)},
      {"receive",
       [&](const Client& c) {
         (void)c.Receive(c.NewRequest("GET", "/download?code=c"), Verify::kNone, {}, {});
       },
       std::nullopt},
      {"upload", [&](const Client& c) { (void)c.Upload(*file, 2, {}, {}, {}); }, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto fake = std::make_shared<FakeTransport>();
    fake->respond = [](const FakeTransport::Recorded& r) -> Answer {
      if (r.method == "POST" && r.url.ends_with("/upload/"))
        return {.status = 201, .headers = {{"Location", kBase + "/upload/up-1"}}};
      return {.status = 404};
    };
    http::Client http(fake);
    const Client client = Client(http, kBase).WithTimeLimit(c.set_limit);
    const auto before = std::chrono::steady_clock::now();
    c.call(client);
    const auto after = std::chrono::steady_clock::now();
    const auto sent = fake->Requests();
    ASSERT_FALSE(sent.empty());
    for (const auto& r : sent) {
      SCOPED_TRACE(r.method + " " + r.url);
      if (!c.limit) {
        EXPECT_FALSE(r.deadline.has_value());
        continue;
      }
      ASSERT_TRUE(r.deadline.has_value());
      EXPECT_EQ(r.deadline->limit, *c.limit);
      EXPECT_GE(r.deadline->at, before + *c.limit);
      EXPECT_LE(r.deadline->at, after + *c.limit);
    }
  }
}

TEST(ParseTotalSizeTest, ReadsSignedDecimalClamped) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  const struct {
    std::string in;
    int64_t want;
  } cases[] = {
      {"", 0},
      {"0", 0},
      {"1234", 1234},
      {"+77", 77},
      {"-5", -5},
      {" 5", 0},
      {"5 ", 0},
      {"12a", 0},
      {"0x10", 0},
      {"+", 0},
      {"-", 0},
      {"1e3", 0},
      {"9223372036854775807", kMax},
      {"9223372036854775808", kMax},
      {"99999999999999999999999", kMax},
      {"-9223372036854775808", kMin},
      {"-99999999999999999999999", kMin},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(ParseTotalSize(c.in), c.want);
  }
}

}  // namespace
}  // namespace vesko::service
