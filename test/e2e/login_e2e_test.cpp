// The account commands of the real program against the test service: the device-code
// login with its polling, time-out and failures, the browser opener, logout, and whoami.
// No output of any run may carry the login token or the device code.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <thread>

#include "test/e2e/harness.h"

namespace vesko::e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// Runs the account commands against scripted server answers and compares standard output, standard
// error, the recorded requests and the credentials file, mostly as exact text. ScriptLogin() sets
// the device-code answer and the outcome of polling, Run() starts the program, and Instructions()
// and LoginRequests() build the output and request list that fit the script. Switches, recorded
// requests and the credentials file last for the whole test, so loops over cases call Reset()
// first and then script the service anew. SetSwitches() replaces whole top-level keys, which is
// why a later call repeats the members it still needs.
constexpr char kDeviceCode[] = "dev-Code-77";
constexpr char kUserCode[] = "ABCD-EFGH";
constexpr char kToken[] = "tok-Secret-4711";
constexpr char kUserID[] = "user-42";

constexpr char kWaiting[] = "\033[2mWaiting for approval...\033[0m\n";
// The line feed comes before the closing escape here but after it in kWaiting. The comparisons are
// exact, so the difference matters.
constexpr char kLoggedIn[] = "\033[32mYou are now logged in!\n\033[0m";
constexpr char kTimedOut[] = "Error: login timed out, please run 'vesko login' again\n";

class LoginE2eTest : public E2eTest {
 protected:
  // The device code answer with our codes and the given timing, and polls answered
  // pending `pending` times before the outcome.
  void ScriptLogin(int pending, int64_t interval = 0, int64_t expires_in = 60,
                   const std::string& outcome = "approve") const {
    // Sets both keys in full, so an earlier script leaves nothing behind in them. With pending = 3
    // the program polls four times: three pending answers, then the outcome.
    SetSwitches({{"device_code",
                  {{"device_code", kDeviceCode},
                   {"user_code", kUserCode},
                   {"expires_in", expires_in},
                   {"interval", interval}}},
                 {"device_token",
                  {{"pending_polls", pending},
                   {"outcome", outcome},
                   {"token", kToken},
                   {"user_id", kUserID}}}});
  }

  // What login prints before it starts polling. The URL carries the code as a query value:
  // url_code is that form when it differs.
  std::string Instructions(const std::string& user_code = kUserCode, std::string url_code = "") {
    // An empty url_code means that the user code needs no escaping and appears the same in the
    // URL.
    if (url_code.empty()) url_code = user_code;
    std::string url = service().url() + "/activate?code=" + url_code;
    return "To log in, open the following page in your browser:\n\n  \033[36m" + url +
           "\033[0m\n\nand confirm this code: \033[1m" + user_code + "\033[0m\n\n";
  }

  // One request for the device code, then the given number of polls: 4 polls make 5 lines, 0 polls
  // only the first.
  std::vector<std::string> LoginRequests(int polls) const {
    std::vector<std::string> lines{"POST /api/v1/device/code"};
    lines.insert(lines.end(), static_cast<size_t>(polls), "POST /api/v1/device/token");
    return lines;
  }

  std::optional<std::string> Credentials() { return ReadFile(sandbox().credentials_path()); }

  // Runs vesko and checks that neither output carries a secret.
  RunResult Run(const std::vector<std::string>& args, const Env& env = {}) {
    // Standard input is empty for all these runs. The last pattern below matches part of the stale
    // token that WhoamiFailures stores.
    RunResult run = RunVesko(args, "", env);
    for (const std::string* text : {&run.out, &run.err}) {
      EXPECT_THAT(*text, Not(HasSubstr(kToken)));
      EXPECT_THAT(*text, Not(HasSubstr(kDeviceCode)));
      EXPECT_THAT(*text, Not(HasSubstr("secret-token")));
    }
    // Failed commands are expected to exit with 0 too. They differ only in what they print, so
    // callers must check err to tell failure from success.
    EXPECT_EQ(run.status, 0);
    return run;
  }
};

// Masks the mode with perms::all, which includes the set-id and sticky bits, so a stray special
// bit would also fail the comparison.
fs::perms ModeOf(const fs::path& path) { return fs::status(path).permissions() & fs::perms::all; }

constexpr fs::perms kOwnerOnly = fs::perms::owner_read | fs::perms::owner_write;

TEST_F(LoginE2eTest, PollsUntilApprovedAndStoresTheLogin) {
  ScriptLogin(/*pending=*/3);
  // Surplus arguments are accepted and change nothing.
  RunResult run = Run({"login", "extra", "words"});
  EXPECT_EQ(run.out, Instructions() + kWaiting + kLoggedIn);
  EXPECT_EQ(run.err, "");
  // Three pending answers and the approval make four polls.
  EXPECT_EQ(RequestLines(), LoginRequests(4));
  EXPECT_EQ(Credentials(), CredentialsFileText(kUserID, kToken));
  EXPECT_EQ(ModeOf(sandbox().credentials_path()), kOwnerOnly);

  json requests = Requests();
  ASSERT_EQ(requests.size(), 5u);
  // The first request has no body but must still declare the JSON content type, as the loop below
  // checks.
  EXPECT_EQ(requests[0]["body_size"], 0);
  for (const json& r : requests) {
    EXPECT_EQ(r["headers"].value("content-type", ""), "application/json");
    EXPECT_FALSE(r["headers"].contains("authorization"));
    EXPECT_FALSE(r["headers"].contains("x-vesko-user-id"));
  }
  EXPECT_EQ(requests[1]["body"], "{\"device_code\":\"dev-Code-77\"}");
  // The first and the last poll carry the same device code, so it is not altered between polls.
  EXPECT_EQ(requests[4]["body"], "{\"device_code\":\"dev-Code-77\"}");
  EXPECT_THAT(LeftoverTempFiles(), IsEmpty());
}

TEST_F(LoginE2eTest, ReplacesAnAnonymousIdentityAndClosesTheFile) {
  // An older file that others could read is rewritten in place and closed to them.
  WriteFile(sandbox().credentials_path(), CredentialsFileText("anon-7"),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read);
  ScriptLogin(/*pending=*/0);
  RunResult run = Run({"login"});
  EXPECT_EQ(run.out, Instructions() + kWaiting + kLoggedIn);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(Credentials(), CredentialsFileText(kUserID, kToken));
  EXPECT_EQ(ModeOf(sandbox().credentials_path()), kOwnerOnly);

  // An approval with an empty user id replaces the stored one all the same.
  SetSwitches({{"device_token", {{"token", kToken}, {"user_id", ""}}}});
  // Only device_token was replaced; the device-code answer scripted above is still in force.
  run = Run({"login"});
  EXPECT_EQ(run.out, Instructions() + kWaiting + kLoggedIn);
  EXPECT_EQ(Credentials(), CredentialsFileText("", kToken));
}

TEST_F(LoginE2eTest, ApprovalThatCannotBeStored) {
  // A directory where the file belongs cannot be written, not even by root.
  fs::create_directories(sandbox().credentials_path());
  ScriptLogin(/*pending=*/0);
  RunResult run = Run({"login"});
  // The approval did arrive, but the success line must not appear, because the login has not been
  // stored.
  EXPECT_EQ(run.out, Instructions() + kWaiting);
  EXPECT_EQ(run.err, "Error: failed to save credentials: failed to create credentials file: open " +
                         sandbox().credentials_path().string() + ": is a directory\n");
  EXPECT_EQ(RequestLines(), LoginRequests(1));
}

TEST_F(LoginE2eTest, StatusMemberIsNotConsulted) {
  // Pending answers claim approval, the approval claims to be pending: only the token counts.
  for (std::string status : {"approved", "pending", "denied"}) {
    SCOPED_TRACE(status);
    Reset();
    ScriptLogin(/*pending=*/2);
    // Replaces all of device_token, so the pending count, token and user id from ScriptLogin()
    // have to be given again.
    SetSwitches(
        {{"device_token",
          {{"pending_polls", 2}, {"status", status}, {"token", kToken}, {"user_id", kUserID}}}});
    RunResult run = Run({"login"});
    EXPECT_EQ(run.out, Instructions() + kWaiting + kLoggedIn);
    EXPECT_EQ(run.err, "");
    // Two pending polls and one that carries the token, whatever the status member says.
    EXPECT_EQ(RequestLines(), LoginRequests(3));
  }
}

TEST_F(LoginE2eTest, PausesTheIntervalBeforeEachPoll) {
  // One pending answer means two polls, each after a pause of one second, so at least two seconds.
  // Pausing only between polls would take about one second and fail the check below.
  ScriptLogin(/*pending=*/1, /*interval=*/1);
  // The steady clock is not moved by changes to the system time.
  auto start = std::chrono::steady_clock::now();
  RunResult run = Run({"login"});
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(run.out, Instructions() + kWaiting + kLoggedIn);
  EXPECT_EQ(RequestLines(), LoginRequests(2));
  EXPECT_GE(elapsed, std::chrono::seconds(2));
}

TEST_F(LoginE2eTest, NoLifetimeTimesOutWithoutPolling) {
  WriteCredentials("anon-7");
  struct Case {
    std::string name;
    json expires_in;  // null: the key is left out
  } cases[] = {{"zero", 0}, {"absent", nullptr}, {"negative", -5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    // Approval would come with the very first poll, so a login that polled before checking its
    // deadline would succeed and be caught.
    ScriptLogin(/*pending=*/0);
    SetSwitches(
        {{"device_code",
          {{"device_code", kDeviceCode}, {"user_code", kUserCode}, {"expires_in", c.expires_in}}}});
    RunResult run = Run({"login"});
    EXPECT_EQ(run.out, Instructions() + kWaiting);
    EXPECT_EQ(run.err, kTimedOut);
    // The device code is requested, but no poll follows.
    EXPECT_EQ(RequestLines(), LoginRequests(0));
    // A login that timed out leaves the anonymous identity in place.
    EXPECT_EQ(Credentials(), CredentialsFileText("anon-7"));
  }
}

TEST_F(LoginE2eTest, ExtremeTimingsFromTheServer) {
  // Lifetimes and pauses at the ends of the 64-bit range neither overflow the deadline nor
  // stop the login: a negative pause is no pause.
  struct Case {
    // Adding the largest value to the current time would overflow a plain 64-bit sum, and the
    // smallest would overflow when negated or converted to a finer unit.
    int64_t expires_in;
    int64_t interval;
  } cases[] = {
      {std::numeric_limits<int64_t>::max(), 0},
      {60, std::numeric_limits<int64_t>::min()},
      {60, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.expires_in) + " " + std::to_string(c.interval));
    Reset();
    // One pending answer makes the program go through the pause and the deadline check twice.
    ScriptLogin(/*pending=*/1, c.interval, c.expires_in);
    RunResult run = Run({"login"});
    EXPECT_EQ(run.out, Instructions() + kWaiting + kLoggedIn);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(RequestLines(), LoginRequests(2));
  }
}

TEST_F(LoginE2eTest, PollsUntilTheDeadline) {
  // Always pending, back to back, for one second: many polls, then the time-out.
  ScriptLogin(/*pending=*/1000000, /*interval=*/0, /*expires_in=*/1);
  RunResult run = Run({"login"});
  EXPECT_EQ(run.out, Instructions() + kWaiting);
  EXPECT_EQ(run.err, kTimedOut);
  std::vector<std::string> lines = RequestLines();
  // The device-code request and at least two polls. How many polls fit into a second depends on
  // the machine, so only a lower bound is fixed.
  ASSERT_GE(lines.size(), 3u);
  // Takes the poll count from the list itself: 41 lines mean 40 polls. This still proves that the
  // code was requested once, first, and that nothing else was sent.
  EXPECT_EQ(lines, LoginRequests(static_cast<int>(lines.size()) - 1));
  EXPECT_FALSE(Credentials().has_value());
}

TEST_F(LoginE2eTest, FailedPollEndsTheLogin) {
  struct Case {
    std::string name;
    json switches;
    // Polls up to and including the failing one: one pending answer before a denial gives 2, two
    // before an expiry give 3, and a fault strikes the first.
    int polls;
    std::string want_err;
  } cases[] = {
      {"denied",
       {{"device_token", {{"pending_polls", 1}, {"outcome", "deny"}}}},
       2,
       "Error: login failed: server returned 403 Forbidden\n"},
      {"expired",
       {{"device_token", {{"pending_polls", 2}, {"outcome", "expire"}}}},
       3,
       "Error: login failed: server returned 400 Bad Request\n"},
      {"server error",
       {{"faults", {{"POST /api/v1/device/token", {{"status", 500}, {"body", "boom"}}}}}},
       1,
       "Error: login failed: server returned 500 Internal Server Error\n"},
      {"undecodable",
       {{"faults", {{"POST /api/v1/device/token", {{"status", 200}, {"body", "{\"token\": 5}"}}}}}},
       1,
       "Error: login failed: failed to decode device token response: \"token\": a string was "
       "expected, not 5\n"},
  };
  WriteCredentials("anon-7");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    // Supplies a valid device code for every case. The case's switches then replace the polling
    // script or put a fault in front of it.
    ScriptLogin(/*pending=*/0);
    SetSwitches(c.switches);
    RunResult run = Run({"login"});
    EXPECT_EQ(run.out, Instructions() + kWaiting);
    // The message gives the status line but not the server's body, such as "boom".
    EXPECT_EQ(run.err, c.want_err);
    EXPECT_EQ(RequestLines(), LoginRequests(c.polls));
    // A failed login must not touch the identity stored before it.
    EXPECT_EQ(Credentials(), CredentialsFileText("anon-7"));
  }
}

TEST_F(LoginE2eTest, FailedDeviceCodeRequestPrintsNothing) {
  struct Case {
    std::string name;
    json switches;
    std::string want_err;
  } cases[] = {
      {"200 instead of 201",
       {{"device_code_status", 200}},
       "Error: failed to start login: server returned 200 OK\n"},
      {"server error",
       {{"faults",
         {{"POST /api/v1/device/code", {{"status", 503}, {"body", "{\"error\":\"down\"}"}}}}}},
       "Error: failed to start login: server returned 503 Service Unavailable\n"},
      {"not an object",
       {{"device_code", "[1, 2]"}},
       "Error: failed to start login: failed to decode device code response: a JSON object "
       "was expected, not an array\n"},
      {"interval as text",
       {{"device_code", {{"interval", "5"}}}},
       "Error: failed to start login: failed to decode device code response: \"interval\": a "
       "whole number from -9223372036854775808 to 9223372036854775807 was expected, not a "
       "string\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    // There is no ScriptLogin() here: each case changes the device-code request itself, and the
    // login is not meant to get as far as polling.
    SetSwitches(c.switches);
    RunResult run = Run({"login"});
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.want_err);
    // Exactly one request shows that a failed start is neither retried nor followed by a poll.
    EXPECT_EQ(RequestLines(), LoginRequests(0));
  }
  EXPECT_FALSE(Credentials().has_value());

  // Nobody listening.
  WriteConfig("http://127.0.0.1:1");
  RunResult run = Run({"login"});
  EXPECT_EQ(run.out, "");
  // Only the beginning is compared, because the reason after the address depends on the system.
  EXPECT_THAT(run.err, StartsWith("Error: failed to start login: failed to reach the server: POST "
                                  "http://127.0.0.1:1/api/v1/device/code: "));
}

TEST_F(LoginE2eTest, BrowserOpener) {
  {
    SCOPED_TRACE("no xdg-open on PATH");
    ScriptLogin(/*pending=*/0);
    // PATH names only the sandbox's bin directory, still empty at this point, so an opener
    // installed on the machine cannot be found. The login must carry on without a message.
    RunResult run = Run({"login"}, {{"PATH", sandbox().bin().string()}});
    EXPECT_EQ(run.out, Instructions() + kWaiting + kLoggedIn);
    EXPECT_EQ(run.err, "");
  }
  {
    SCOPED_TRACE("fake xdg-open");
    // Records its arguments one per line in brackets, then where its stdio points. The
    // user code carries shell syntax, which must reach it as plain text.
    sandbox().WriteTool(
        "xdg-open",
        "#!/bin/sh\n"
        "fds=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\n"
        "{ echo \"$#\"; for a; do echo \"[$a]\"; done; echo \"$fds\"; } > \"$HOME/xdg.tmp\"\n"
        "mv \"$HOME/xdg.tmp\" \"$HOME/xdg.log\"\n");
    const std::string user_code = "A B;$(touch pwned)&x";
    // The query form of user_code: a space becomes +, and ; $ ( ) & become %3B %24 %28 %29 %26.
    const std::string url_code = "A+B%3B%24%28touch+pwned%29%26x";
    Reset();
    ScriptLogin(/*pending=*/0);
    SetSwitches({{"device_code",
                  {{"device_code", kDeviceCode},
                   {"user_code", user_code},
                   {"expires_in", 60},
                   {"interval", 0}}}});
    RunResult run = Run({"login"});
    EXPECT_EQ(run.out, Instructions(user_code, url_code) + kWaiting + kLoggedIn);
    EXPECT_EQ(run.err, "");

    // The opener is not waited for: its record may come after vesko has ended.
    fs::path log = sandbox().home() / "xdg.log";
    // Waits up to 5 seconds. The script writes to xdg.tmp and renames it when done, so once
    // xdg.log exists it is complete and can be read at once.
    for (int i = 0; i < 100 && !fs::exists(log); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The 1 is the argument count: the URL arrives as a single word. The three /dev/null lines are
    // the opener's standard input, output and error, which keeps its messages out of the program's
    // output.
    EXPECT_EQ(ReadFile(log), "1\n[" + service().url() + "/activate?code=" + url_code +
                                 "]\n/dev/null\n/dev/null\n/dev/null\n");
    // A shell that expanded the user code would have run touch and left this file in its working
    // directory.
    EXPECT_FALSE(fs::exists(sandbox().work() / "pwned"));
    EXPECT_FALSE(fs::exists(sandbox().home() / "pwned"));
  }
}

TEST_F(LoginE2eTest, ServerTextsAreShownSafely) {
  ScriptLogin(/*pending=*/0);
  SetSwitches({{"device_code",
                {{"device_code", kDeviceCode}, {"user_code", "AB\x1b[2JCD"}, {"expires_in", 0}}}});
  RunResult run = Run({"login"});
  // A user code that is not printable is refused before anything is shown or opened.
  EXPECT_EQ(run.out, "");
  // The escape character in the user code is what makes the program refuse it.
  EXPECT_EQ(run.err,
            "Error: failed to start login: the user code from the server is not printable text\n");

  // whoami needs a token the service granted.
  ScriptLogin(/*pending=*/0);
  // Scripting again restores a printable user code, and the login must succeed for the whoami
  // below to have a token.
  ASSERT_EQ(Run({"login"}).err, "");
  SetSwitches({{"whoami_user",
                {{"username", "eve\x1b]0;owned\x07"}, {"email", "e\r@x"}, {"id", "i\u009b"}}}});
  run = Run({"whoami"});
  EXPECT_EQ(run.out, "Username: eve\\x1b]0;owned\\x07\nEmail:    e\\x0d@x\nID:       i\\u009b\n");
  EXPECT_EQ(run.err, "");
}

TEST_F(LoginE2eTest, LogoutTwice) {
  WriteCredentials(kUserID, kToken);
  RunResult run = Run({"logout", "extra"});
  EXPECT_EQ(run.out, "\033[2mYou are now logged out.\n\033[0m");
  EXPECT_EQ(run.err, "");
  // Logout empties the token but keeps the user id.
  EXPECT_EQ(Credentials(), CredentialsFileText(kUserID, ""));
  EXPECT_EQ(ModeOf(sandbox().credentials_path()), kOwnerOnly);

  run = Run({"logout"});
  EXPECT_EQ(run.out, "You are not logged in.\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(Credentials(), CredentialsFileText(kUserID, ""));
  // The server is not told.
  EXPECT_THAT(RequestLines(), IsEmpty());
}

TEST_F(LoginE2eTest, LogoutWithoutAUsableLoginLeavesTheFileAlone) {
  struct Case {
    std::string name;
    std::optional<std::string> file;  // nullopt: no file
  } cases[] = {
      {"no file", std::nullopt},
      {"damaged", "{\"user_id\": \"user-42\", \"token\": \"tok-Secret-4711"},
      {"not JSON", "user_id=user-42\n"},
      {"token without user id", CredentialsFileText("", kToken)},
      {"anonymous", CredentialsFileText(kUserID, "")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the previous case's file, so that "no file" and the others start from a known state.
    fs::remove(sandbox().credentials_path());
    if (c.file) WriteFile(sandbox().credentials_path(), *c.file, kOwnerOnly);
    RunResult run = Run({"logout"});
    EXPECT_EQ(run.out, "You are not logged in.\n");
    EXPECT_EQ(run.err, "");
    // Compares the optionals, so a case without a file also proves that logout does not create
    // one. The damaged file contains the token, which Run() checks is not quoted in any output.
    EXPECT_EQ(Credentials(), c.file);
  }
  EXPECT_THAT(RequestLines(), IsEmpty());
}

TEST_F(LoginE2eTest, WhoamiBeforeLoginIdentifiesFirst) {
  RunResult run = Run({"whoami"});
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "Error: you are not logged in\n");
  // Without stored credentials the program first obtains an anonymous identity. That identity has
  // no token, so whoami stops before asking the server who the user is.
  EXPECT_THAT(RequestLines(), ElementsAre("POST /api/v1/identify"));
  std::optional<std::string> stored = Credentials();
  ASSERT_TRUE(stored.has_value());
  // The anonymous id is kept even though the command reported an error.
  EXPECT_THAT(*stored, StartsWith("{\n    \"user_id\": \"anon-"));
  EXPECT_THAT(*stored, HasSubstr("\"token\": \"\"\n}\n"));
}

TEST_F(LoginE2eTest, WhoamiAfterLoginAndAfterLogout) {
  ScriptLogin(/*pending=*/1);
  ASSERT_EQ(Run({"login"}).out, Instructions() + kWaiting + kLoggedIn);
  // Clears the requests and switches only. The credentials file stays, and the service still
  // accepts the token it granted.
  Reset();
  SetSwitches({{"whoami_user", {{"username", "ada"}, {"email", "ada@example.com"}}}});

  RunResult run = Run({"whoami", "extra"});
  EXPECT_EQ(run.out, "Username: ada\nEmail:    ada@example.com\nID:       user-42\n");
  EXPECT_EQ(run.err, "");
  json requests = Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["method"], "POST");
  EXPECT_EQ(requests[0]["path"], "/api/v1/whoami");
  // The token travels in the body, and the check below makes sure it is not sent as an
  // authorization header too.
  EXPECT_EQ(requests[0]["body"], "{\"token\":\"tok-Secret-4711\"}");
  EXPECT_EQ(requests[0]["headers"].value("content-type", ""), "application/json");
  EXPECT_FALSE(requests[0]["headers"].contains("authorization"));

  // Empty members print as empty values.
  SetSwitches({{"whoami_user", {{"username", ""}, {"email", nullptr}}}});
  run = Run({"whoami"});
  // A null email prints just like an empty one.
  EXPECT_EQ(run.out, "Username: \nEmail:    \nID:       user-42\n");

  ASSERT_EQ(Run({"logout"}).out, "\033[2mYou are now logged out.\n\033[0m");
  Reset();
  run = Run({"whoami"});
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "Error: you are not logged in\n");
  // Logout kept the user id, so unlike a first run there is no identify request, and the empty
  // token ends the command locally.
  EXPECT_THAT(RequestLines(), IsEmpty());
}

TEST_F(LoginE2eTest, WhoamiFailures) {
  struct Case {
    std::string name;
    std::string credentials;
    json switches;
    std::string want_err;
    // Empty when the command has to fail before it contacts the server.
    std::vector<std::string> want_requests;
  } cases[] = {
      {"unknown token",
       CredentialsFileText(kUserID, "stale-secret-token"),
       json::object(),
       "Error: server returned 401 Unauthorized\n",
       {"POST /api/v1/whoami"}},
      {"user is not an object",
       CredentialsFileText(kUserID, "stale-secret-token"),
       {{"faults", {{"POST /api/v1/whoami", {{"status", 200}, {"body", "{\"user\": \"ada\"}"}}}}}},
       "Error: failed to decode response: \"user\": an object was expected, not a "
       "string\n",
       {"POST /api/v1/whoami"}},
      {"damaged credentials",
       "{\"user_id\": ",
       json::object(),
       "Error: failed to load credentials: failed to decode credentials file: the text ends "
       "before its JSON value is complete\n",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    SetSwitches(c.switches);
    WriteFile(sandbox().credentials_path(), c.credentials, kOwnerOnly);
    RunResult run = Run({"whoami"});
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.want_err);
    EXPECT_EQ(RequestLines(), c.want_requests);
    // No failure may change the file: a rejected token is not erased, and damaged text is not
    // replaced by a new identity.
    EXPECT_EQ(Credentials(), c.credentials);
  }
}

}  // namespace
}  // namespace vesko::e2e
