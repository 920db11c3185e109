// The release check at start-up against the test service as release server: the offer,
// the answers, the signed self-replacement and every way it fails without touching the
// installed program. Each test runs its own copy of the program, since an update
// replaces the executable it runs from, and signs its releases with a key pair made for
// that test by scripts/release-sign.sh.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "test/e2e/harness.h"

namespace vesko::e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::IsEmpty;
using ::testing::StartsWith;

constexpr char kQuestion[] = "Do you want to auto-update? [y/N]: ";
constexpr char kFailure[] = "Failure: Cannot update to the latest version.\n";
constexpr char kSkipping[] = "Skipping update...\n";
constexpr char kUpdated[] = "Upload done. Restart now!\n";
// What `vesko whoami` does without credentials: it identifies (POST /api/v1/identify), then
// says why it stops.
constexpr char kWhoamiErr[] = "Error: you are not logged in\n";
// The release the tests publish: a stand-in program that says who it is.
constexpr char kNewProgram[] = "#!/bin/sh\necho \"vesko v0.3.0 $*\"\n";

std::string offer(const std::string& version) {
  return "\U0001F389 New update available! (v0.2.10 -> " + version + ")\n" + kQuestion;
}

class UpdateE2eTest : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    if (HasFatalFailure()) return;
    install_ = sandbox().root() / "opt" / "vesko";
    fs::create_directories(install_);
    exe_ = install_ / "vesko";
    fs::copy_file(VeskoBinary(), exe_);
    fs::permissions(exe_, fs::perms(0755));
    original_ = ReadFile(exe_).value_or("");
    ASSERT_FALSE(original_.empty());
    WriteFile(sandbox().root() / "build" / "vesko", kNewProgram, fs::perms(0755));

    public_key_ = NewKey("release.pem");
    ASSERT_EQ(public_key_.size(), 64u) << public_key_;
  }

  // Runs scripts/release-sign.sh; fails the test when it does.
  std::string Script(const std::vector<std::string>& args) {
    RunOptions options;
    options.cwd = sandbox().root();
    RunResult run = RunProgram(VESKO_E2E_RELEASE_SIGN, args,
                               {"PATH=/usr/bin:/bin", "TMPDIR=" + sandbox().root().string(),
                                "COMMIT=0123abc", "BUILD_DATE=2025-06-01T12:00:00Z"},
                               options);
    EXPECT_EQ(run.status, 0) << testing::PrintToString(run);
    return run.out;
  }
  // A fresh key pair outside the tree the service serves; returns its public key in hex.
  std::string NewKey(const std::string& name) {
    fs::create_directories(sandbox().root() / "keys");
    std::string out = Script({"new-key", (sandbox().root() / "keys" / name).string()});
    return out.substr(0, out.find('\n'));
  }
  // Signs the stand-in program as release version with the key and publishes it in the
  // service's release folder.
  void Publish(const std::string& version, const std::string& key = "release.pem") {
    Script({"sign", (sandbox().root() / "keys" / key).string(), version,
            service().url() + "/releases", (service().store_dir() / "releases").string(),
            "linux_amd64=" + (sandbox().root() / "build" / "vesko").string()});
  }

  // Runs the installed copy with the test service as its release server and the test's key.
  RunResult RunInstalled(const std::vector<std::string>& args, const std::string& stdin_text = "",
                         const Env& extra = {}) {
    Env env{{"VESKO_E2E_RELEASE_MANIFEST_URL", service().url() + "/releases/version.json"},
            {"VESKO_E2E_RELEASE_PUBLIC_KEY", public_key_}};
    for (const auto& [name, value] : extra) env[name] = value;
    // Without credentials whoami asks for an identity first, so every run of the command
    // shows as a request.
    fs::remove(sandbox().credentials_path());
    RunOptions options;
    options.stdin_text = stdin_text;
    options.cwd = sandbox().work();
    RunResult run = RunProgram(exe_.string(), args, sandbox().Environment(env), options);
    EXPECT_FALSE(run.timed_out) << testing::PrintToString(run);
    return run;
  }

  // The installed program is the one copied in, alone in its folder.
  void ExpectUntouched() {
    EXPECT_TRUE(ReadFile(exe_) == original_) << "the installed program changed";
    EXPECT_EQ(fs::status(exe_).permissions(), fs::perms(0755));
    EXPECT_THAT(InstallDir(), ElementsAre("vesko"));
  }
  std::vector<std::string> InstallDir() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(install_)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path install_;
  fs::path exe_;
  std::string original_;
  std::string public_key_;
};

TEST_F(UpdateE2eTest, SameVersionPrintsNothing) {
  Publish("v0.2.10");
  RunResult run = RunInstalled({"whoami"}, "y\n");
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, kWhoamiErr);
  EXPECT_EQ(run.status, 0);
  EXPECT_THAT(RequestLines(), ElementsAre("GET /releases/version.json", "POST /api/v1/identify"));
  ExpectUntouched();
}

TEST_F(UpdateE2eTest, NoManifestURLMeansNoCheck) {
  Publish("v0.3.0");
  for (const auto& url : std::vector<std::optional<std::string>>{std::nullopt, ""}) {
    SCOPED_TRACE(url ? "empty" : "unset");
    Reset();
    RunResult run = RunInstalled({"whoami"}, "y\n", {{"VESKO_E2E_RELEASE_MANIFEST_URL", url}});
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, kWhoamiErr);
    EXPECT_THAT(RequestLines(), ElementsAre("POST /api/v1/identify"));
  }
  ExpectUntouched();
}

TEST_F(UpdateE2eTest, OtherVersionsAreOfferedAndNoOrNothingSkips) {
  Publish("v0.3.0");
  struct Case {
    std::string version;
    std::string answer;
  } cases[] = {
      {"v0.3.0", "n"}, {"v0.2.9", ""}, {"", "n"}, {"v0.2.10-rc.1", ""}, {"V0.2.10", "nope"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("\"" + c.version + "\" answered \"" + c.answer + "\"");
    Reset();
    SetSwitches({{"release", {{"version", c.version}}}});
    RunResult run = RunInstalled({"whoami"}, c.answer + "\n");
    EXPECT_EQ(run.out, offer(c.version) + kSkipping);
    EXPECT_EQ(run.err, kWhoamiErr);
    EXPECT_EQ(run.status, 0);
    EXPECT_THAT(RequestLines(), ElementsAre("GET /releases/version.json", "POST /api/v1/identify"));
  }
  ExpectUntouched();
}

TEST_F(UpdateE2eTest, SignedUpdateReplacesTheProgramAndEnds) {
  Publish("v0.3.0");
  RunResult run = RunInstalled({"whoami"}, "y\n");
  EXPECT_EQ(run.out, offer("v0.3.0") + kUpdated);
  EXPECT_THAT(run.err, StartsWith("\rUpdating"));
  EXPECT_THAT(run.err, EndsWith("\n"));
  EXPECT_EQ(run.status, 0);
  // The command did not run: no identify request.
  EXPECT_THAT(RequestLines(),
              ElementsAre("GET /releases/version.json", "GET /releases/vesko-v0.3.0-linux-amd64",
                          "GET /releases/vesko-v0.3.0-linux-amd64.sig"));
  EXPECT_EQ(ReadFile(exe_), kNewProgram);
  EXPECT_EQ(fs::status(exe_).permissions(), fs::perms(0755));
  EXPECT_THAT(InstallDir(), ElementsAre("vesko"));
  EXPECT_THAT(LeftoverTempFiles(), IsEmpty());

  // The next start is the new program.
  RunOptions options;
  RunResult next = RunProgram(exe_.string(), {"whoami"}, sandbox().Environment(), options);
  EXPECT_EQ(next.out, "vesko v0.3.0 whoami\n");
}

TEST_F(UpdateE2eTest, FailedUpdatesLeaveTheProgramAndRunTheCommand) {
  const std::vector<std::string> all = {"GET /releases/version.json",
                                        "GET /releases/vesko-v0.3.0-linux-amd64",
                                        "GET /releases/vesko-v0.3.0-linux-amd64.sig"};
  struct Case {
    std::string name;
    json switches;
    std::string sign_with;
    Env env;
    std::string offered;
    std::vector<std::string> release_requests;
  } cases[] = {
      {"download answered 404", {{"release_download", {{"status", 404}}}}, "release.pem", {},
       "v0.3.0", {all[0], all[1]}},
      {"manifest answered 500 with a JSON error body: no download address",
       {{"release", {{"status", 500}, {"body", {{"error", "release server down"}}}}}},
       "release.pem", {}, "", {all[0]}},
      {"missing signature", {{"release_download", {{"signature", "missing"}}}}, "release.pem", {},
       "v0.3.0", all},
      {"tampered download", {{"release_download", {{"tamper", true}}}}, "release.pem", {},
       "v0.3.0", all},
      {"signed by another key", json::object(), "other.pem", {}, "v0.3.0", all},
      {"no key in the build", json::object(), "release.pem",
       {{"VESKO_E2E_RELEASE_PUBLIC_KEY", std::nullopt}}, "v0.3.0", {all[0]}},
  };
  NewKey("other.pem");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Publish("v0.3.0", c.sign_with);
    Reset();
    if (!c.switches.empty()) SetSwitches(c.switches);
    RunResult run = RunInstalled({"whoami"}, "y\n", c.env);
    EXPECT_EQ(run.out, offer(c.offered) + kFailure);
    EXPECT_THAT(run.err, EndsWith(kWhoamiErr));
    EXPECT_EQ(run.status, 0);
    std::vector<std::string> want = c.release_requests;
    want.push_back("POST /api/v1/identify");  // the command ran
    EXPECT_EQ(RequestLines(), want);
    ExpectUntouched();
    EXPECT_THAT(LeftoverTempFiles(), IsEmpty());
  }
}

TEST_F(UpdateE2eTest, AFolderThatCannotTakeTheTmpFileFailsCleanly) {
  Publish("v0.3.0");
  {
    SCOPED_TRACE("a directory where the .tmp file goes");
    fs::create_directory(install_ / "vesko.tmp");
    RunResult run = RunInstalled({"whoami"}, "y\n");
    EXPECT_EQ(run.out, offer("v0.3.0") + kFailure);
    EXPECT_EQ(run.err, kWhoamiErr);
    EXPECT_TRUE(ReadFile(exe_) == original_);
    EXPECT_THAT(InstallDir(), ElementsAre("vesko", "vesko.tmp"));
    EXPECT_TRUE(fs::is_empty(install_ / "vesko.tmp"));
    fs::remove(install_ / "vesko.tmp");
  }
  if (geteuid() == 0) return;  // permission bits do not stop root
  {
    SCOPED_TRACE("a folder without write permission");
    fs::permissions(install_, fs::perms(0555));
    RunResult run = RunInstalled({"whoami"}, "y\n");
    fs::permissions(install_, fs::perms(0755));
    EXPECT_EQ(run.out, offer("v0.3.0") + kFailure);
    EXPECT_EQ(run.err, kWhoamiErr);
    ExpectUntouched();
  }
}

// The answer is one line of standard input; the command reads on after it, here the share
// code of the download flow.
TEST_F(UpdateE2eTest, TheAnswerTakesOneLineOfAPipe) {
  Publish("v0.3.0");
  struct Case {
    std::string answer;
    std::string outcome;
    json switches;
  } cases[] = {
      {"n", kSkipping, json::object()},
      {"y", kFailure, {{"release_download", {{"status", 404}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    Reset();
    if (!c.switches.empty()) SetSwitches(c.switches);
    RunResult run = RunInstalled({}, c.answer + "\nshare-code-42\n");
    EXPECT_THAT(run.out, StartsWith(offer("v0.3.0") + c.outcome));
    std::vector<std::string> lines = RequestLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "GET /api/v1/download/info?code=share-code-42");
    ExpectUntouched();
  }
}

TEST_F(UpdateE2eTest, UnreachableReleaseServerAddsNothing) {
  // Nothing listens on port 1 of the loopback address: the connection is refused at once.
  RunResult run = RunInstalled(
      {"whoami"}, "y\n",
      {{"VESKO_E2E_RELEASE_MANIFEST_URL", "http://127.0.0.1:1/releases/version.json"}});
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, kWhoamiErr);
  EXPECT_EQ(run.status, 0);
  EXPECT_THAT(RequestLines(), ElementsAre("POST /api/v1/identify"));
  ExpectUntouched();
}

}  // namespace
}  // namespace vesko::e2e
