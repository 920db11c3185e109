// End-to-end test harness: the real vesko binary against the test service, in a sandbox
// with its own HOME, TMPDIR, PATH and working directory.
//
//   class UploadE2eTest : public vesko::e2e::E2eTest {};
//   TEST_F(UploadE2eTest, PrintsCode) {
//     SetSwitches({{"limits", {{"max_file_size_mb", 1}}}});
//     auto run = RunVesko({"report.pdf"}, "y\n");
//     EXPECT_EQ(run.out, "...");
//     EXPECT_EQ(Requests()[0]["path"], "/api/v1/user-configure");
//     EXPECT_THAT(LeftoverTempFiles(), testing::IsEmpty());
//   }
//
// Failures to set up (no binary, the service does not start) are reported as GoogleTest
// failures of the running test. Nothing here is thread-safe; use it from the test thread.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace vesko::e2e {

using nlohmann::json;
namespace fs = std::filesystem;

// What a finished program left behind.
struct RunResult {
  std::string out;         // everything written to standard output
  std::string err;         // everything written to standard error
  int status = -1;         // exit status; 128 + N when killed by signal N
  bool timed_out = false;  // killed by the harness after the time-out
};

// Shown by GoogleTest when an assertion on a result fails.
void PrintTo(const RunResult& result, std::ostream* os);

// A run that was sent a signal part-way (E2eTest::RunVeskoUntil).
struct SignalledRun {
  RunResult result;                         // status 128 + N when signal N ended it
  std::vector<std::string> temp_at_signal;  // the names in TMPDIR when the signal was sent
};

// Environment changes for one run: a value sets the variable, nullopt removes it.
using Env = std::map<std::string, std::optional<std::string>>;

struct RunOptions {
  std::string stdin_text;       // written to standard input, which is then closed
  Env env;                      // on top of the sandbox environment
  std::optional<fs::path> cwd;  // default: the sandbox's work directory
  std::chrono::milliseconds timeout{60000};
};

// Runs program with args (no shell), the exact environment env ("NAME=value" entries),
// feeding stdin_text and capturing both outputs. Never throws; a program that cannot be
// started exits with status 127 and says why on err.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::vector<std::string>& env, const RunOptions& options);

// The test service as a child process on 127.0.0.1 and a random port, with its store in a
// fresh directory. Stopped with SIGTERM by Stop() or the destructor.
class TestService {
 public:
  // Starts the service; check ok() (and error()) before use. port 0 picks a free one.
  explicit TestService(int port = 0);
  ~TestService();
  TestService(const TestService&) = delete;
  TestService& operator=(const TestService&) = delete;

  bool ok() const { return pid_ > 0; }
  const std::string& error() const { return error_; }
  int port() const { return port_; }
  // "http://127.0.0.1:PORT", the server URL a configuration names.
  std::string url() const;
  const fs::path& store_dir() const { return store_; }

  // Every /api/v1 request received since the start or the last Reset(), in order: each
  // {"method","path","query","headers","body","body_size"}. An empty array when the
  // service cannot be reached (and a test failure is added).
  json Requests() const;
  // The requests as "METHOD path" lines, with "?query" when there is one: easy to compare
  // whole with ElementsAre.
  std::vector<std::string> RequestLines() const;
  // Merges top-level keys into the switches (see test/service/service.h).
  void SetSwitches(const json& switches) const;
  // Clears recorded requests and switches.
  void Reset() const;

  // Sends SIGTERM and waits; returns the exit status (as RunResult::status). Idempotent.
  int Stop();

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  int exit_status_ = -1;
  fs::path dir_;
  fs::path store_;
  std::string error_;
};

// A temporary directory tree: home/ (HOME), tmp/ (TMPDIR), bin/ (first on PATH, for fake
// tools) and work/ (the working directory of runs). Removed by the destructor unless the
// environment variable VESKO_E2E_KEEP is set.
class Sandbox {
 public:
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const fs::path& root() const { return root_; }
  fs::path home() const { return root_ / "home"; }
  fs::path tmp() const { return root_ / "tmp"; }
  fs::path bin() const { return root_ / "bin"; }
  fs::path work() const { return root_ / "work"; }
  fs::path config_path() const { return home() / ".vesko" / "config.json"; }
  fs::path credentials_path() const { return home() / ".vesko" / "credentials.json"; }

  // The environment of a run: HOME, TMPDIR, PATH (bin:/usr/bin:/bin) and the sanitizer
  // option variables of this process, changed by extra.
  std::vector<std::string> Environment(const Env& extra = {}) const;

  // Writes an executable script bin/name (for example a fake xdg-open that records its
  // arguments: "#!/bin/sh\necho \"$@\" >> \"$HOME/xdg-open.log\"\n").
  void WriteTool(const std::string& name, const std::string& script) const;

  // Names of the vesko-* entries left in tmp/, sorted.
  std::vector<std::string> LeftoverTempFiles() const;

 private:
  fs::path root_;
};

// Writes a file (parents created), replacing it; mode applied when given.
void WriteFile(const fs::path& path, const std::string& content,
               std::optional<fs::perms> mode = std::nullopt);
// The whole file, or nullopt when it cannot be read.
std::optional<std::string> ReadFile(const fs::path& path);

// The text of a configuration file in the program's format: four-space indent, keys in
// the order server_url, default_expiration, default_download_count, final line feed.
std::string ConfigFileText(const std::string& server_url, const std::string& expiration = "15m",
                           int download_count = 1);
// The text of a credentials file: keys user_id, token.
std::string CredentialsFileText(const std::string& user_id, const std::string& token = "");

// The secrets a run knows: login tokens, passwords and encryption keys. Every RunVesko and
// RunVeskoUntil of E2eTest checks its output against them (see SecretLeaks).
struct RunSecrets {
  std::vector<std::string> tokens;     // from the credentials file, before and after the run
  std::vector<std::string> passwords;  // from -p/--password arguments
  std::vector<std::string> keys;       // after "#" in a code passed or printed as the share code
};

// The secrets in a run's arguments and input: passwords after -p/--password (or in
// --password=...), keys after the "#" of any word of the arguments or the input.
RunSecrets SecretsOfRun(const std::vector<std::string>& args, const std::string& stdin_text);
// The token of a credentials file's text, or "" (none, or the text is no credentials file).
std::string TokenOfCredentials(const std::string& text);
// The keys of the share codes printed on out ("Code: CODE#KEY " lines).
std::vector<std::string> PrintedKeys(const std::string& out);
// One description ("key on stderr", ...) per secret that out or err shows outside the one
// place meant for it: a key may stand after the "#" of the share code on a "Code: " line of
// out. Secrets shorter than 3 characters are not looked for: they turn up in ordinary text.
std::vector<std::string> SecretLeaks(const RunSecrets& secrets, const std::string& out,
                                     const std::string& err);

// Runs a program of the target machine in a cross build: the emulator (qemu-user) and its
// arguments, empty in a native build. RunProgram puts it in front of any such program by
// itself; a command line for a shell needs ShellCommand.
const std::vector<std::string>& Emulator();
// True when program is an executable for the machine this test program was built for and
// the build has an emulator to run it with.
bool NeedsEmulator(const std::string& program);
// program as shell words, each single-quoted, after the emulator when it needs one.
std::string ShellCommand(const std::string& program);
// Makes link run program: a symbolic link, or a script that runs it through the emulator.
void LinkProgram(const std::string& program, const fs::path& link);

// Path of the vesko binary; empty when the build has none.
std::string VeskoBinary();
// The build of vesko beside it whose default server is the one VESKO_E2E_DEFAULT_SERVER_URL
// names when it runs, so a test names its own whatever the build's setting is.
std::string VeskoDefaultServerBinary();
// Path of the test service binary.
std::string TestServiceBinary();

// GoogleTest fixture: a fresh service and sandbox per test, with ~/.vesko/config.json
// naming the service (server_url = service().url(), "15m", 1). Remove or rewrite the file
// for tests of the first run. TearDown checks that the service exits cleanly.
class E2eTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  TestService& service() { return *service_; }
  Sandbox& sandbox() { return *sandbox_; }

  // Runs the vesko binary in the sandbox.
  RunResult RunVesko(const std::vector<std::string>& args, const std::string& stdin_text = "",
                     const Env& extra_env = {});
  RunResult RunVesko(const std::vector<std::string>& args, const RunOptions& options);

  // Starts vesko in the background, waits until the shell condition `ready` holds (tried
  // every 50 ms for up to 30 s, with SERVICE set to the service's URL and TMPDIR to the
  // sandbox's), then sends it signal and waits for it to end. When `ready` never holds the
  // program is killed instead and a test failure is added; so is one when the program ends
  // before `ready` holds, as soon as it does. Wait for something the program
  // shows (a request the service holds, a file it made), never for time to pass.
  SignalledRun RunVeskoUntil(const std::vector<std::string>& args, const std::string& stdin_text,
                             const std::string& ready, int signal);

  json Requests() const { return service_->Requests(); }
  // The token of the sandbox's credentials file, or "".
  std::string CurrentToken() const;
  std::vector<std::string> RequestLines() const { return service_->RequestLines(); }
  void SetSwitches(const json& switches) const { service_->SetSwitches(switches); }
  void Reset() const { service_->Reset(); }
  std::vector<std::string> LeftoverTempFiles() const { return sandbox_->LeftoverTempFiles(); }

  // Rewrites ~/.vesko/config.json; RemoveConfig() deletes it.
  void WriteConfig(const std::string& server_url, const std::string& expiration = "15m",
                   int download_count = 1) const;
  void RemoveConfig() const;
  // Writes ~/.vesko/credentials.json with mode 0600.
  void WriteCredentials(const std::string& user_id, const std::string& token = "") const;

 private:
  // Adds a test failure, naming the run's arguments, for each secret its output leaks.
  void CheckNoSecretLeaks(const std::vector<std::string>& args, const std::string& stdin_text,
                          const std::string& token_before, const RunResult& result) const;

  std::unique_ptr<TestService> service_;
  std::unique_ptr<Sandbox> sandbox_;
};

}  // namespace vesko::e2e
