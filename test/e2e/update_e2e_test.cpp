// The release check at start-up against the test service as release server: the offer,
// the answers, the signed self-replacement, every way it fails or is refused without
// touching the installed program, and the versions and commands that get no offer. Each test runs
// its own copy of the program, since an update replaces the executable it runs from, and signs its
// releases with a key pair made for that test by scripts/release-sign.sh.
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

// The platform the program is built for, as releases name it, and another one; a release's
// file names have a dash where the platform has "_".
#if defined(__aarch64__)
const std::string kPlatform = "linux_arm64";
const std::string kOtherPlatform = "linux_amd64";
#else
const std::string kPlatform = "linux_amd64";
const std::string kOtherPlatform = "linux_arm64";
#endif
std::string fileOf(const std::string& platform) {
  std::string name = "vesko-v0.3.0-" + platform;
  name[name.find('_')] = '-';
  return name;
}

// A successful update's requests: the signed statement first, then the executable.
const std::vector<std::string> kAllRequests = {"GET /releases/version.json",
                                               "GET /releases/" + fileOf(kPlatform) + ".sig",
                                               "GET /releases/" + fileOf(kPlatform)};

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
  void Publish(const std::string& version, const std::string& key = "release.pem",
               const std::string& platform = kPlatform) {
    Script({"sign", (sandbox().root() / "keys" / key).string(), version,
            service().url() + "/releases", (service().store_dir() / "releases").string(),
            platform + "=" + (sandbox().root() / "build" / "vesko").string()});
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
  EXPECT_EQ(RequestLines(), kAllRequests);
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
  const std::vector<std::string>& all = kAllRequests;
  struct Case {
    std::string name;
    json switches;
    std::string sign_with;
    std::string offered;
    std::vector<std::string> release_requests;
    std::string why{};        // the line after the failure, when the release was refused
    std::string unpublish{};  // a published file removed again
  } cases[] = {
      {"statement and download answered 404",
       {{"release_download", {{"status", 404}}}},
       "release.pem",
       "v0.3.0",
       {all[0], all[1]}},
      {"download answered 404", json::object(), "release.pem", "v0.3.0", all, "",
       fileOf(kPlatform)},
      {"manifest answered 500 with a JSON error body: no download address",
       {{"release", {{"status", 500}, {"body", {{"error", "release server down"}}}}}},
       "release.pem",
       "",
       {all[0]}},
      {"missing statement",
       {{"release_download", {{"signature", "missing"}}}},
       "release.pem",
       "v0.3.0",
       {all[0], all[1]}},
      {"tampered download",
       {{"release_download", {{"tamper", true}}}},
       "release.pem",
       "v0.3.0",
       all,
       "The download's BLAKE3 checksum differs from the signed one."},
      {"signed by another key",
       json::object(),
       "other.pem",
       "v0.3.0",
       {all[0], all[1]},
       "The release statement's signature does not verify with the built-in key."},
      {"the manifest claims a version the statement does not",
       {{"release", {{"version", "v9.9.9"}}}},
       "release.pem",
       "v9.9.9",
       {all[0], all[1]},
       "The signed release is v0.3.0, not v9.9.9 as announced."},
      {"a download without end",
       {{"release_download", {{"endless", true}}}},
       "release.pem",
       "v0.3.0",
       all,
       "The download is longer than its signed size of " +
           std::to_string(std::string_view(kNewProgram).size()) + " bytes."},
  };
  NewKey("other.pem");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Publish("v0.3.0", c.sign_with);
    if (!c.unpublish.empty()) fs::remove(service().store_dir() / "releases" / c.unpublish);
    Reset();
    if (!c.switches.empty()) SetSwitches(c.switches);
    RunResult run = RunInstalled({"whoami"}, "y\n");
    EXPECT_EQ(run.out, offer(c.offered) + kFailure + (c.why.empty() ? "" : c.why + "\n"));
    EXPECT_THAT(run.err, EndsWith(kWhoamiErr));
    EXPECT_EQ(run.status, 0);
    std::vector<std::string> want = c.release_requests;
    want.push_back("POST /api/v1/identify");  // the command ran
    EXPECT_EQ(RequestLines(), want);
    ExpectUntouched();
    EXPECT_THAT(LeftoverTempFiles(), IsEmpty());
  }
}

// A signed release that is older than the running one, or built for another platform, is
// not installed.
TEST_F(UpdateE2eTest, SignedButNotForThisProgramIsRefused) {
  {
    SCOPED_TRACE("an older release");
    Publish("v0.1.0");
    RunResult run = RunInstalled({"whoami"}, "y\n");
    EXPECT_EQ(run.out, offer("v0.1.0") + kFailure +
                           "The release v0.1.0 is not newer than the running v0.2.10.\n");
    EXPECT_EQ(run.err, kWhoamiErr);
    EXPECT_THAT(RequestLines(), ElementsAre("GET /releases/version.json", "POST /api/v1/identify"));
    ExpectUntouched();
  }
  {
    SCOPED_TRACE("a release for another platform");
    Reset();
    Publish("v0.3.0", "release.pem", kOtherPlatform);
    // The manifest names the other platform's build where this platform's belongs.
    const fs::path manifest = service().store_dir() / "releases" / "version.json";
    json published = json::parse(ReadFile(manifest).value_or("{}"));
    published["url_" + kPlatform] = published["url_" + kOtherPlatform];
    WriteFile(manifest, published.dump());
    RunResult run = RunInstalled({"whoami"}, "y\n");
    EXPECT_EQ(run.out, offer("v0.3.0") + kFailure + "The signed release is for " + kOtherPlatform +
                           ", not for " + kPlatform + ".\n");
    EXPECT_EQ(run.err, kWhoamiErr);
    EXPECT_THAT(RequestLines(), ElementsAre("GET /releases/version.json",
                                            "GET /releases/" + fileOf(kOtherPlatform) + ".sig",
                                            "POST /api/v1/identify"));
    ExpectUntouched();
  }
}

// A build without the key asks no release server at all.
TEST_F(UpdateE2eTest, NoKeyInTheBuildMeansNoCheck) {
  Publish("v0.3.0");
  for (const auto& key : std::vector<std::optional<std::string>>{std::nullopt, "", "abcd"}) {
    SCOPED_TRACE(key ? "\"" + *key + "\"" : "unset");
    Reset();
    RunResult run = RunInstalled({"whoami"}, "y\n", {{"VESKO_E2E_RELEASE_PUBLIC_KEY", key}});
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, kWhoamiErr);
    EXPECT_THAT(RequestLines(), ElementsAre("POST /api/v1/identify"));
  }
  ExpectUntouched();
}

// Versions that could drive the terminal or a shell are no answer: no output at all.
TEST_F(UpdateE2eTest, HostileVersionsAreSilent) {
  Publish("v0.3.0");
  for (const std::string& version :
       {std::string("9.9.9\x1b]0;title\x07\x1b[2J"), std::string("9.9.9; touch MARKER; echo "),
        std::string("v0.3.0\n"), "v" + std::string(64, '9')}) {
    SCOPED_TRACE(version);
    Reset();
    SetSwitches({{"release", {{"version", version}}}});
    RunResult run = RunInstalled({"whoami"}, "y\n");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, kWhoamiErr);
    EXPECT_THAT(RequestLines(), ElementsAre("GET /releases/version.json", "POST /api/v1/identify"));
  }
  ExpectUntouched();
}

// A completion script is code a shell runs: it gets no offer, and no release check is made.
TEST_F(UpdateE2eTest, CompletionMakesNoReleaseCheck) {
  Publish("v0.3.0");
  const std::pair<std::string, std::string> shells[] = {{"bash", "# bash completion for vesko\n"},
                                                        {"zsh", "#compdef vesko\n"},
                                                        {"fish", "# fish completion for vesko\n"}};
  for (const auto& [shell, first_line] : shells) {
    SCOPED_TRACE(shell);
    Reset();
    RunResult run = RunInstalled({"completion", shell}, "y\n");
    EXPECT_THAT(run.out, StartsWith(first_line));
    EXPECT_EQ(run.err, "");
    EXPECT_THAT(RequestLines(), IsEmpty());
  }
  ExpectUntouched();
  // Every other command still checks.
  Reset();
  RunResult help = RunInstalled({"help"}, "n\n");
  EXPECT_THAT(help.out, StartsWith(offer("v0.3.0") + kSkipping + "Usage:"));
}

TEST_F(UpdateE2eTest, TheDownloadGoesToAFileOfItsOwn) {
  Publish("v0.3.0");
  {
    // What sits at the old fixed name, a hard link to another file here, is neither written
    // through nor installed.
    SCOPED_TRACE("a hard link at the old .tmp name");
    WriteFile(sandbox().root() / "victim", "precious\n");
    fs::create_hard_link(sandbox().root() / "victim", install_ / "vesko.tmp");
    RunResult run = RunInstalled({"whoami"}, "y\n");
    EXPECT_EQ(run.out, offer("v0.3.0") + kUpdated);
    EXPECT_EQ(ReadFile(exe_), kNewProgram);
    EXPECT_THAT(InstallDir(), ElementsAre("vesko", "vesko.tmp"));
    EXPECT_EQ(ReadFile(sandbox().root() / "victim"), "precious\n");
    fs::remove(install_ / "vesko.tmp");
    fs::copy_file(VeskoBinary(), exe_, fs::copy_options::overwrite_existing);
  }
  {
    SCOPED_TRACE("a directory at the old .tmp name is not in the way");
    Reset();
    fs::create_directory(install_ / "vesko.tmp");
    RunResult run = RunInstalled({"whoami"}, "y\n");
    EXPECT_EQ(run.out, offer("v0.3.0") + kUpdated);
    EXPECT_EQ(ReadFile(exe_), kNewProgram);
    EXPECT_THAT(InstallDir(), ElementsAre("vesko", "vesko.tmp"));
    EXPECT_TRUE(fs::is_empty(install_ / "vesko.tmp"));
    fs::remove(install_ / "vesko.tmp");
    fs::copy_file(VeskoBinary(), exe_, fs::copy_options::overwrite_existing);
  }
  if (geteuid() == 0) return;  // permission bits do not stop root
  {
    SCOPED_TRACE("a folder without write permission");
    Reset();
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
