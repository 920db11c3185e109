// A hostile or careless server against the real program: redirects that would carry
// secrets elsewhere, endless answers, text that would drive the terminal, a share that
// pretends not to be encrypted.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "internal/base/file.h"
#include "internal/share/archive/archive.h"
#include "internal/share/checksum/checksum.h"
#include "internal/share/encryption/encryption.h"
#include "test/e2e/harness.h"

namespace vesko::e2e {
namespace {

using ::testing::IsEmpty;

class SecurityE2eTest : public E2eTest {
 protected:
  // Stores a plain share of one file "note.txt" under code; extra: more seed keys.
  void SeedShare(const std::string& code, json extra = json::object()) {
    const fs::path src = sandbox().root() / "src" / code / "note.txt";
    WriteFile(src, "hello\n");
    const std::string zip = archive::ToTemp(archive::Scan({src.string()}), "").value().Release();
    const fs::path stored = sandbox().root() / "shares" / (code + ".zip");
    fs::create_directories(stored.parent_path());
    fs::rename(zip, stored);
    json body = {{"code", code},
                 {"path", stored.string()},
                 {"encrypted", false},
                 {"checksum", checksum::HashFile(stored.string()).value()}};
    body.update(extra);
    RunResult post = RunProgram(
        "/usr/bin/curl", {"-sf", "-XPOST", service().url() + "/_test/shares", "-d", body.dump()},
        {}, {});
    ASSERT_EQ(post.status, 0) << post.err;
  }

  // The recorded requests whose Host header names host ("localhost:PORT").
  std::vector<json> RequestsTo(const std::string& host) const {
    std::vector<json> out;
    for (const json& r : Requests()) {
      if (r["headers"].value("host", "") == host) out.push_back(r);
    }
    return out;
  }

  std::string Localhost() { return "localhost:" + std::to_string(service().port()); }
};

TEST_F(SecurityE2eTest, ARedirectToAnotherNameCarriesNeitherPasswordNorCode) {
  SeedShare("CODE1", {{"password", "s3cret"}});
  WriteConfig(service().url() + "/api/v1/hostile/redirect/302/localhost");
  RunResult run = RunVesko({}, "CODE1\ns3cret\ny\n");

  // Without its password the lookup over there still asks for one.
  EXPECT_EQ(run.err, "Error: Failure: Wrong password for this code.\n") << run.out;
  const std::vector<json> elsewhere = RequestsTo(Localhost());
  ASSERT_EQ(elsewhere.size(), 2u);
  for (const json& r : elsewhere) {
    SCOPED_TRACE(r.dump());
    EXPECT_EQ(r["path"], "/api/v1/download/info");
    EXPECT_FALSE(r["headers"].contains("x-vesko-password"));
    EXPECT_FALSE(r["headers"].contains("referer"));
  }
  EXPECT_FALSE(fs::exists(sandbox().work() / "note.txt"));
  EXPECT_THAT(LeftoverTempFiles(), IsEmpty());
}

TEST_F(SecurityE2eTest, ATemporaryRedirectElsewhereGetsNoTokenBody) {
  WriteCredentials("user-1", "secret-token");
  WriteConfig(service().url() + "/api/v1/hostile/redirect/307/localhost");
  RunResult run = RunVesko({"whoami"});

  EXPECT_EQ(run.err, "Error: server returned 307 Temporary Redirect\n") << run.out;
  EXPECT_THAT(RequestsTo(Localhost()), IsEmpty());
  EXPECT_THAT(RequestLines(),
              ::testing::ElementsAre("POST /api/v1/hostile/redirect/307/localhost/api/v1/whoami"));
}

TEST_F(SecurityE2eTest, EndlessAnswersEndWithAClearError) {
  struct {
    std::string status;
    std::string want;
  } cases[] = {
      {"200",
       "Error: Failure: Invalid response from the server: JSON value longer than "
       "1048576 bytes\n"},
      {"500", "Error: Failure: 500 Internal Server Error: body longer than 65536 bytes\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    WriteConfig(service().url() + "/api/v1/hostile/endless/" + c.status);
    RunResult run = RunVesko({}, "CODE1\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "Specify the code: Searching the code CODE1...\n");
    EXPECT_EQ(run.err, c.want);
    EXPECT_THAT(LeftoverTempFiles(), IsEmpty());
  }
}

// A server that drips blanks never stalls the transfer, so only the overall limit on a
// small answer ends the wait. This takes the program's whole limit, 30 seconds.
TEST_F(SecurityE2eTest, AnAnswerThatDripsForEverEndsAtTheTimeLimit) {
  WriteConfig(service().url() + "/api/v1/hostile/drip/200");
  WriteCredentials("user-1", "tok-1");
  RunOptions options;
  options.timeout = std::chrono::seconds(50);
  const auto start = std::chrono::steady_clock::now();
  RunResult run = RunVesko({"whoami"}, options);
  const auto took = std::chrono::steady_clock::now() - start;

  ASSERT_FALSE(run.timed_out) << "whoami still waited after 50 s";
  EXPECT_EQ(run.err, "Error: failed to decode response: no complete answer within 30 seconds\n");
  EXPECT_EQ(run.out, "");
  EXPECT_GE(took, std::chrono::seconds(30));
  EXPECT_THAT(RequestLines(),
              ::testing::ElementsAre("POST /api/v1/hostile/drip/200/api/v1/whoami"));
}

// The program holds keys, passwords and tokens: no core file may keep them. Children
// inherit the limit, so a clipboard tool run during an upload reports it.
TEST_F(SecurityE2eTest, NoCoreDumps) {
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_CORE, &before), 0);
  rlimit raised = before;
  raised.rlim_cur = raised.rlim_max;
  ASSERT_EQ(::setrlimit(RLIMIT_CORE, &raised), 0);
  sandbox().WriteTool("xsel", "#!/bin/sh\nulimit -c > \"$HOME/core-limit\"\ncat > /dev/null\n");
  WriteFile(sandbox().work() / "a.txt", "a\n");
  RunResult run = RunVesko({"a.txt"}, "y\n");
  ::setrlimit(RLIMIT_CORE, &before);

  EXPECT_THAT(run.out, ::testing::HasSubstr("Code copied to clipboard.")) << run.err;
  EXPECT_EQ(ReadFile(sandbox().home() / "core-limit"), "0\n");
}

// The parser's excerpt of a damaged configuration file reaches the error line escaped.
TEST_F(SecurityE2eTest, ConfigurationErrorsAreShownEscaped) {
  WriteFile(sandbox().config_path(),
            "{\"server_url\": tru\xc2\x9b"
            "2J");
  RunResult run = RunVesko({"whoami"});
  EXPECT_EQ(run.err,
            "Error: failed to decode config file: parse error at line 1, column 19: syntax error "
            "while parsing value - invalid literal; last read: '\"server_url\": tru\\xc2'\n");
  EXPECT_THAT(RequestLines(), IsEmpty());
}

// A code with a key names an encrypted share: a server that says otherwise gets nothing
// downloaded, so it cannot plant an archive of its own.
TEST_F(SecurityE2eTest, AKeyedCodeIsNeverExtractedUndecrypted) {
  SeedShare("plain1");
  const std::string key = encryption::EncodeKey(encryption::NewKey().value());
  RunResult run = RunVesko({}, "plain1#" + key + "\ny\n");

  EXPECT_EQ(run.out, "Specify the code: Searching the code plain1...\n");
  EXPECT_EQ(run.err,
            "Error: Failure: This code carries a decryption key, but the server says the share "
            "is not encrypted; nothing was downloaded.\n");
  EXPECT_THAT(RequestLines(), ::testing::ElementsAre("GET /api/v1/download/info?code=plain1"));
  EXPECT_FALSE(fs::exists(sandbox().work() / "note.txt"));
  EXPECT_THAT(LeftoverTempFiles(), IsEmpty());
}

// The typed code is one query value: a blank or an "&" in it neither breaks the URL nor
// adds a parameter that picks another share.
TEST_F(SecurityE2eTest, TheTypedCodeIsOneQueryValue) {
  const struct {
    std::string code, query;
  } cases[] = {
      {"code 27", "code+27"},
      {"code-27&x=1", "code-27%26x%3D1"},
  };
  SeedShare("code-27");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    Reset();
    SeedShare(c.code);
    fs::remove_all(sandbox().work() / "note.txt");
    RunResult run = RunVesko({}, c.code + "\ny\n");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ReadFile(sandbox().work() / "note.txt"), "hello\n");
    EXPECT_THAT(RequestLines(), ::testing::ElementsAre("GET /api/v1/download/info?code=" + c.query,
                                                       "GET /api/v1/download?code=" + c.query));
  }
}

}  // namespace
}  // namespace vesko::e2e
