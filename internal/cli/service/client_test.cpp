#include "internal/cli/service/client.h"

#include <gtest/gtest.h>

#include <limits>

#include "test/support/fake_transport.h"
#include "test/support/temp_dir.h"

namespace vesko::service {
namespace {

using vesko::testing::FakeTransport;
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
    EXPECT_EQ(client.As(Caller::User("u2")).NewRequest("GET", "/quota").headers.Get("X-Vesko-User-ID"), "u2");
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
      {"server text", Voice::kFailure, {.status = 404, .body = R"({"error":"code not found"})"}, 0,
       "Failure: code not found"},
      {"status line without a text", Voice::kFailure, {.status = 500}, 0, "Failure: 500 Internal Server Error"},
      {"terminal escapes in the text", Voice::kFailure, {.status = 403, .body = "no\x1b[2J"}, 0,
       "Failure: no\\x1b[2J"},
      {"too long a text", Voice::kFailure, {.status = 502, .body = std::string(kMaxTextBody + 1, 'e')}, 0,
       "Failure: 502 Bad Gateway: body longer than 65536 bytes"},
      {"no answer", Voice::kFailure, {.error = "connection refused"}, 0,
       "Failure: Cannot access the server: Get \"" + kBase + "/x\": connection refused"},
      {"the wanted status", Voice::kPlain, {.status = 200}, 200, ""},
      {"another 2xx", Voice::kPlain, {.status = 201, .body = "ignored"}, 0, "server returned 201 Created"},
      {"plain no answer", Voice::kPlain, {.error = "connection refused"}, 0,
       "failed to reach the server: Get \"" + kBase + "/x\": connection refused"},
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
  auto resp = client.Send(client.NewRequest("POST", "/identify"), "failed to identify on the server");
  ASSERT_FALSE(resp);
  EXPECT_EQ(resp.error().text(),
            "failed to identify on the server: Post \"" + kBase + "/identify\": connection refused");
}

TEST(ClientTest, UploadFailuresInEachVoice) {
  vesko::testing::TempDir dir;
  auto file = File::Open(dir.write("archive.zip", "PK"));
  ASSERT_TRUE(file);
  struct {
    Voice voice;
    int creation_status;
    std::string want;
    bool want_created;
  } cases[] = {
      {Voice::kFailure, 500, "Failure: Cannot start the upload: unexpected status code: 500", false},
      {Voice::kFailure, 201, "Failure: The upload failed: upload offset mismatch.", true},
      {Voice::kPlain, 500, "cannot start the upload: unexpected status code: 500", false},
      {Voice::kPlain, 201, "the upload failed: upload offset mismatch.", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    auto fake = std::make_shared<FakeTransport>();
    fake->respond = [&](const FakeTransport::Recorded& r) -> Answer {
      if (r.method == "POST") return {.status = c.creation_status, .headers = {{"Location", kBase + "/upload/up-1"}}};
      return {.status = 409};
    };
    http::Client http(fake);
    const Client client(http, kBase, Caller::User("anon-7"), c.voice);
    bool created = false;
    auto url = client.Upload(*file, 2, {{"filename", "a.zip"}}, [&] { created = true; }, {});
    ASSERT_FALSE(url);
    EXPECT_EQ(url.error().text(), c.want);
    EXPECT_EQ(created, c.want_created);
    for (const auto& r : fake->Requests()) EXPECT_EQ(r.headers.Get("X-Vesko-User-ID"), "anon-7") << r.method;
  }
}

TEST(ParseTotalSizeTest, ReadsSignedDecimalClamped) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  const struct {
    std::string in;
    int64_t want;
  } cases[] = {
      {"", 0},          {"0", 0},        {"1234", 1234},   {"+77", 77},
      {"-5", -5},       {" 5", 0},       {"5 ", 0},        {"12a", 0},
      {"0x10", 0},      {"+", 0},        {"-", 0},         {"1e3", 0},
      {"9223372036854775807", kMax},     {"9223372036854775808", kMax},
      {"99999999999999999999999", kMax}, {"-9223372036854775808", kMin},
      {"-99999999999999999999999", kMin},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(ParseTotalSize(c.in), c.want);
  }
}

}  // namespace
}  // namespace vesko::service
