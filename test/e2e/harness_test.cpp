// The harness and the test service, without the vesko program: echo, recorder, switches,
// faults, reset, the config endpoints, running programs in the sandbox.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "test/e2e/harness.h"

namespace vesko::e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Exercises the test service and the harness themselves, without the program under test, so that a
// failure here points at the test tooling. The tests talk to the service over plain HTTP through
// Client(), steer its answers with SetSwitches() and read back what it recorded with Requests()
// and RequestLines(). Switches and recorded requests live in the service and build up within a
// test until Reset() clears them, while the fixture gives every HarnessTest its own service and
// sandbox. The sandbox tests run small shell programs instead, and the last test owns its
// TestService directly.
class HarnessTest : public E2eTest {
 protected:
  // Makes a new client for every call, so a thread waiting on a held request does not share a
  // connection with the test thread. The 30 second read time-out keeps a held answer from failing
  // early, yet ends the wait if it never comes.
  httplib::Client Client() {
    httplib::Client client("127.0.0.1", service().port());
    client.set_read_timeout(30);
    return client;
  }
};

TEST_F(HarnessTest, EchoAnswersWithTheRequest) {
  auto client = Client();
  auto res = client.Post("/_test/echo?status=202", {{"X-Vesko-User-ID", "u1"}}, "hello",
                         "text/plain");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 202);
  json body = json::parse(res->body);
  EXPECT_EQ(body["method"], "POST");
  EXPECT_EQ(body["target"], "/_test/echo?status=202");
  EXPECT_EQ(body["body"], "hello");
  EXPECT_EQ(body["body_size"], 5);
  EXPECT_EQ(body["headers"]["x-vesko-user-id"], "u1");
  EXPECT_EQ(body["headers"]["content-type"], "text/plain");
  // The client sent no such header, so the echo must not list one.
  EXPECT_FALSE(body["headers"].contains("remote_addr"));

  auto bytes = client.Get("/_test/echo?size=70000");
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->get_header_value("Content-Type"), "application/octet-stream");
  // Must stop the test on a wrong size, since the loop below relies on the length being right.
  ASSERT_EQ(bytes->body.size(), 70000u);
  for (size_t i = 0; i < bytes->body.size(); ++i) {
    // The pattern repeats every 251 bytes, which fits no power-of-two buffer: byte 65536 is 25,
    // not 0, so a lost or repeated block shows up as a mismatch. The cast keeps values from 128 to
    // 250 from turning negative where char is signed.
    ASSERT_EQ(static_cast<unsigned char>(bytes->body[i]), i % 251) << "byte " << i;
  }
  // Control and echo requests are not recorded.
  EXPECT_THAT(RequestLines(), IsEmpty());
}

TEST_F(HarnessTest, RecordsEveryApiRequest) {
  auto client = Client();
  ASSERT_TRUE(client.Get("/api/v1/download/info?code=ab%20c", {{"X-Vesko-Password", "pw"}}));
  std::string big(200 * 1024, 'x');
  // A different first byte proves that the recorder keeps the beginning of a long body and not
  // some later part.
  big[0] = 'a';
  auto patch = client.Patch("/api/v1/no/such/route", big, "application/offset+octet-stream");
  ASSERT_TRUE(patch);
  EXPECT_EQ(patch->status, 404);
  EXPECT_EQ(patch->body, R"({"error":"not found"})");

  json requests = Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0]["method"], "GET");
  EXPECT_EQ(requests[0]["path"], "/api/v1/download/info");
  // The query is recorded as it was sent, still percent-encoded, so tests compare the encoded
  // form.
  EXPECT_EQ(requests[0]["query"], "code=ab%20c");
  EXPECT_EQ(requests[0]["headers"]["x-vesko-password"], "pw");
  EXPECT_EQ(requests[0]["body"], "");
  EXPECT_EQ(requests[0]["body_size"], 0);
  EXPECT_EQ(requests[1]["method"], "PATCH");
  EXPECT_EQ(requests[1]["headers"]["content-type"], "application/offset+octet-stream");
  // Only the first 64 KiB (65536 bytes) of a body are kept, while body_size still reports all
  // 204800. A test that compares a larger body whole would fail.
  EXPECT_EQ(requests[1]["body"], big.substr(0, 64 * 1024));
  EXPECT_EQ(requests[1]["body_size"], big.size());
  EXPECT_THAT(RequestLines(),
              ElementsAre("GET /api/v1/download/info?code=ab%20c", "PATCH /api/v1/no/such/route"));
}

TEST_F(HarnessTest, FaultsAnswerInsteadOfTheRoute) {
  // Faults are keyed by "METHOD path", with * standing for any method. Without "times" a fault
  // stays in force until the switches change.
  SetSwitches({{"faults",
                {{"GET /api/v1/user-configure",
                  {{"status", 503},
                   {"body", "busy"},
                   {"content_type", "text/html"},
                   {"headers", {{"X-Extra", "1"}}},
                   {"times", 1}}},
                 {"POST /api/v1/identify", {{"status", 200}, {"body", {{"user_id", "x"}}}}},
                 {"* /api/v1/quota", {{"close", true}}},
                 {"GET /api/v1/slow", {{"delay_ms", 50}}}}}});
  auto client = Client();

  auto first = client.Get("/api/v1/user-configure");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 503);
  EXPECT_EQ(first->body, "busy");
  EXPECT_EQ(first->get_header_value("Content-Type"), "text/html");
  EXPECT_EQ(first->get_header_value("X-Extra"), "1");
  // "times": 1 is used up; the route answers again.
  auto second = client.Get("/api/v1/user-configure");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->status, 200);

  // A fault body given as an object goes out as compact JSON with the JSON content type, whereas
  // the string "busy" above was sent as it stands.
  auto identify = client.Post("/api/v1/identify", "{\"a\":1}", "application/json");
  ASSERT_TRUE(identify);
  EXPECT_EQ(identify->status, 200);
  EXPECT_EQ(identify->body, R"({"user_id":"x"})");
  EXPECT_EQ(identify->get_header_value("Content-Type"), "application/json");

  auto dropped = client.Get("/api/v1/quota");
  // A closed connection yields no response at all, so the result itself is false and there is no
  // status to look at.
  EXPECT_FALSE(dropped);
  // A delay alone lets the request through to the route (here the not-found fallback).
  auto slow = client.Get("/api/v1/slow");
  ASSERT_TRUE(slow);
  EXPECT_EQ(slow->status, 404);

  json requests = Requests();
  // Two configuration requests, one identify, one dropped and one delayed: the recorder counts a
  // request even when its connection is closed unanswered.
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[2]["body"], "{\"a\":1}");  // an answered fault still records the body
  EXPECT_THAT(RequestLines(),
              ElementsAre("GET /api/v1/user-configure", "GET /api/v1/user-configure",
                          "POST /api/v1/identify", "GET /api/v1/quota", "GET /api/v1/slow"));
}

TEST_F(HarnessTest, ResetClearsRequestsAndSwitches) {
  SetSwitches({{"faults", {{"GET /api/v1/user-configure", {{"status", 500}}}}}});
  auto client = Client();
  ASSERT_EQ(client.Get("/api/v1/user-configure")->status, 500);
  Reset();
  EXPECT_THAT(RequestLines(), IsEmpty());
  // The status 500 fault had no "times", so a 200 here can only come from Reset() having removed
  // it.
  ASSERT_EQ(client.Get("/api/v1/user-configure")->status, 200);
  EXPECT_THAT(RequestLines(), ElementsAre("GET /api/v1/user-configure"));
}

TEST_F(HarnessTest, UserConfigureAndIdentify) {
  auto client = Client();
  auto defaults = client.Get("/api/v1/user-configure");
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->status, 200);
  // Both sides are parsed first, so key order and spacing do not matter.
  EXPECT_EQ(json::parse(defaults->body), json::parse(R"({
      "default_expiration": "30m", "default_download_count": 2, "max_file_size_mb": 1024,
      "max_expiration": "168h", "max_download_count": 10, "allow_multiple_downloads": true})"));

  SetSwitches({{"limits", {{"max_file_size_mb", 1}, {"allow_multiple_downloads", false}}}});
  json limited = json::parse(client.Get("/api/v1/user-configure")->body);
  EXPECT_EQ(limited["max_file_size_mb"], 1);
  EXPECT_EQ(limited["allow_multiple_downloads"], false);
  // Limits that the switch does not name keep their defaults.
  EXPECT_EQ(limited["max_download_count"], 10);

  SetSwitches({{"user_configure", R"({"max_file_size_mb": "5"})"}});
  // A string switch is sent as the literal body, wrong types included, and it wins over the
  // "limits" switch, which is still set.
  EXPECT_EQ(client.Get("/api/v1/user-configure")->body, R"({"max_file_size_mb": "5"})");

  auto first = client.Post("/api/v1/identify", "", "application/json");
  auto second = client.Post("/api/v1/identify", "", "application/json");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->status, 201);
  json a = json::parse(first->body), b = json::parse(second->body);
  EXPECT_TRUE(a["user_id"].get<std::string>().starts_with("anon-"));
  // Each identify call must hand out a new id, or tests could not tell two anonymous users apart.
  EXPECT_NE(a["user_id"], b["user_id"]);
  EXPECT_EQ(a["token"], "");

  auto features = client.Get("/_test/features");
  ASSERT_TRUE(features);
  EXPECT_THAT(json::parse(features->body), testing::Contains("RegisterConfigRoutes"));

  SetSwitches({{"identify", {{"user_id", ""}}}});
  auto empty = client.Post("/api/v1/identify", "", "application/json");
  EXPECT_EQ(empty->status, 201);
  // An object switch replaces the whole answer, so there is no token member, while the status
  // stays 201.
  EXPECT_EQ(empty->body, R"({"user_id":""})");
}

TEST_F(HarnessTest, SandboxWritesTheConfigurationFile) {
  EXPECT_EQ(
      ReadFile(sandbox().config_path()),
      "{\n    \"server_url\": \"" + service().url() +
          "\",\n    \"default_expiration\": \"15m\",\n    \"default_download_count\": 1\n}\n");
  EXPECT_EQ(CredentialsFileText("a<b", "t"),
            "{\n    \"user_id\": \"a\\u003cb\",\n    \"token\": \"t\"\n}\n");
}

TEST_F(HarnessTest, RunsProgramsInTheSandbox) {
  sandbox().WriteTool("fake-tool", "#!/bin/sh\necho \"tool $*\"\n");
  // Only the name starting with "vesko-" may be reported as a leftover; "other" must be ignored.
  WriteFile(sandbox().tmp() / "vesko-upload-123.zip", "x");
  WriteFile(sandbox().tmp() / "other", "x");

  RunOptions options;
  options.stdin_text = "line one\nline two\n";
  // A nullopt value removes the variable. The script's ${HOME-unset} prints "unset" only for a
  // missing variable, so an empty HOME would be noticed.
  options.env = {{"EXTRA", "e"}, {"HOME", std::nullopt}};
  options.cwd = sandbox().work();
  // The shell's read takes the first input line and cat the rest. cat ends only because the
  // harness closes standard input after writing the text.
  RunResult run = RunProgram(
      "/bin/sh",
      {"-c",
       "read a; echo \"$a|${HOME-unset}|$EXTRA|$(pwd)\"; fake-tool x; cat; echo err >&2; "
       "exit 3"},
      sandbox().Environment(options.env), options);
  EXPECT_EQ(run.out, "line one|unset|e|" + sandbox().work().string() + "\ntool x\nline two\n");
  EXPECT_EQ(run.err, "err\n");
  EXPECT_EQ(run.status, 3);
  EXPECT_FALSE(run.timed_out);
  EXPECT_THAT(sandbox().LeftoverTempFiles(), ElementsAre("vesko-upload-123.zip"));

  RunOptions short_wait;
  short_wait.timeout = std::chrono::milliseconds(200);
  RunResult slow = RunProgram("/bin/sleep", {"30"}, sandbox().Environment(), short_wait);
  EXPECT_TRUE(slow.timed_out);
  // The harness ends a run that is too slow with signal 9, hence 137.
  EXPECT_EQ(slow.status, 128 + 9);

  RunResult missing = RunProgram("/no/such/program", {}, sandbox().Environment(), {});
  EXPECT_EQ(missing.status, 127);
  EXPECT_EQ(missing.err, "harness: cannot execute the program\n");
}

// A held request is recorded, then waits until released (or the service stops), then the
// route answers as usual.
TEST_F(HarnessTest, HeldRequestsWaitUntilReleased) {
  // Gives -1 when the service cannot be asked, which matches no expected count.
  auto held = [&] {
    auto res = Client().Get("/_test/held");
    return res ? json::parse(res->body)["held"].get<int>() : -1;
  };
  // Asks up to 600 times, 50 ms apart, so for about 30 seconds, then asks once more for the final
  // verdict.
  auto wait_until_held = [&](int n) {
    for (int i = 0; i < 600 && held() != n; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return held() == n;
  };
  EXPECT_EQ(held(), 0);
  SetSwitches({{"faults", {{"GET /api/v1/user-configure", {{"hold", true}}}}}});

  // Written by the request thread and read here, hence atomic. 0 means no answer yet and -1 a
  // failed request.
  std::atomic<int> status{0};
  std::thread first([&] {
    auto res = Client().Get("/api/v1/user-configure");
    status = res ? res->status : -1;
  });
  ASSERT_TRUE(wait_until_held(1));
  EXPECT_THAT(RequestLines(), ElementsAre("GET /api/v1/user-configure"));
  EXPECT_EQ(status, 0) << "answered while held";
  auto release = Client().Post("/_test/release");
  ASSERT_TRUE(release);
  EXPECT_EQ(release->status, 204);
  // The join guarantees that the status has been stored before it is checked.
  first.join();
  EXPECT_EQ(status, 200);
  EXPECT_EQ(held(), 0);

  // Stopping the service lets a held request go too.
  std::thread second([&] { Client().Get("/api/v1/user-configure"); });
  // The hold has no "times", so releasing the first request did not lift it and this one is held
  // as well.
  ASSERT_TRUE(wait_until_held(1));
  EXPECT_EQ(service().Stop(), 0);
  second.join();
}

TEST(TestServiceTest, StopsCleanlyWithOpenConnections) {
  TestService service;
  ASSERT_TRUE(service.ok()) << service.error();
  httplib::Client client("127.0.0.1", service.port());
  // The connection stays open after the answer, and Stop() must not depend on the client closing
  // it.
  client.set_keep_alive(true);
  ASSERT_TRUE(client.Get("/api/v1/user-configure"));
  EXPECT_EQ(service.Stop(), 0);
  // A repeated Stop() returns the status kept from the first one.
  EXPECT_EQ(service.Stop(), 0);
}

}  // namespace
}  // namespace vesko::e2e
