/*
 * Checks the test fixtures by using them as a test would and comparing what comes back. Transport
 * cases mostly go through roundTrip, which folds status, body and failure into one string, so one
 * comparison covers a whole exchange. Guard cases open an inner block, look at the process state
 * inside it, and look again once the guard has gone. File cases work inside a TempDir and compare
 * contents, permission bits and sorted names.
 */
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <barrier>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "test/support/fake_transport.h"
#include "test/support/readers.h"
#include "test/support/scoped.h"
#include "test/support/temp_dir.h"

namespace vesko::testkit {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

// Copies the text, since a later setenv or unsetenv may invalidate the pointer getenv returned. An
// unset variable gives nullopt and stays distinct from one set to an empty text.
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

// "status body" of a round trip, or "error: text".
std::string roundTrip(http::Transport& t, http::Request req) {
  auto resp = t.RoundTrip(req);
  if (!resp) return "error: " + resp.error().text();
  // A body that fails part-way is reported after the status, as in "200 OK <read error: unexpected
  // EOF>", so it differs from a failed round trip. The space is added even before an empty body,
  // hence "204 No Content " in the cases below.
  auto body = ReadAll(*(*resp)->body);
  return (*resp)->status + " " + (body ? *body : "<read error: " + body.error().text() + ">");
}

http::Request request(std::string method, std::string url,
                      std::optional<std::string> body = std::nullopt) {
  http::Request req;
  req.method = std::move(method);
  req.url = std::move(url);
  // Without a body SetBody is not called, and the transport then records has_body as false.
  if (body) req.SetBody(*body);
  return req;
}

TEST(FakeTransportTest, RecordsRequestsAndAnswersFromTheScript) {
  FakeTransport fake;
  // Two answers for three round trips: the third finds the script used up and, with respond unset,
  // gets the transport's own error.
  fake.answers = {{201, {{"Location", "/u/1"}, {"X-A", "b"}}, "made"},
                  {.error = "connection refused"}};
  http::Request post = request("POST", "https://s/u", "payload");
  post.headers.Set("X-Vesko-User-ID", "user-1");
  auto resp = fake.RoundTrip(post);
  ASSERT_TRUE(resp.has_value());
  EXPECT_EQ((*resp)->status, "201 Created");
  EXPECT_EQ((*resp)->proto, "HTTP/1.1");
  // The length follows from the scripted body: "made" has 4 bytes.
  EXPECT_EQ((*resp)->content_length, 4);
  EXPECT_THAT((*resp)->headers.entries(), ElementsAre(Pair("Location", "/u/1"), Pair("X-A", "b")));
  EXPECT_EQ(ReadAll(*(*resp)->body).value(), "made");

  EXPECT_EQ(roundTrip(fake, request("GET", "https://s/a")), "error: connection refused");
  EXPECT_EQ(roundTrip(fake, request("GET", "https://s/b")),
            "error: fake transport: no answer scripted");

  // Round trips that ended in an error are recorded too, so all three are here.
  ASSERT_EQ(fake.requests.size(), 3u);
  const auto& first = fake.requests[0];
  EXPECT_EQ(first.method, "POST");
  EXPECT_EQ(first.url, "https://s/u");
  // Asked for in lower case although it was set in mixed case: header names match whatever their
  // case.
  EXPECT_EQ(first.headers.Get("x-vesko-user-id"), "user-1");
  EXPECT_TRUE(first.has_body);
  EXPECT_EQ(first.body, "payload");
  EXPECT_EQ(first.content_length, 7);
  EXPECT_TRUE(first.replayable);
  EXPECT_EQ(first.index, 0u);
  EXPECT_FALSE(fake.requests[1].has_body);
  EXPECT_EQ(fake.requests[2].index, 2u);
}

TEST(FakeTransportTest, RespondAndThenCallbacks) {
  FakeTransport fake;
  std::vector<std::string> seen;
  // A queued answer goes before respond. The first request takes it and runs its then; the second
  // finds the queue empty and reaches respond. The index counts both kinds, so the second request
  // is "call 1".
  fake.Push({.status = 204,
             .then = [&](const FakeTransport::Recorded& r) { seen.push_back("then " + r.url); }});
  fake.respond = [&](const FakeTransport::Recorded& r) {
    seen.push_back("respond " + r.url);
    return FakeTransport::Answer{.status = 200, .body = "call " + std::to_string(r.index)};
  };
  EXPECT_EQ(roundTrip(fake, request("GET", "https://s/1")), "204 No Content ");
  EXPECT_EQ(roundTrip(fake, request("GET", "https://s/2")), "200 OK call 1");
  EXPECT_THAT(seen, ElementsAre("then https://s/1", "respond https://s/2"));

  // Reset empties the record and starts the index at 0 again but keeps respond, which answers the
  // next request with "call 0".
  fake.Reset();
  EXPECT_THAT(fake.Requests(), IsEmpty());
  EXPECT_EQ(roundTrip(fake, request("GET", "https://s/3")), "200 OK call 0");
}

TEST(FakeTransportTest, BodyReadErrorIsTheRoundTripsError) {
  FakeTransport fake;
  fake.answers = {{200}};
  http::Request req = request("PATCH", "https://s/u/1");
  // The reader hands out "abc" one byte at a time and then fails, so the error comes after some of
  // the body has already been taken in.
  req.body = std::make_shared<http::StreamBody>(
      std::make_unique<FailingReader>("abc", "read /f: input/output error", 1), 10);
  // The request body is read before an answer is taken. Its error therefore becomes the result,
  // the 3 bytes read are still recorded, and the scripted 200 stays in the queue.
  EXPECT_EQ(roundTrip(fake, std::move(req)), "error: read /f: input/output error");
  ASSERT_EQ(fake.RequestCount(), 1u);
  EXPECT_EQ(fake.requests[0].body, "abc");
  EXPECT_FALSE(fake.requests[0].replayable);
  EXPECT_EQ(fake.answers.size(), 1u);  // not used up
}

TEST(FakeTransportTest, ConcurrentRequestsAreAllRecorded) {
  constexpr int kThreads = 6;
  FakeTransport fake;
  // Opens only when all 6 threads are inside respond together. A transport that held its lock
  // while calling respond would let one thread in and hang here.
  std::barrier<> all_in(kThreads);
  // Every answer waits for all threads, so the round trips really overlap.
  fake.respond = [&](const FakeTransport::Recorded&) {
    all_in.arrive_and_wait();
    return FakeTransport::Answer{.status = 204};
  };
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      if (roundTrip(fake, request("PUT", "https://s/" + std::to_string(i), "b")) ==
          "204 No Content ")
        ++ok;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), kThreads);
  std::vector<std::string> urls;
  std::vector<size_t> indexes;
  for (const auto& r : fake.Requests()) {
    urls.push_back(r.url);
    indexes.push_back(r.index);
  }
  // Threads arrive in any order, so the URLs are sorted before the comparison.
  std::sort(urls.begin(), urls.end());
  EXPECT_THAT(urls, ElementsAre("https://s/0", "https://s/1", "https://s/2", "https://s/3",
                                "https://s/4", "https://s/5"));
  // Left unsorted on purpose: each index must equal the position in the record, whichever thread
  // got it.
  EXPECT_THAT(indexes, ElementsAre(0, 1, 2, 3, 4, 5));
}

TEST(FaultTransportTest, RulesPickRequestsByCountMethodAndURL) {
  using Fault = FaultTransport::Fault;
  // Echoes method and URL, so an answer shows that the request reached the inner transport
  // unchanged.
  auto inner = std::make_shared<FakeTransport>();
  inner->respond = [](const FakeTransport::Recorded& r) {
    return FakeTransport::Answer{200, {}, r.method + " " + r.url};
  };
  // With no method or URL given, this rule counts every request and strikes the second one, GET
  // /b.
  FaultTransport t(inner, {{.nth = 2, .error = "connection reset by peer"}});
  t.Add({.method = "PATCH",
         .url_contains = "/u/",
         .fault = Fault::kStatus,
         .status = 409,
         .body = "conflict"});
  t.Add({.url_contains = "/big",
         .fault = Fault::kCutBody,
         .error = "unexpected EOF",
         .cut_after = 3});
  // nth counts the requests that match the rule: the second DELETE is struck though it is the
  // eighth request overall, and the third passes again.
  t.Add({.method = "DELETE", .nth = 2, .fault = Fault::kError, .error = "second delete fails"});

  struct {
    std::string method, url, want;
  } cases[] = {
      {"GET", "https://s/a", "200 OK GET https://s/a"},
      {"GET", "https://s/b", "error: connection reset by peer"},
      {"GET", "https://s/c", "200 OK GET https://s/c"},
      {"PATCH", "https://s/u/1", "409 Conflict conflict"},
      {"PATCH", "https://s/x/1", "200 OK PATCH https://s/x/1"},
      {"GET", "https://s/big", "200 OK <read error: unexpected EOF>"},
      {"DELETE", "https://s/d", "200 OK DELETE https://s/d"},
      {"DELETE", "https://s/d", "error: second delete fails"},
      {"DELETE", "https://s/d", "200 OK DELETE https://s/d"},
  };
  // The order of the cases matters, since the nth rules keep counting from one case to the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.url);
    EXPECT_EQ(roundTrip(t, request(c.method, c.url)), c.want);
  }
  EXPECT_EQ(t.seen(), 9u);
  // The faults are GET /b, PATCH /u/1, GET /big and the second DELETE. Only the cut body needs a
  // real answer to cut, so the other three never reach the inner transport: 9 seen less 3 is 6
  // forwarded.
  EXPECT_EQ(t.faults(), 4u);
  EXPECT_EQ(t.forwarded(), 6u);
  EXPECT_EQ(inner->RequestCount(), 6u);
}

TEST(FaultTransportTest, CutBodyPassesTheFirstBytes) {
  auto inner = std::make_shared<FakeTransport>();
  inner->answers = {{200, {}, "0123456789"}, {200, {}, "01"}};
  // The rule has no nth, so it covers both round trips: the first loses 6 of its 10 bytes, while
  // the second has only 2 and never reaches the cut at 4.
  FaultTransport t(inner,
                   {{.fault = FaultTransport::Fault::kCutBody, .error = "reset", .cut_after = 4}});
  http::Request req = request("GET", "https://s/f");
  auto resp = t.RoundTrip(req);
  ASSERT_TRUE(resp.has_value());
  StringWriter got;
  // Copy writes each piece as it arrives, so the bytes before the error remain in got; ReadAll
  // would return only the error.
  auto copied = Copy(got, *(*resp)->body);
  ASSERT_FALSE(copied.has_value());
  EXPECT_EQ(copied.error().text(), "reset");
  EXPECT_EQ(got.str(), "0123");
  // A body shorter than the cut ends as it would have.
  EXPECT_EQ(roundTrip(t, request("GET", "https://s/g")), "200 OK 01");
}

// Past its limit a deadline ends the program, failing, with a message naming what hung;
// gone in time it does nothing.
TEST(DeadlineDeathTest, EndsAStuckTestWithAMessage) {
  // EXPECT_EXIT runs the block in a child process, so the exit does not end this program. The
  // sleep far outlasts the 1 s limit: a deadline that never fired would let the block finish
  // without exiting, which fails the check.
  EXPECT_EXIT(
      {
        Deadline deadline(std::chrono::seconds(1), "the stuck wait");
        std::this_thread::sleep_for(std::chrono::seconds(30));
      },
      ::testing::ExitedWithCode(1), "^deadline: the stuck wait did not end within 1 s\n$");
  // The inner braces destroy the deadline before _Exit, which runs no destructors. The empty
  // pattern requires that nothing was written to standard error.
  EXPECT_EXIT(
      {
        { Deadline deadline(std::chrono::seconds(30), "the quick wait"); }
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "^$");
}

TEST(TempDirTest, FilesInsideAndRemoval) {
  std::string where;
  {
    // The inner block ends the directory's life, while where keeps its name for the check
    // afterwards.
    TempDir dir("vesko-support-test");
    where = dir.path();
    EXPECT_TRUE(fs::is_directory(where));
    EXPECT_TRUE(fs::path(where).filename().string().starts_with("vesko-support-test-"));
    EXPECT_EQ(dir.path("a/b.txt"), where + "/a/b.txt");
    // The length is given as 3 because a plain literal would stop at the zero byte; the file must
    // hold all three bytes.
    EXPECT_EQ(dir.write("a/b.txt", std::string("x\0y", 3)), where + "/a/b.txt");
    EXPECT_EQ(dir.read("a/b.txt"), std::string("x\0y", 3));
    EXPECT_EQ(dir.read("missing"), std::nullopt);
    dir.write("secret", "s", 0600);
    EXPECT_EQ(dir.mode("secret"), 0600);
    EXPECT_EQ(dir.mode("missing"), -1);
    dir.mkdir("empty/inner");
    EXPECT_THAT(dir.list(), ElementsAre("a", "empty", "secret"));
    EXPECT_THAT(dir.list("empty/inner"), IsEmpty());
    // A locked folder does not stop the removal.
    dir.write("locked/f", "f");
    // With mode 0 the folder can be neither listed nor entered, so the destructor has to restore
    // its permissions before it can delete f.
    ASSERT_EQ(::chmod(dir.path("locked").c_str(), 0), 0);
  }
  EXPECT_FALSE(fs::exists(where));
}

TEST(TempDirTest, MadeInTMPDIR) {
  TempDir outer;
  // Objects go in reverse order: inner is removed, TMPDIR is restored, and then outer is removed.
  ScopedEnv tmpdir("TMPDIR", outer.path());
  TempDir inner("x");
  EXPECT_EQ(fs::path(inner.path()).parent_path(), fs::path(outer.path()));
}

TEST(TempHomeTest, LeavesHOMEAlone) {
  std::optional<std::string> before = env("HOME");
  TempHome home;
  EXPECT_EQ(home.home(), home.path());
  EXPECT_TRUE(fs::is_directory(home.home()));
  EXPECT_EQ(env("HOME"), before);
}

TEST(FileHelpersTest, WriteReadScriptAndList) {
  TempDir dir;
  WriteFile(dir.path("deep/er/f"), "text");
  EXPECT_EQ(ReadFile(dir.path("deep/er/f")), "text");
  EXPECT_EQ(ReadFile(dir.path("nope")), std::nullopt);
  // A directory counts as unreadable, not as an empty file.
  EXPECT_EQ(ReadFile(dir.path("deep")), std::nullopt);
  // The script writes beside itself through $0, so the result does not depend on the working
  // directory.
  WriteScript(dir.path("tool"), "echo \"$1\" > \"$(dirname \"$0\")/out\"\n");
  EXPECT_EQ(FileMode(dir.path("tool")), 0755);
  ASSERT_EQ(std::system((dir.path("tool") + " hello").c_str()), 0);
  EXPECT_EQ(dir.read("out"), "hello\n");
  EXPECT_THAT(ListDir(dir.path()), ElementsAre("deep", "out", "tool"));
  EXPECT_THAT(ListDir(dir.path("missing")), IsEmpty());
}

TEST(ScopedEnvTest, SetsAndRestores) {
  constexpr const char* kName = "VESKO_SUPPORT_TEST_VAR";
  ::unsetenv(kName);
  {
    ScopedEnv e(kName, "one");
    EXPECT_EQ(env(kName), "one");
    e.Set("two");
    EXPECT_EQ(env(kName), "two");
  }
  // The variable was absent before the guard, so it must be absent again, not set to an empty
  // text; the later Set does not alter that.
  EXPECT_EQ(env(kName), std::nullopt);
  ::setenv(kName, "kept", 1);
  {
    ScopedEnv e(kName, std::nullopt);
    EXPECT_EQ(env(kName), std::nullopt);
    e.Set("other");
  }
  EXPECT_EQ(env(kName), "kept");
  ::unsetenv(kName);
}

TEST(ScopedUmaskTest, SetsAndRestores) {
  // umask can only be read by setting it, so this call both keeps the old mask and starts from a
  // known 022.
  mode_t before = ::umask(022);
  {
    ScopedUmask m(077);
    TempDir dir;
    WriteFile(dir.path("f"), "x");
    // New files ask for 0666, and 0666 without the bits of 077 is 0600; under 022 it would be
    // 0644.
    EXPECT_EQ(dir.mode("f"), 0600);
  }
  // Puts the original mask back and, in the same call, returns the one the guard left, which must
  // be 022.
  EXPECT_EQ(::umask(before), 022u);
}

TEST(ScopedCurrentDirTest, ChangesAndRestores) {
  fs::path before = fs::current_path();
  // Declared outside the block so that the working directory has changed back before this folder
  // is removed.
  TempDir dir;
  {
    ScopedCurrentDir cd(dir.path());
    // The system reports the working directory with symbolic links resolved, and the temporary
    // path may contain some, so the expected side is resolved too.
    EXPECT_EQ(fs::current_path(), fs::canonical(dir.path()));
  }
  EXPECT_EQ(fs::current_path(), before);
}

TEST(FailingReaderTest, TextThenTheError) {
  FailingReader r("abcde", "read /dev/broken: input/output error", 2);
  std::string got;
  std::byte buf[8];
  // At most 2 bytes a read although the buffer holds 8: "ab", "cd", "e". The error waits for the
  // fourth read.
  for (int i = 0; i < 3; ++i) {
    auto n = r.Read(buf);
    ASSERT_TRUE(n.has_value());
    got.append(AsText(std::span<const std::byte>(buf, *n)));
  }
  EXPECT_EQ(got, "abcde");
  EXPECT_EQ(r.pos(), 5u);
  // The error is not used up: each further read reports it again.
  for (int i = 0; i < 2; ++i) {
    auto n = r.Read(buf);
    ASSERT_FALSE(n.has_value());
    EXPECT_EQ(n.error().text(), "read /dev/broken: input/output error");
  }
}

}  // namespace
}  // namespace vesko::testkit
