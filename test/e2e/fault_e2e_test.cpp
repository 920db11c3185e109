// Faults at every step of an upload and a download, with the real program against the test
// service: an error status at each request, the connection cut part-way through a body, a
// server that never answers, a temporary directory on a full filesystem, and Ctrl-C, SIGTERM
// and SIGHUP at known requests. Every row checks the message on its own line, the exit status,
// that no vesko-* file is left anywhere in the sandbox, that the working directory (the
// download's destination) is unchanged, and that the configuration and credentials files are
// byte for byte what they were. The harness checks every run for secrets in its output.
#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "base/file.h"
#include "checksum/checksum.h"
#include "encryption/encryption.h"
#include "test/e2e/harness.h"

namespace vesko::e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr char kToken[] = "tok-fault-7731-secret";
constexpr char kUploadPassword[] = "up-pass-9182";
constexpr char kDownloadPassword[] = "dl-pass-5521";
constexpr char kShare[] = "share-1";

// Bytes that deflate cannot shrink, the same in every run.
std::string RandomBytes(size_t n) {
  std::mt19937 gen(11);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

// Every file below dir as "relative path" -> its content.
std::map<std::string, std::string> Snapshot(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string rel = fs::relative(e.path(), dir).string();
    out[rel] = e.is_directory() ? "<dir>" : ReadFile(e.path()).value_or("<unreadable>");
  }
  return out;
}

// The vesko-* names anywhere below dir, relative to it.
std::vector<std::string> VeskoFilesBelow(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.path().filename().string().starts_with("vesko-")) {
      out.push_back(fs::relative(e.path(), dir).string());
    }
  }
  return out;
}

// Temporary file names with their random digits as N: "vesko-upload-N.zip".
std::vector<std::string> Shapes(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const std::string& name : names) {
    out.push_back(std::regex_replace(name, std::regex("[0-9]+"), "N"));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The ways a row disturbs a run.
enum class Way {
  kRun,      // the switches alone
  kSignal,   // signal once `ready` holds
  kStall,    // the server never answers: the run is left waiting, then sent SIGTERM
  kFullTmp,  // TMPDIR on a tiny filesystem that is nearly full
};
enum class Flow { kUpload, kDownload };

const std::string kHeld = "curl -s \"$SERVICE/_test/held\" | grep -q '\"held\":1'";
const std::string kHeldMidDownload = kHeld +
                                     " && ls \"$TMPDIR\" | grep -q '^vesko-download-[0-9]*\\.zip$'";
// Held, and still held after about 30 more looks (50 ms apart): the program set no limit
// that ended its wait.
const std::string kStalled = kHeld +
                             " && stalled=$((${stalled:-0} + 1)) && [ \"$stalled\" -ge 30 ]";

// What the upload of blob.bin shows before it sends anything.
const std::string kUploadHead =
    "\nThis upload contains:\n  \u2022 \033[2mblob.bin (195.3 KB)\n\033[0m"
    "Quota: [\u2591\u2591\u2591\u2591\u2591\u2591\u2591\u2591\u2591\u2591\u2591\u2591\u2591\u2591"
    "\u2591\u2591\u2591\u2591\u2591\u2591] 0 B / 1.0 GB used (0%)\n"
    "Upload these files? [y/N]: ";
const std::string kUploadNoQuota =
    "\nThis upload contains:\n  \u2022 \033[2mblob.bin (195.3 KB)\n\033[0m"
    "\033[91mQuota cannot be fetched\033[0m\nUpload these files? [y/N]: ";
// The share code lines; KEY stands for the key the run printed.
const std::string kUploadDone =
    "\nCode: code-2#KEY \033[33m[15m left]\n\033[0m"
    "\033[2mEncrypted: share the whole code, the part after # is the decryption key.\033[0m\n"
    "\033[92mPassword protected: the downloader must enter the password to download.\033[0m\n"
    "Code copied to clipboard.\n";
// What the download of the seeded share shows before it fetches the archive.
const std::string kLookup = "Specify the code: Searching the code share-1...\n";
const std::string kAskPassword = "This code is password protected. Enter the password: ";
const std::string kDownloadHead =
    kLookup + kAskPassword +
    "\033[2mThis content is end-to-end encrypted; it will be decrypted locally.\033[0m\n"
    "\nThis code contains:\n  \u2022 \033[34msrc/ (3 files, 98.6 KB)\n\033[0m"
    "Download these files? [y/N]: ";

const std::string kConfigure = "GET /api/v1/user-configure";
const std::string kIdentify = "POST /api/v1/identify";
const std::string kQuota = "GET /api/v1/quota";
const std::string kCreate = "POST /api/v1/upload/";
const std::string kAppend = "PATCH /api/v1/upload/up-1";
const std::string kResult = "GET /api/v1/upload-result?id=up-1";
const std::string kInfo = "GET /api/v1/download/info?code=share-1";
const std::string kGet = "GET /api/v1/download?code=share-1";

// clang-tidy 14 takes json's move, which asserts its invariant, for one that may throw.
struct Row {  // NOLINT(bugprone-exception-escape)
  std::string name;
  Flow flow = Flow::kUpload;
  json switches;
  std::string error;  // the one "Error: " line, without its line feed; "" for none
  std::string out;    // the whole standard output
  std::vector<std::string> requests;
  Way way = Way::kRun;
  int signal = 0;
  std::string ready;                        // kSignal: the shell condition to wait for
  std::vector<std::string> temp_at_signal;  // kSignal, kStall: shapes of the files then
  bool anonymous = false;                   // an upload with no credentials file yet
  int64_t listed_size = 101011;             // a download: the share's size in its lookup
};

// A row that only sets switches; the fields of the other ways are set on the result.
Row Plain(std::string name, Flow flow, json switches, std::string error, std::string out,
          std::vector<std::string> requests) {
  Row row;
  row.name = std::move(name);
  row.flow = flow;
  row.switches = std::move(switches);
  row.error = std::move(error);
  row.out = std::move(out);
  row.requests = std::move(requests);
  return row;
}
Row Anonymous(Row row) {
  row.anonymous = true;
  return row;
}
Row Disturbed(Row row, Way way, int signal, std::string ready,
              std::vector<std::string> temp_at_signal) {
  row.way = way;
  row.signal = signal;
  row.ready = std::move(ready);
  row.temp_at_signal = std::move(temp_at_signal);
  return row;
}

json Fault(const std::string& request, json fault) { return {{"faults", {{request, fault}}}}; }
json StatusFault(const std::string& request, int status) {
  return Fault(request, {{"status", status}});
}
json Hold(const std::string& request) { return Fault(request, {{"hold", true}}); }

std::vector<Row> Rows() {
  const std::vector<std::string> upload_all = {kConfigure, kQuota, kCreate, kAppend, kResult};
  const std::vector<std::string> upload_to_create = {kConfigure, kQuota, kCreate};
  const std::vector<std::string> upload_to_append = {kConfigure, kQuota, kCreate, kAppend};
  const std::vector<std::string> two_appends = {kConfigure, kQuota, kCreate, kAppend, kAppend};
  const std::vector<std::string> download_all = {kInfo, kInfo, kGet};
  // Two appends: the service keeps 1000 bytes less of the first than it was sent.
  auto second_append = [](int status) {
    json s = Fault("PATCH /api/v1/upload/up-1", {{"status", status}, {"skip", 1}});
    s["upload_short_offset"] = 1000;
    return s;
  };
  std::vector<Row> rows = {
      // An error status at each request of an upload.
      Plain("limits 500", Flow::kUpload, StatusFault("GET /api/v1/user-configure", 500),
            "Error: Failure: Cannot get server limits: Server returned 500 Internal Server Error",
            "", {kConfigure}),
      Plain("limits 403", Flow::kUpload, StatusFault("GET /api/v1/user-configure", 403),
            "Error: Failure: Cannot get server limits: Server returned 403 Forbidden", "",
            {kConfigure}),
      Anonymous(Plain(
          "identify 500", Flow::kUpload, StatusFault("POST /api/v1/identify", 500),
          "Error: Failure: Cannot identify on the server: server returned 500 Internal Server Error",
          "", {kConfigure, kIdentify})),
      Anonymous(
          Plain("identify 401", Flow::kUpload, StatusFault("POST /api/v1/identify", 401),
                "Error: Failure: Cannot identify on the server: server returned 401 Unauthorized",
                "", {kConfigure, kIdentify})),
      // The quota only informs: the upload goes on.
      Plain("quota 500", Flow::kUpload, StatusFault("GET /api/v1/quota", 500), "",
            kUploadNoQuota + kUploadDone, upload_all),
      Plain("quota 404", Flow::kUpload, StatusFault("GET /api/v1/quota", 404), "",
            kUploadNoQuota + kUploadDone, upload_all),
      Plain("create 500", Flow::kUpload, StatusFault("POST /api/v1/upload/", 500),
            "Error: Failure: Cannot start the upload: unexpected status code: 500", kUploadHead,
            upload_to_create),
      Plain("create 403", Flow::kUpload, StatusFault("POST /api/v1/upload/", 403),
            "Error: Failure: Cannot start the upload: unexpected status code: 403", kUploadHead,
            upload_to_create),
      Plain("first append 500", Flow::kUpload, StatusFault("PATCH /api/v1/upload/up-1", 500),
            "Error: Failure: The upload failed: unexpected status code: 500", kUploadHead,
            upload_to_append),
      Plain("first append 403", Flow::kUpload, StatusFault("PATCH /api/v1/upload/up-1", 403),
            "Error: Failure: The upload failed: unexpected status code: 403", kUploadHead,
            upload_to_append),
      Plain("second append 500", Flow::kUpload, second_append(500),
            "Error: Failure: The upload failed: unexpected status code: 500", kUploadHead,
            two_appends),
      Plain("second append 404", Flow::kUpload, second_append(404),
            "Error: Failure: The upload failed: unexpected status code: 404", kUploadHead,
            two_appends),
      Plain("share code 500", Flow::kUpload, StatusFault("GET /api/v1/upload-result", 500),
            "Error: Failure: 500 Internal Server Error", kUploadHead, upload_all),
      Plain("share code 404", Flow::kUpload, StatusFault("GET /api/v1/upload-result", 404),
            "Error: Failure: 404 Not Found", kUploadHead, upload_all),
      // An error status at each request of a download.
      Plain("lookup 500", Flow::kDownload, StatusFault("GET /api/v1/download/info", 500),
            "Error: Failure: 500 Internal Server Error", kLookup, {kInfo}),
      Plain("lookup 404", Flow::kDownload, StatusFault("GET /api/v1/download/info", 404),
            "Error: Failure: 404 Not Found", kLookup, {kInfo}),
      Plain("password lookup 500", Flow::kDownload,
            Fault("GET /api/v1/download/info", {{"status", 500}, {"skip", 1}}),
            "Error: Failure: 500 Internal Server Error", kLookup + kAskPassword, {kInfo, kInfo}),
      Plain("password lookup 429", Flow::kDownload,
            Fault("GET /api/v1/download/info", {{"status", 429}, {"skip", 1}}),
            "Error: Failure: 429 Too Many Requests", kLookup + kAskPassword, {kInfo, kInfo}),
      Plain("archive 500", Flow::kDownload, StatusFault("GET /api/v1/download", 500),
            "Error: Failure: 500 Internal Server Error", kDownloadHead, download_all),
      Plain("archive 403", Flow::kDownload, StatusFault("GET /api/v1/download", 403),
            "Error: Failure: 403 Forbidden", kDownloadHead, download_all),
      // The connection cut part-way through a body.
      Plain("append cut after 64 KiB", Flow::kUpload,
            Fault("PATCH /api/v1/upload/up-1", {{"close_after_body", 65536}}),
            "Error: Failure: The upload failed: PATCH http://127.0.0.1:PORT/api/v1/upload/up-1: "
            "empty reply from server",
            kUploadHead, two_appends),
      Plain("archive cut after 20000 bytes", Flow::kDownload,
            {{"download", {{"truncate_at", 20000}}}},
            "Error: Failure: Cannot download the archive: end of response with 80602 bytes missing",
            kDownloadHead, download_all),
      // A server that takes the request and never answers: the program sets no limit on the
      // wait for an answer, so the test ends the wait.
      Disturbed(Plain("limits never answered", Flow::kUpload, Hold("GET /api/v1/user-configure"),
                      "", "", {kConfigure}),
                Way::kStall, SIGTERM, kStalled, {}),
      Disturbed(Plain("append never answered", Flow::kUpload, Hold("PATCH /api/v1/upload/up-1"), "",
                      kUploadHead, upload_to_append),
                Way::kStall, SIGTERM, kStalled, {"vesko-upload-N.enc", "vesko-upload-N.zip"}),
      Disturbed(Plain("archive stops part-way", Flow::kDownload,
                      {{"download", {{"hold_at", 8192}}}}, "", kDownloadHead, download_all),
                Way::kStall, SIGTERM, kStalled, {"vesko-download-N.zip"}),
  };
  // Signals at known requests, held there by the service.
  const std::pair<std::string, int> signals[] = {
      {"Ctrl-C", SIGINT}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}};
  for (const auto& [signal_name, signal] : signals) {
    auto add = [&, signal_name = signal_name, signal = signal](
                   const std::string& at, Flow flow, json switches, std::string out,
                   std::vector<std::string> requests, std::string ready,
                   std::vector<std::string> temp) {
      rows.push_back(Disturbed(Plain(signal_name + " at " + at, flow, std::move(switches), "",
                                     std::move(out), std::move(requests)),
                               Way::kSignal, signal, std::move(ready), std::move(temp)));
    };
    add("the limits", Flow::kUpload, Hold("GET /api/v1/user-configure"), "", {kConfigure}, kHeld,
        {});
    add("the creation", Flow::kUpload, Hold("POST /api/v1/upload/"), kUploadHead, upload_to_create,
        kHeld, {"vesko-upload-N.enc", "vesko-upload-N.zip"});
    add("the append", Flow::kUpload, Hold("PATCH /api/v1/upload/up-1"), kUploadHead,
        upload_to_append, kHeld, {"vesko-upload-N.enc", "vesko-upload-N.zip"});
    add("the share code", Flow::kUpload, Hold("GET /api/v1/upload-result"), kUploadHead, upload_all,
        kHeld, {"vesko-upload-N.enc", "vesko-upload-N.zip"});
    add("the lookup", Flow::kDownload, Hold("GET /api/v1/download/info"), kLookup, {kInfo}, kHeld,
        {});
    add("the archive request", Flow::kDownload, Hold("GET /api/v1/download"), kDownloadHead,
        download_all, kHeld, {});
    add("the middle of the archive", Flow::kDownload, {{"download", {{"hold_at", 8192}}}},
        kDownloadHead, download_all, kHeldMidDownload, {"vesko-download-N.zip"});
  }
  // Last, since without root these end the test: TMPDIR on a filesystem with 8 KiB free.
  rows.push_back(Disturbed(Plain("upload with a full TMPDIR", Flow::kUpload, json::object(),
                                 "Error: Failure: Cannot finalize archive: write "
                                 "TMPDIR/vesko-upload-N.zip: no space left on device",
                                 kUploadHead, {kConfigure, kQuota}),
                           Way::kFullTmp, 0, "", {}));
  // The listed sizes are refused before the archive is asked for; a lookup that lists less
  // than the archive holds gets as far as the write.
  rows.push_back(Disturbed(Plain("download with a full TMPDIR", Flow::kDownload, json::object(),
                                 "Error: Failure: Not enough free space in TMPDIR for the "
                                 "download: it needs 197.3 KB, 8.0 KB are free.",
                                 kDownloadHead, {kInfo, kInfo}),
                           Way::kFullTmp, 0, "", {}));
  Row understated = Disturbed(
      Plain("download with a full TMPDIR, listed smaller", Flow::kDownload, json::object(),
            "Error: Failure: Cannot download the archive: write "
            "TMPDIR/vesko-download-N.zip: no space left on device",
            kDownloadHead, download_all),
      Way::kFullTmp, 0, "", {});
  understated.listed_size = 2000;
  understated.out.replace(understated.out.find("98.6 KB"), 7, "2.0 KB");
  rows.push_back(std::move(understated));
  return rows;
}

class FaultE2eTest : public E2eTest {
 public:
  // For EXPECT_NONFATAL_FAILURE, which takes no member of the test itself.
  RunResult Run(const std::vector<std::string>& args) { return RunVesko(args); }

 protected:
  void TearDown() override {
    Unmount();
    E2eTest::TearDown();
  }

  // Stores an encrypted, password-protected share of src/ under kShare, listed at
  // listed_size bytes; returns its key.
  std::string SeedShare(int64_t listed_size) {
    const fs::path src = sandbox().root() / "src";
    WriteFile(src / "a.txt", "new text\n");
    WriteFile(src / "big.bin", RandomBytes(100000));
    WriteFile(src / "deeper" / "c.txt", "c\n");
    const std::string zip = archive::ToTemp(archive::Scan({src.string()}), "").value().Release();
    const fs::path stored = sandbox().root() / "shares" / "share.enc";
    fs::create_directories(stored.parent_path());
    const encryption::Key key = encryption::NewKey().value();
    {
      File in = File::Open(zip).value();
      File out = File::Create(stored.string()).value();
      EXPECT_TRUE(encryption::Encrypt(out, in, key));
      EXPECT_TRUE(out.Close());
    }
    fs::remove(zip);
    fs::remove_all(src);
    const json items = json::array(
        {{{"name", "src"}, {"isFolder", true}, {"fileCount", 3}, {"size", listed_size}}});
    json body = {{"code", kShare},    {"path", stored.string()},
                 {"encrypted", true}, {"checksum", checksum::HashFile(stored.string()).value()},
                 {"items", items},    {"password", kDownloadPassword}};
    RunResult post = RunProgram(
        "/usr/bin/curl", {"-sf", "-XPOST", service().url() + "/_test/shares", "-d", body.dump()},
        {}, {});
    EXPECT_EQ(post.status, 0) << post.err;
    return encryption::EncodeKey(key);
  }

  // Mounts a 64 KiB tmpfs on TMPDIR and fills all but 8 KiB of it. Empty when that worked,
  // else why not.
  std::string MountFullTmp() {
    if (geteuid() != 0) return "mounting a filesystem needs root";
    if (::mount("tmpfs", sandbox().tmp().c_str(), "tmpfs", 0, "size=64k,mode=0700") != 0) {
      return std::string("cannot mount a tmpfs: ") + std::strerror(errno);
    }
    mounted_ = true;
    WriteFile(sandbox().tmp() / "filler", std::string(56 * 1024, 'f'));
    return "";
  }
  void Unmount() {
    if (mounted_ && ::umount2(sandbox().tmp().c_str(), MNT_DETACH) == 0) mounted_ = false;
  }

 private:
  bool mounted_ = false;
};

TEST_F(FaultE2eTest, Matrix) {
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.name);
    // A fresh service per row keeps the ids (up-1, code-2) the same.
    TearDown();
    SetUp();
    sandbox().WriteTool("xsel", "#!/bin/sh\n[ \"$1\" = \"--input\" ] && cat > /dev/null\nexit 0\n");
    if (!row.anonymous) WriteCredentials("user-1", kToken);

    std::vector<std::string> args;
    std::string input;
    if (row.flow == Flow::kUpload) {
      WriteFile(sandbox().work() / "blob.bin", RandomBytes(200000));
      args = {"blob.bin", "-e", "-p", kUploadPassword};
      input = "y\n";
    } else {
      const std::string key = SeedShare(row.listed_size);
      // An older copy of a file in the archive, which nothing may overwrite.
      WriteFile(sandbox().work() / "src" / "a.txt", "old text\n");
      input = std::string(kShare) + "#" + key + "\n" + kDownloadPassword + "\ny\n";
    }
    if (row.way == Way::kFullTmp) {
      if (std::string why = MountFullTmp(); !why.empty()) GTEST_SKIP() << why;
    }
    if (!row.switches.empty()) SetSwitches(row.switches);

    const auto work_before = Snapshot(sandbox().work());
    const auto config_before = ReadFile(sandbox().config_path());
    const auto credentials_before = ReadFile(sandbox().credentials_path());

    RunResult run;
    std::vector<std::string> temp_at_signal;
    if (row.way == Way::kSignal || row.way == Way::kStall) {
      SignalledRun signalled = RunVeskoUntil(args, input, row.ready, row.signal);
      run = signalled.result;
      temp_at_signal = Shapes(signalled.temp_at_signal);
    } else {
      run = RunVesko(args, input);
    }

    EXPECT_EQ(run.status, row.signal == 0 ? 0 : 128 + row.signal) << testing::PrintToString(run);
    std::string want_out = row.out;
    if (const size_t at = want_out.find("#KEY "); at != std::string::npos) {
      const auto keys = PrintedKeys(run.out);
      want_out.replace(at + 1, 3, keys.empty() ? "<no key printed>" : keys[0]);
    }
    EXPECT_EQ(run.out, want_out);
    // The error, if any, is the last line of standard error and starts at its column 0.
    std::string want_error = row.error;
    for (size_t at; (at = want_error.find("PORT")) != std::string::npos;) {
      want_error.replace(at, 4, std::to_string(service().port()));
    }
    const size_t error_at = run.err.find("Error: ");
    if (want_error.empty()) {
      EXPECT_EQ(error_at, std::string::npos) << run.err;
    } else {
      ASSERT_NE(error_at, std::string::npos) << run.err;
      EXPECT_TRUE(error_at == 0 || run.err[error_at - 1] == '\n') << run.err;
      EXPECT_EQ(run.err.find("Error: ", error_at + 1), std::string::npos) << run.err;
      // Paths of temporary files read the same in every run as TMPDIR/vesko-upload-N.zip.
      std::string line = run.err.substr(error_at);
      for (size_t at; (at = line.find(sandbox().tmp().string())) != std::string::npos;) {
        line.replace(at, sandbox().tmp().string().size(), "TMPDIR");
      }
      line = std::regex_replace(line, std::regex("(vesko-[a-z]+-)[0-9]+"), "$1N");
      EXPECT_EQ(line, want_error + "\n");
    }
    EXPECT_EQ(RequestLines(), row.requests);
    EXPECT_EQ(temp_at_signal, row.temp_at_signal);

    EXPECT_THAT(VeskoFilesBelow(sandbox().root()), IsEmpty());
    EXPECT_EQ(Snapshot(sandbox().work()), work_before);
    EXPECT_EQ(ReadFile(sandbox().config_path()), config_before);
    EXPECT_EQ(ReadFile(sandbox().credentials_path()), credentials_before);
    Unmount();
  }
}

// The secret check is on for every run: a password that shows (here in the name of a file
// the error names) fails the test, naming the run.
TEST_F(FaultE2eTest, ASecretInTheOutputFailsTheTest) {
  static FaultE2eTest* self;
  self = this;
  EXPECT_NONFATAL_FAILURE(self->Run({"no-such-pass-3141", "-p", "pass-3141"}),
                          "a secret shows in the output (password on stderr) of vesko "
                          "{ \"no-such-pass-3141\", \"-p\", \"pass-3141\" }");
}

// The harness's secret check itself: what counts as a leak and what does not.
TEST(FaultSecretCheck, FindsSecretsOutsideTheShareCode) {
  const std::string key = std::string(40, 'K') + "xyz";
  RunSecrets secrets = SecretsOfRun({"a.txt", "-p", "pass-1", "--password=pass-2"},
                                    "code-9#" + key + "\nsecond line\n");
  EXPECT_EQ(secrets.passwords, (std::vector<std::string>{"pass-1", "pass-2"}));
  EXPECT_EQ(secrets.keys, (std::vector<std::string>{key}));
  secrets.tokens = {"tok-abc", "", "t"};
  EXPECT_EQ(PrintedKeys("x\nCode: code-1#" + key + " \033[33m[15m left]\n"),
            (std::vector<std::string>{key}));
  EXPECT_EQ(TokenOfCredentials(CredentialsFileText("user-1", "tok-abc")), "tok-abc");
  EXPECT_EQ(TokenOfCredentials("{\"token\": \"tok-ab"), "");

  struct Case {
    std::string out, err;
    std::vector<std::string> leaks;
  } cases[] = {
      {"\nCode: code-1#" + key + " \033[33m[15m left]\n", "", {}},
      {"nothing here, t\n", "Error: Failure: no\n", {}},
      {"Code: code-1#" + key + " again " + key + "\n", "", {"key on stdout"}},
      {"", "Error: bad key " + key + "\n", {"key on stderr"}},
      {"Code: pass-1#" + key + "\n", "", {"password on stdout"}},
      {"token tok-abc\n", "tok-abc", {"token on stdout", "token on stderr"}},
      {"", "pass-2", {"password on stderr"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out + "|" + c.err);
    EXPECT_EQ(SecretLeaks(secrets, c.out, c.err), c.leaks);
  }
}

}  // namespace
}  // namespace vesko::e2e
