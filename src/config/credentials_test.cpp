/*
 * Checks how an identity is saved, loaded, requested from the server and reused, against a
 * temporary home directory and a scripted transport. A test queues answers in the fake, calls the
 * function it checks, then compares the error text, the file's bytes and mode, and the recorded
 * requests. GoogleTest builds the fixture anew for each test, so files and requests carry over
 * only between the steps of one test. The request counts matter as much as the results: they show
 * that a stored identity or a refused file caused no network call.
 */
#include "config/credentials.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "config/configuration.h"
#include "test/support/fake_transport.h"
#include "test/support/scoped.h"
#include "test/support/temp_dir.h"

namespace vesko::config {
namespace {

using testkit::FakeTransport;
using testkit::TempHome;

constexpr char kFile[] = ".vesko/credentials.json";

// Turns a Status into text, so that a failed comparison prints the cause instead of a bare false;
// "<ok>" stands for success.
std::string errorOf(const Status& s) { return s ? "<ok>" : s.error().text(); }

// A fresh home, the fake server's API root, a scripted client.
class CredentialsTest : public ::testing::Test {
 protected:
  FakeTransport& fake() { return *fake_; }

  // Pins the umask so that the mode checks do not depend on the shell the tests run in.
  testkit::ScopedUmask umask_{022};
  TempHome home_;
  // Members are built in the order they are declared: paths_ needs home_, http_ needs fake_, and
  // client_ needs http_. Keep that order when adding one.
  const env::Paths paths_{home_.home(), "", ""};
  std::shared_ptr<FakeTransport> fake_ = std::make_shared<FakeTransport>();
  http::Client http_{fake_};
  const service::Client client_{http_, "http://fake.test:9/api/v1"};
};

TEST_F(CredentialsTest, SaveAndLoad) {
  // A missing file is no error: the outer Result succeeds and the optional inside it is empty, so
  // the two levels are checked apart.
  auto none = LoadCredentials(paths_);
  ASSERT_TRUE(none) << none.error().text();
  EXPECT_FALSE(none->has_value());

  // The token holds the three characters that the HTML-safe encoding escapes; loading further down
  // must give them back unescaped.
  ASSERT_EQ(errorOf(SaveCredentials(paths_, "u-1", "t<&>")), "<ok>");
  EXPECT_EQ(home_.read(kFile),
            "{\n"
            "    \"user_id\": \"u-1\",\n"
            "    \"token\": \"t\\u003c\\u0026\\u003e\"\n"
            "}\n");
  EXPECT_EQ(home_.mode(".vesko"), 0755);
  EXPECT_EQ(home_.mode(kFile), 0600);

  auto loaded = LoadCredentials(paths_);
  ASSERT_TRUE(loaded && loaded->has_value());
  EXPECT_EQ((*loaded)->user_id, "u-1");
  EXPECT_EQ((*loaded)->token, "t<&>");
}

TEST_F(CredentialsTest, SaveClosesAFileOthersCouldRead) {
  home_.write(kFile, "{}");
  // Sets the loose mode explicitly, so the starting point is 0644 however the helper created the
  // file. The mode of an existing file is not set by creating it, so this covers a different case
  // from SaveAndLoad.
  ASSERT_EQ(::chmod(home_.path(kFile).c_str(), 0644), 0);
  ASSERT_EQ(errorOf(SaveCredentials(paths_, "u", "")), "<ok>");
  EXPECT_EQ(home_.mode(kFile), 0600);
}

TEST_F(CredentialsTest, LoadErrors) {
  // An empty file is a decoding error, not "no credentials"; a value of the wrong type is reported
  // with its key; an unknown key and an absent token are both accepted.
  struct Case {
    std::string file;
    std::string want;
  } cases[] = {
      {"", "failed to decode credentials file: the text ends before its JSON value is complete"},
      {"{\"user_id\": 5}",
       "failed to decode credentials file: \"user_id\": a string was expected, not 5"},
      {"{\"user_id\": \"a\", \"extra\": 1}", "<ok>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    home_.write(kFile, c.file);
    auto got = LoadCredentials(paths_);
    EXPECT_EQ(got ? "<ok>" : got.error().text(), c.want);
  }
  // With an empty home there is no path to build, so the cause comes from CredentialsPath behind
  // the "failed to resolve home directory" prefix.
  auto got = LoadCredentials(env::Paths{"", "", ""});
  EXPECT_EQ(got ? "<ok>" : got.error().text(),
            "failed to resolve home directory: $HOME is not defined");
}

TEST_F(CredentialsTest, IdentifyOnServer) {
  fake().answers.push_back({.status = 201, .body = R"({"user_id":"anon-7","token":""})"});
  auto got = IdentifyOnServer(client_);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->user_id, "anon-7");
  // ASSERT rather than EXPECT, because the lines below index requests[0].
  ASSERT_EQ(fake().requests.size(), 1u);
  EXPECT_EQ(fake().requests[0].method, "POST");
  EXPECT_EQ(fake().requests[0].url, "http://fake.test:9/api/v1/identify");
  EXPECT_EQ(fake().requests[0].headers.Get("Content-Type"), "application/json");
  // There is no identity to send yet, so the header must be absent, not present with an empty
  // value.
  EXPECT_FALSE(fake().requests[0].headers.Has("X-Vesko-User-ID"));
  EXPECT_FALSE(fake().requests[0].has_body);

  struct Case {
    FakeTransport::Answer answer;
    std::string want;
  } cases[] = {
      {{.status = 200, .body = R"({"user_id":"x"})"}, "server returned 200 OK"},
      {{.status = 201, .body = R"({"user_id":""})"}, "server returned an empty user id"},
      {{.status = 201, .body = R"({"token":"t"})"}, "server returned an empty user id"},
      // Each would reach a header line (or the file) as it is.
      {{.status = 201, .body = R"({"user_id":"anon\r\nX-Injected: yes"})"},
       "server returned an invalid user id"},
      {{.status = 201, .body = R"({"user_id":"anon\u0000x"})"},
       "server returned an invalid user id"},
      {{.status = 201, .body = R"({"user_id":"anon 7"})"}, "server returned an invalid user id"},
      {{.status = 201, .body = R"({"user_id":"caf\u00e9"})"}, "server returned an invalid user id"},
      {{.status = 201, .body = R"({"user_id":"anon-7","token":"t\nX-Injected: yes"})"},
       "server returned an invalid token"},
      {{.status = 201, .body = "oops"},
       "failed to decode identify response: parse error at line 1, column 1: syntax error while "
       "parsing value - invalid literal; last read: 'o'"},
      {{.status = 0, .error = "refused"},
       R"(failed to identify on the server: POST http://fake.test:9/api/v1/identify: refused)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    // One answer is queued for the one request of this round.
    fake().answers.push_back(c.answer);
    auto r = IdentifyOnServer(client_);
    EXPECT_EQ(r ? "<ok>" : r.error().text(), c.want);
  }
}

TEST_F(CredentialsTest, EnsureCredentials) {
  // No file: one identify request, stored with 0600.
  fake().answers.push_back({.status = 201, .body = R"({"user_id":"anon-1"})"});
  auto first = EnsureCredentials(client_, paths_);
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(first->user_id, "anon-1");
  // The count is cumulative over the test: it becomes 1 here and must still be 1 after the second
  // call.
  EXPECT_EQ(fake().requests.size(), 1u);
  EXPECT_EQ(home_.mode(kFile), 0600);
  // The answer had no token, which is stored as an empty string.
  EXPECT_EQ(home_.read(kFile), EncodeCredentialsFile({"anon-1", ""}));

  // Stored: no request; the token comes along.
  ASSERT_EQ(errorOf(SaveCredentials(paths_, "anon-1", "tok")), "<ok>");
  auto second = EnsureCredentials(client_, paths_);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->token, "tok");
  EXPECT_EQ(fake().requests.size(), 1u);

  // A token without a user id is replaced by the identify answer.
  home_.write(kFile, R"({"user_id":"","token":"stale"})");
  fake().answers.push_back({.status = 201, .body = R"({"user_id":"anon-2","token":"new"})"});
  auto third = EnsureCredentials(client_, paths_);
  ASSERT_TRUE(third);
  // The whole answer is stored, so "stale" is gone and is not merged with the new id.
  EXPECT_EQ(home_.read(kFile), EncodeCredentialsFile({"anon-2", "new"}));
}

TEST_F(CredentialsTest, EnsureCredentialsLeavesADamagedFileAlone) {
  for (std::string text : {"", "{broken"}) {
    SCOPED_TRACE(text);
    home_.write(kFile, text);
    // No answer is queued: decoding must fail before an identity is requested, otherwise a damaged
    // file would be replaced by a new anonymous user.
    auto got = EnsureCredentials(client_, paths_);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().text().starts_with("failed to decode credentials file: "));
    EXPECT_EQ(home_.read(kFile), text);
    EXPECT_TRUE(fake().requests.empty());
  }
}

// A stored id goes out in a header: one an identify answer could not bring is refused
// before any request, the file left as it is.
TEST_F(CredentialsTest, EnsureCredentialsRefusesAStoredIdThatIsNotVisibleASCII) {
  const std::string want = "invalid user id in " + home_.path(kFile) +
                           ": only visible ASCII characters are allowed";
  // A space, an escape sequence, a line break, a non-ASCII letter and 0x7f, the first value past
  // the permitted 0x7e.
  for (std::string id : {"user 1", "user-1\x1b[2J", "user-1\r\nX-Evil: 1", "us\u00e9r", "\x7f"}) {
    SCOPED_TRACE(id);
    // SaveCredentials stores the id without checking it, which lets the test plant a bad one; the
    // refusal comes from EnsureCredentials.
    ASSERT_EQ(errorOf(SaveCredentials(paths_, id, "tok")), "<ok>");
    const auto before = home_.read(kFile);
    auto got = EnsureCredentials(client_, paths_);
    EXPECT_EQ(got ? "<ok>" : got.error().text(), want);
    EXPECT_EQ(home_.read(kFile), before);
    EXPECT_TRUE(fake().requests.empty());
  }
}

TEST_F(CredentialsTest, EnsureCredentialsFailedIdentifyLeavesNoFile) {
  fake().answers.push_back({.status = 500});
  auto got = EnsureCredentials(client_, paths_);
  EXPECT_EQ(got ? "<ok>" : got.error().text(), "server returned 500 Internal Server Error");
  // Reading an absent file gives an empty optional: nothing may be written until the server has
  // answered with a valid identity.
  EXPECT_FALSE(home_.read(kFile).has_value());
}

}  // namespace
}  // namespace vesko::config
