/*
 * Checks the decoder and two client calls against canned answers, comparing decoded fields and
 * exact error texts. The decoder tests read straight from a string in memory; the client tests go
 * through http::Client to a fake transport that hands out queued answers and records the requests
 * it gets. An answer is therefore queued before the call that uses it, and the recorded requests
 * are looked at afterwards.
 */
#include "service/share_api.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "json/codec.h"
#include "test/support/fake_transport.h"

namespace vesko::service {
namespace {

using vesko::testkit::FakeTransport;

TEST(DecodeDownloadInfoTest, LenientRecord) {
  const struct {
    std::string body;
    // "x" means that decoding must fail, with the wording left unchecked.
    std::string err;  // empty: decodes
    // Rows that stop early take these defaults, so "{}" is expected to give no items, both flags
    // false and an empty message.
    size_t items = 0;
    bool encrypted = false;
    bool password = false;
    std::string message{};
  } cases[] = {
      {R"({"items":[{"name":"a","isFolder":true,"fileCount":3,"size":10},{"name":"b"}],)"
       R"("encrypted":true,"passwordProtected":true,"message":"hi","extra":[1]} trailing)",
       "", 2, true, true, "hi"},
      {"{}", "", 0},
      {R"({"items":null,"message":null})", "", 0},
      {"[]", "a JSON object was expected, not an array"},
      {R"({"encrypted":"yes"})", "x"},
      {R"({"items":{}})", "x"},
      {R"({"items":[{"size":"big"}]})", "x"},
      {"", "the text ends before its JSON value is complete"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    StringReader body(c.body);
    auto got = DecodeDownloadInfo(body);
    if (!c.err.empty()) {
      EXPECT_FALSE(got);
      // An unexpected success has no error to read, so it must leave here, already recorded as a
      // failure by the check above.
      if (got || c.err == "x") continue;
      EXPECT_EQ(got.error().text(), c.err);
      continue;
    }
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(got->items.size(), c.items);
    EXPECT_EQ(got->encrypted, c.encrypted);
    EXPECT_EQ(got->password_protected, c.password);
    EXPECT_EQ(got->message, c.message);
  }
  // The table compares only the number of items; this reads the fields of one.
  StringReader body(R"({"items":[{"name":"a","isFolder":true,"fileCount":3,"size":10}]})");
  auto got = DecodeDownloadInfo(body);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->items.size(), 1u);
  EXPECT_EQ(got->items[0].name, "a");
  EXPECT_TRUE(got->items[0].is_folder);
  EXPECT_EQ(got->items[0].file_count, 3);
  EXPECT_EQ(got->items[0].size, 10);
}

TEST(FetchDownloadInfoTest, OversizedAnswersFailClearly) {
  // Ten characters of valid JSON, then blanks up to ten bytes past the limit: nothing is
  // malformed, so only the size can stop the decoder.
  const std::string endless_json = R"({"items":[)" + std::string(json::kMaxJSONBody, ' ');
  // The text limit is inclusive: one byte more gives the status and the limit, while a body of
  // exactly kMaxTextBody is passed on whole.
  const struct {
    int status;
    std::string body;
    std::string want;
  } cases[] = {
      {200, endless_json,
       "Failure: Invalid response from the server: JSON value longer than 1048576 bytes"},
      {500, std::string(kMaxTextBody + 1, 'e'),
       "Failure: 500 Internal Server Error: body longer than 65536 bytes"},
      {403, std::string(kMaxTextBody, 'e'), "Failure: " + std::string(kMaxTextBody, 'e')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // A new transport for each case, so that the request count below covers this call alone.
    auto fake = std::make_shared<testkit::FakeTransport>();
    fake->Push({.status = c.status, .body = c.body});
    http::Client client(fake);
    auto info = GetDownloadInfo(Client(client, "http://127.0.0.1:9/api/v1"), "fox-1", "", {});
    ASSERT_FALSE(info);
    EXPECT_EQ(info.error().text(), c.want);
    ASSERT_EQ(fake->requests.size(), 1u);
    EXPECT_EQ(fake->requests[0].url, "http://127.0.0.1:9/api/v1/download/info?code=fox-1");
  }
}

// The client answers from a script.
class UserConfigureTest : public ::testing::Test {
 protected:
  FakeTransport& fake() { return *fake_; }

  // Must stay declared before client_, which is initialized from it; members are built in
  // declaration order.
  std::shared_ptr<FakeTransport> fake_ = std::make_shared<FakeTransport>();
  http::Client client_{fake_};
};

TEST_F(UserConfigureTest, GetServerLimits) {
  fake().answers.push_back(
      {.status = 200,
       .body =
           R"({"max_file_size_mb":100,"max_expiration":"24h","max_download_count":10,"allow_multiple_downloads":true,"default_expiration":"1h"})"});
  auto limits = GetServerLimits(Client(client_, "http://fake.test:9/api/v1"));
  ASSERT_TRUE(limits) << limits.error().text();
  EXPECT_EQ(limits->max_file_size_mb, 100);
  EXPECT_EQ(limits->max_expiration, "24h");
  EXPECT_EQ(limits->max_download_count, 10);
  EXPECT_TRUE(limits->allow_multiple_downloads);
  // Counted before the cases below, which send further requests through the same fake.
  ASSERT_EQ(fake().requests.size(), 1u);
  EXPECT_EQ(fake().requests[0].url, "http://fake.test:9/api/v1/user-configure");
  // A small answer: a server that never finishes it cannot hold the command.
  ASSERT_TRUE(fake().requests[0].deadline.has_value());
  EXPECT_EQ(fake().requests[0].deadline->limit, kExchangeTimeLimit);

  // An empty body is a decoding error under 200 but not under 503, where the status is reported
  // instead; a transport error names the method and URL.
  struct Case {
    FakeTransport::Answer answer;
    std::string want;
  } cases[] = {
      {{.status = 200, .body = R"({"max_file_size_mb":"100"})"},
       "Failed to decode server configuration: \"max_file_size_mb\": a whole number from "
       "-2147483648 to 2147483647 was expected, not a string"},
      {{.status = 200},
       "Failed to decode server configuration: the text ends before its JSON value is complete"},
      {{.status = 503}, "Server returned 503 Service Unavailable"},
      {{.status = 0, .error = "refused"},
       R"(Failed to fetch server configuration: GET http://fake.test:9/api/v1/user-configure: refused)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    fake().answers.push_back(c.answer);
    auto got = GetServerLimits(Client(client_, "http://fake.test:9/api/v1"));
    // "<ok>" equals no expected text, so an unexpected success fails the comparison without
    // touching a missing error.
    EXPECT_EQ(got ? "<ok>" : got.error().text(), c.want);
  }
}

}  // namespace
}  // namespace vesko::service
