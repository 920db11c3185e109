// Uploads with the real program against the test service: the summary and quota lines, the
// confirmation, the limit checks, what the service receives and stores (metadata, chunks,
// bytes that b3sum, unzip and our own Decrypt accept), failures on the wire, the selection
// copy, and that no temporary file survives any run, an interrupt included.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <random>

#include "base/file.h"
#include "encryption/encryption.h"
#include "test/e2e/harness.h"

namespace vesko::e2e {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;

// A fake xsel: records its arguments and the text it was given.
constexpr char kFakeXsel[] =
    "#!/bin/sh\n"
    "if [ \"$1\" = \"--input\" ]; then echo \"$@\" > \"$HOME/xsel-args\"; cat > \"$HOME/clip\"; fi\n";

// No newline at the end: the answer comes through stdin and is not echoed, so whatever the program
// prints next follows the space directly. That is why the expected outputs append straight to it.
const std::string kPrompt = "Upload these files? [y/N]: ";

// The argument must hold finished lines, each with its own newline, because nothing is added
// between or after them.
std::string Summary(const std::string& lines) { return "\nThis upload contains:\n" + lines; }
// The colour reset comes after the newline, so the next line of output begins with it. The tests
// compare byte for byte, which makes this order matter.
std::string FileLine(const std::string& name, const std::string& size) {
  return "  • \033[2m" + name + " (" + size + ")\n\033[0m";
}
// The word stays "files" for a count of 1 too: one file in docs reads "docs/ (1 files, 97.7 KB)".
std::string FolderLine(const std::string& name, int files, const std::string& size) {
  return "  • \033[34m" + name + "/ (" + std::to_string(files) + " files, " + size + ")\n\033[0m";
}
// The number of filled cells and the percentage are passed in rather than computed here, so each
// test spells out the rounding it expects. For example, 2 gives two full cells and eighteen light
// ones.
std::string QuotaLine(int filled, const std::string& used, const std::string& limit,
                      const std::string& percent) {
  std::string bar;
  for (int i = 0; i < 20; ++i) bar += i < filled ? "█" : "░";
  return "Quota: [" + bar + "] " + used + " / " + limit + " used (" + percent + ")\n";
}
// The line that belongs to the values set by PinQuota: 0 bytes used of 1024 MB.
const std::string kEmptyQuota = QuotaLine(0, "0 B", "1.0 GB", "0%");
// The leading newline ends the prompt's line, as the typed answer leaves no newline in the output.
// The default of 15m is what a run shows when neither a flag nor the configuration sets an
// expiration.
std::string CodeLines(const std::string& code, const std::string& left = "15m") {
  return "\nCode: " + code + " \033[33m[" + left + " left]\n\033[0m";
}
// Expected after the code when -e is given, since the printed code then carries the key behind the
// #.
const std::string kEncryptedNotice =
    "\033[2mEncrypted: share the whole code, the part after # is the decryption key.\033[0m\n";
// Expected between the encryption notice and the clipboard line when -p is given and the copy
// succeeds.
const std::string kPasswordNotice =
    "\033[92mPassword protected: the downloader must enter the password to download.\033[0m\n";
const std::string kCopied = "Code copied to clipboard.\n";

// Strips the end of the text only. The cast is needed because isspace is undefined for negative
// char values.
std::string Trim(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  return s;
}

// Decodes the standard alphabet and stops at the first other character, padding included. "aGk="
// gives the values 26, 6 and 36, which are 18 bits: two bytes, "hi", and 2 leftover bits that are
// dropped.
std::string DecodeBase64(const std::string& in) {
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : in) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    else break;
    // Old bits that were already written out may be shifted off the top. That is harmless, because
    // at most 12 pending bits matter at a time and the mask below picks out one byte.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  return out;
}

// Bytes that deflate cannot shrink, the same in every run.
std::string RandomBytes(size_t n, unsigned seed = 7) {
  // The standard fixes the sequence of mt19937 for a given seed, so the bytes do not depend on the
  // library. With one seed a shorter result is a prefix of a longer one, hence changing n changes
  // only the tail.
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

class UploadE2eTest : public E2eTest {
 protected:
  // The base class goes first, as the lines after it already use the sandbox and the service.
  void SetUp() override {
    E2eTest::SetUp();
    sandbox().WriteTool("xsel", kFakeXsel);
    PinQuota();
  }
  // The service counts what each user stored; tests that upload more than once see the
  // same quota line with this.
  void PinQuota() { SetSwitches({{"quota", {{"usedBytes", 0}, {"limitMb", 1024}}}}); }
  // Forgets the recorded requests and the switches of the last run.
  void Fresh() {
    // The reset drops the quota switch along with the others, so it has to be pinned again. Tests
    // that need further switches must set them after Fresh, not before.
    Reset();
    PinQuota();
  }
  void TearDown() override {
    // Checked before the base class tears down, while the directories used by the test are still
    // its own.
    EXPECT_THAT(LeftoverTempFiles(), IsEmpty());
    E2eTest::TearDown();
  }

  // The path is relative to the folder the runs start in. Callers pass nested names such as
  // docs/sub/b.txt without making the folders first.
  void Work(const std::string& rel, const std::string& content) {
    WriteFile(sandbox().work() / rel, content);
  }

  // The first recorded request with this method whose path starts with prefix.
  json Find(const std::string& method, const std::string& prefix) {
    for (const json& r : Requests()) {
      if (r["method"] == method && r["path"].get<std::string>().starts_with(prefix)) return r;
    }
    return json();
  }
  std::vector<json> Patches() {
    std::vector<json> out;
    for (const json& r : Requests()) {
      if (r["method"] == "PATCH") out.push_back(r);
    }
    return out;
  }
  // The decoded Upload-Metadata of the creation request.
  std::map<std::string, std::string> Metadata() {
    std::map<std::string, std::string> out;
    json create = Find("POST", "/api/v1/upload/");
    if (create.is_null()) return out;
    std::string header = create["headers"].value("upload-metadata", "");
    std::stringstream pairs(header);
    std::string pair;
    while (std::getline(pairs, pair, ',')) {
      const size_t space = pair.find(' ');
      out[pair.substr(0, space)] = space == std::string::npos
                                       ? ""
                                       : DecodeBase64(pair.substr(space + 1));
    }
    return out;
  }
  // Where the service keeps the bytes of the upload the requests name.
  fs::path Stored() {
    json patch = Find("PATCH", "/api/v1/upload/");
    std::string path = patch.is_null() ? "" : patch["path"].get<std::string>();
    return service().store_dir() / "uploads" / (path.substr(path.rfind('/') + 1) + ".bin");
  }
  std::string B3sum(const fs::path& file) {
    RunResult r = RunProgram("/usr/bin/b3sum", {"--no-names", file.string()},
                             sandbox().Environment(), {});
    return Trim(r.out);
  }
  RunResult Unzip(const std::vector<std::string>& args) {
    return RunProgram("/usr/bin/unzip", args, sandbox().Environment(), {});
  }
  // The code of the "\nCode: CODE " line, or "".
  static std::string CodeIn(const std::string& out) {
    const std::string mark = "\nCode: ";
    const size_t at = out.find(mark);
    if (at == std::string::npos) return "";
    const size_t start = at + mark.size();
    return out.substr(start, out.find(' ', start) - start);
  }

  // Finds how many bytes of RandomBytes() make an archive of exactly target bytes, by
  // uploading candidates and reading the Upload-Length the service received.
  size_t InputForArchiveSize(int64_t target) {
    // 130 is a first guess at what the archive adds to the data. Random bytes do not shrink, so
    // the difference corrects the guess almost byte for byte. For a target of 1048576 the first
    // try is 1048446; if that packs to 1048580, n drops by 4 to 1048442 and the next archive fits.
    int64_t n = target - 130;
    for (int attempt = 0; attempt < 10; ++attempt) {
      // Each attempt needs its own record, as Find returns the first creation request. This also
      // removes any size limit, so callers must set theirs after the search.
      Fresh();
      Work("blob.bin", RandomBytes(static_cast<size_t>(n)));
      RunResult run = RunVesko({"blob.bin"}, "y\n");
      json create = Find("POST", "/api/v1/upload/");
      if (create.is_null()) {
        // ASSERT macros cannot be used in a function that returns a value, so the failure is
        // recorded and 0 returned. Callers assert that the result is above 0.
        ADD_FAILURE() << testing::PrintToString(run);
        return 0;
      }
      const int64_t got = std::stoll(create["headers"]["upload-length"].get<std::string>());
      if (got == target) {
        // Hands the caller an empty record. The file blob.bin stays behind with the last size
        // tried.
        Fresh();
        return static_cast<size_t>(n);
      }
      n += target - got;
    }
    ADD_FAILURE() << "no input size gives an archive of " << target << " bytes";
    return 0;
  }
};

TEST_F(UploadE2eTest, PlainFileEndToEnd) {
  Work("report.txt", "hello");
  RunResult run = RunVesko({"report.txt"}, "y\n");
  const std::string code = CodeIn(run.out);
  EXPECT_THAT(code, MatchesRegex("code-[0-9]+"));
  EXPECT_EQ(run.out, Summary(FileLine("report.txt", "5 B")) + kEmptyQuota + kPrompt +
                         CodeLines(code) + kCopied);
  EXPECT_THAT(run.err, HasSubstr("Zipping..."));
  EXPECT_THAT(run.err, HasSubstr("Uploading..."));
  EXPECT_THAT(run.err, Not(HasSubstr("Error")));
  EXPECT_EQ(run.status, 0);

  EXPECT_THAT(RequestLines(),
              ElementsAre("GET /api/v1/user-configure", "POST /api/v1/identify",
                          "GET /api/v1/quota", "POST /api/v1/upload/", "PATCH /api/v1/upload/up-2",
                          "GET /api/v1/upload-result?id=up-2"));
  const std::string user = "anon-1";
  for (const json& r : Requests()) {
    if (r["path"] == "/api/v1/user-configure") continue;
    if (r["path"] == "/api/v1/identify") continue;
    EXPECT_EQ(r["headers"].value("x-vesko-user-id", ""), user) << r.dump();
  }
  json create = Find("POST", "/api/v1/upload/");
  EXPECT_EQ(create["headers"]["tus-resumable"], "1.0.0");
  EXPECT_EQ(create["headers"]["content-length"], "0");
  EXPECT_EQ(create["headers"]["upload-length"], std::to_string(fs::file_size(Stored())));
  json patch = Patches().at(0);
  EXPECT_EQ(patch["headers"]["content-type"], "application/offset+octet-stream");
  EXPECT_EQ(patch["headers"]["upload-offset"], "0");
  EXPECT_EQ(patch["headers"]["tus-resumable"], "1.0.0");

  auto meta = Metadata();
  EXPECT_THAT(
      meta["filename"],
      MatchesRegex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\.zip"));
  EXPECT_EQ(meta["checksum"], B3sum(Stored()));
  EXPECT_EQ(meta["encrypted"], "false");
  EXPECT_EQ(meta["expiration"], "15m");
  EXPECT_EQ(meta["maxDownloadCount"], "1");
  EXPECT_EQ(meta.count("password"), 0u);
  EXPECT_EQ(meta.count("message"), 0u);
  EXPECT_EQ(meta.size(), 5u);

  EXPECT_EQ(Unzip({"-t", Stored().string()}).status, 0);
  EXPECT_EQ(Unzip({"-Z1", Stored().string()}).out, "report.txt\n");
  EXPECT_EQ(ReadFile(sandbox().home() / "clip"), code);
  EXPECT_EQ(ReadFile(sandbox().home() / "xsel-args"), "--input --primary\n");

  // The identity is kept: a second upload asks for none.
  Fresh();
  run = RunVesko({"report.txt"}, "y\n");
  EXPECT_THAT(run.out, HasSubstr(kCopied));
  EXPECT_EQ(Find("POST", "/api/v1/identify"), json());
}

TEST_F(UploadE2eTest, EncryptedWithPasswordAndMessage) {
  // 100000 / 1024 is 97.66, shown as 97.7 KB in the summary.
  Work("docs/a.txt", std::string(100000, 'a'));
  Work("b.txt", "bee");
  RunResult run = RunVesko({"docs", "b.txt", "-e", "-p", "s3cret", "-m", "see you"}, "y\n");
  const std::string full = CodeIn(run.out);
  // 43 characters of 6 bits make 258 bits, enough for a 32-byte key without padding. This is an
  // ASSERT because the rest of the test cuts the key out of the code.
  ASSERT_THAT(full, MatchesRegex("code-[0-9]+#[A-Za-z0-9_-]{43}")) << testing::PrintToString(run);
  EXPECT_EQ(run.out, Summary(FolderLine("docs", 1, "97.7 KB") + FileLine("b.txt", "3 B")) +
                         kEmptyQuota + kPrompt + CodeLines(full) + kEncryptedNotice +
                         kPasswordNotice + kCopied);
  // The copied text includes the key, since the part before the # is not enough to decrypt.
  EXPECT_EQ(ReadFile(sandbox().home() / "clip"), full);

  auto meta = Metadata();
  EXPECT_EQ(meta["encrypted"], "true");
  EXPECT_EQ(meta["password"], "s3cret");
  EXPECT_EQ(meta["message"], "see you");
  // The checksum covers the encrypted bytes as sent, not the archive inside them.
  EXPECT_EQ(meta["checksum"], B3sum(Stored()));

  auto key = encryption::DecodeKey(full.substr(full.find('#') + 1));
  ASSERT_TRUE(key) << key.error().text();
  auto in = File::Open(Stored().string());
  ASSERT_TRUE(in);
  const fs::path zip = sandbox().root() / "decrypted.zip";
  auto out = File::Create(zip.string());
  ASSERT_TRUE(out);
  Status st = encryption::Decrypt(*out, *in, *key);
  ASSERT_TRUE(st) << st.error().text();
  // The file must be closed before unzip opens it by name, and an error while closing has to fail
  // the test here.
  ASSERT_TRUE(out->Close());
  EXPECT_EQ(Unzip({"-t", zip.string()}).status, 0);
  // Entries follow the order of the arguments, and the folder has no entry of its own.
  EXPECT_EQ(Unzip({"-Z1", zip.string()}).out, "docs/a.txt\nb.txt\n");
  // Ties the size formula to a real upload: the stored length must be exactly what EncryptedSize
  // gives for the decrypted archive.
  EXPECT_EQ(fs::file_size(Stored()), encryption::EncryptedSize(fs::file_size(zip)));
}

TEST_F(UploadE2eTest, OptionsReachTheServerUnchanged) {
  Work("a.txt", "a");
  struct Case {
    std::vector<std::string> args;
    int config_count;
    std::string expiration, count;
  } cases[] = {
      {{"a.txt"}, 2, "30m", "2"},                          // the configured defaults
      {{"a.txt", "-x", "45m", "-d", "3"}, 2, "45m", "3"},  // flags after the paths
      {{"--exp", "7d", "--mdc", "abc", "a.txt"}, 1, "7d", "abc"},
  };
  SetSwitches({{"limits", {{"max_expiration", "1h"}}}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    Fresh();
    SetSwitches({{"limits", {{"max_expiration", "1h"}}}});
    WriteConfig(service().url(), "30m", c.config_count);
    RunResult run = RunVesko(c.args, "y\n");
    EXPECT_EQ(run.out, Summary(FileLine("a.txt", "1 B")) + QuotaLine(0, "0 B", "1.0 GB", "0%") +
                           kPrompt + CodeLines(CodeIn(run.out), c.expiration) + kCopied);
    auto meta = Metadata();
    EXPECT_EQ(meta["expiration"], c.expiration);
    EXPECT_EQ(meta["maxDownloadCount"], c.count);
  }
}

TEST_F(UploadE2eTest, LimitChecks) {
  WriteCredentials("user-1");
  Work("a.txt", "a");
  const std::string limited =
      "Failure: The max download count is limited to 1 because multiple downloads are disabled "
      "on the server.";
  struct Case {
    json limits;
    std::vector<std::string> args;
    std::string error;  // empty: the checks pass and the question is asked
  } cases[] = {
      {{{"allow_multiple_downloads", false}}, {"a.txt", "--mdc", "3"}, limited},
      {{{"allow_multiple_downloads", false}}, {"a.txt", "--mdc", "1"}, ""},
      {{{"allow_multiple_downloads", false}}, {"a.txt", "--mdc", "0"}, ""},
      {{{"allow_multiple_downloads", false}}, {"a.txt", "--mdc", "-2"}, ""},
      {{{"allow_multiple_downloads", false}}, {"a.txt", "--mdc", "abc"}, ""},
      {{{"max_download_count", 5}}, {"a.txt", "--mdc", "5"}, ""},
      {{{"max_download_count", 5}},
       {"a.txt", "--mdc", "6"},
       "Failure: The max download count is too large. The server only allows up to 5 downloads."},
      {{{"max_expiration", "1h"}}, {"a.txt", "--exp", "60m"}, ""},
      {{{"max_expiration", "1h"}},
       {"a.txt", "--exp", "61m"},
       "Failure: The expiration is too large. The server only allows up to 1h."},
      {{{"max_expiration", "1h"}}, {"a.txt", "--exp", "7d"}, ""},
      {{{"max_expiration", "1h"}},
       {"missing.txt", "a.txt", "--exp", "61m"},
       "Failure: Cannot get that file: missing.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[2] + " " + c.limits.dump());
    Fresh();
    SetSwitches({{"limits", c.limits}});
    RunResult run = RunVesko(c.args, "n\n");
    if (!c.error.empty()) {
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err, "Error: " + c.error + "\n");
      if (c.args[0] == "missing.txt") {
        EXPECT_THAT(RequestLines(), IsEmpty());
      } else {
        EXPECT_THAT(RequestLines(), ElementsAre("GET /api/v1/user-configure"));
      }
    } else {
      EXPECT_EQ(run.out, Summary(FileLine("a.txt", "1 B")) + kEmptyQuota + kPrompt + "Aborted.\n");
      EXPECT_EQ(run.err, "");
      EXPECT_THAT(RequestLines(), ElementsAre("GET /api/v1/user-configure", "GET /api/v1/quota"));
    }
  }
}

TEST_F(UploadE2eTest, ConfirmationAnswers) {
  WriteCredentials("user-1");
  Work("a.txt", "a");
  struct Case {
    std::string input;
    bool proceeds;
  } cases[] = {{"Y\n", true},    {"yes\n", true}, {"  YES \t\n", true}, {"n\n", false},
               {"yep\n", false}, {"\n", false},   {"", false},          {"no\ny\n", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE("answer " + c.input);
    Fresh();
    RunResult run = RunVesko({"a.txt"}, c.input);
    const std::string head = Summary(FileLine("a.txt", "1 B")) +
                             QuotaLine(0, "0 B", "1.0 GB", "0%") + kPrompt;
    if (c.proceeds) {
      EXPECT_THAT(run.out, StartsWith(head + "\nCode: "));
      EXPECT_THAT(run.out, HasSubstr(kCopied));
      EXPECT_EQ(Patches().size(), 1u);
    } else {
      EXPECT_EQ(run.out, head + "Aborted.\n");
      EXPECT_EQ(run.err, "");
      EXPECT_EQ(Find("POST", "/api/v1/upload/"), json());
    }
    EXPECT_THAT(LeftoverTempFiles(), IsEmpty());
  }
}

TEST_F(UploadE2eTest, QuotaLines) {
  WriteCredentials("user-1");
  Work("a.txt", "a");
  const std::string unavailable = "\033[91mQuota cannot be fetched\033[0m\n";
  struct Case {
    json switches;
    std::string line;
  } cases[] = {
      {{{"quota", {{"usedBytes", 0}, {"limitMb", 1}}}}, QuotaLine(0, "0 B", "1.0 MB", "0%")},
      {{{"quota", {{"usedBytes", 1572864}, {"limitMb", 1}}}},
       QuotaLine(20, "1.5 MB", "1.0 MB", "100%")},
      {{{"quota", {{"usedBytes", 131072}, {"limitMb", 1}}}},
       QuotaLine(2, "128.0 KB", "1.0 MB", "12%")},
      {{{"quota", {{"usedBytes", 5}, {"limitMb", 0}}}}, "Quota: 5 B used (unlimited)\n"},
      {{{"quota", {{"usedBytes", 2048}, {"limitMb", -3}}}}, "Quota: 2.0 KB used (unlimited)\n"},
      {{{"quota", R"({"other":1} trailing)"}}, "Quota: 0 B used (unlimited)\n"},
      {{{"quota", "not json"}}, unavailable},
      {{{"quota", {{"usedBytes", "12"}}}}, unavailable},
      {{{"faults", {{"GET /api/v1/quota", {{"status", 500}}}}}}, unavailable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.switches.dump());
    Fresh();
    SetSwitches(c.switches);
    RunResult run = RunVesko({"a.txt"}, "n\n");
    EXPECT_EQ(run.out, Summary(FileLine("a.txt", "1 B")) + c.line + kPrompt + "Aborted.\n");
  }
}

// Folders count files at any depth but not subfolders: 1000 + 536 bytes in docs give 2 files and
// 1.5 KB. Names are cut to the last path component, so "docs/" loses its slash and "../one" shows
// as one, while "." stays as it is.
TEST_F(UploadE2eTest, SummaryLines) {
  WriteCredentials("user-1");
  Work("docs/a.txt", std::string(1000, 'a'));
  Work("docs/sub/b.txt", std::string(536, 'b'));
  Work("one/x.txt", "x");
  // Made directly, because Work can only create a folder by putting a file in it.
  fs::create_directories(sandbox().work() / "empty");
  Work("big.bin", std::string(3 * 1048576 / 2, 'z'));
  struct Case {
    std::vector<std::string> args;
    std::string cwd;
    std::string lines;
  } cases[] = {
      {{"docs/", "big.bin"}, "", FolderLine("docs", 2, "1.5 KB") + FileLine("big.bin", "1.5 MB")},
      {{"one", "empty"}, "", FolderLine("one", 1, "1 B") + FolderLine("empty", 0, "0 B")},
      {{"."}, "docs", FolderLine(".", 2, "1.5 KB")},
      {{"sub/b.txt", "../one"}, "docs", FileLine("b.txt", "536 B") + FolderLine("one", 1, "1 B")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    RunOptions options;
    options.stdin_text = "n\n";
    options.cwd = sandbox().work() / c.cwd;
    RunResult run = RunVesko(c.args, options);
    EXPECT_EQ(run.out, Summary(c.lines) + kEmptyQuota + kPrompt + "Aborted.\n");
  }
}

// With 0 bytes of input there is no zipping progress to show, yet an archive is still sent. The
// two checks on Uploading together mean that the word appears, but never followed by three dots.
TEST_F(UploadE2eTest, OnlyEmptyFilesShowNoZippingBar) {
  WriteCredentials("user-1");
  Work("e.txt", "");
  RunResult run = RunVesko({"e.txt"}, "y\n");
  EXPECT_THAT(run.out, HasSubstr(kCopied));
  EXPECT_THAT(run.err, Not(HasSubstr("Zipping")));
  EXPECT_THAT(run.err, Not(HasSubstr("Uploading...")));
  EXPECT_THAT(run.err, HasSubstr("Uploading"));
  EXPECT_EQ(Unzip({"-t", Stored().string()}).status, 0);
}

// The limit applies to the packed file, so the test needs one archive of exactly 1 MB and one a
// single byte larger.
TEST_F(UploadE2eTest, SizeLimitIsTheSizeOfTheFileSent) {
  WriteCredentials("user-1");
  // Both searches come before the limit is set, since they upload for real and reset the switches.
  const size_t at_limit = InputForArchiveSize(1048576);
  ASSERT_GT(at_limit, 0u);
  const size_t over_limit = InputForArchiveSize(1048577);
  ASSERT_GT(over_limit, 0u);

  SetSwitches({{"limits", {{"max_file_size_mb", 1}}}});
  // Written again because the second search left its larger content in blob.bin.
  Work("blob.bin", RandomBytes(at_limit));
  RunResult run = RunVesko({"blob.bin"}, "y\n");
  EXPECT_THAT(run.out, HasSubstr(kCopied)) << testing::PrintToString(run);
  EXPECT_EQ(fs::file_size(Stored()), 1048576u);

  Fresh();
  SetSwitches({{"limits", {{"max_file_size_mb", 1}}}});
  Work("blob.bin", RandomBytes(over_limit));
  run = RunVesko({"blob.bin"}, "y\n");
  EXPECT_THAT(run.out, Not(HasSubstr("Code:")));
  // Progress text comes before the message on stderr, so the comparison starts at the last
  // "Error:".
  EXPECT_EQ(run.err.substr(run.err.rfind("Error:")),
            "Error: Failure: The upload is too large. The server only accepts up to 1 MB.\n");
  // The size is known only after packing, so limits and quota were already fetched. The missing
  // POST shows that the upload is refused before it is created.
  EXPECT_THAT(RequestLines(), ElementsAre("GET /api/v1/user-configure", "GET /api/v1/quota"));
}

// An archive of exactly one chunk must not be followed by an empty append. One byte more gives a
// second append at offset 16777216 with a body of 1 byte.
TEST_F(UploadE2eTest, ChunksOf16MiB) {
  WriteCredentials("user-1");
  constexpr int64_t kChunk = 16 * 1024 * 1024;
  struct Case {
    int64_t archive_size;
    std::vector<std::pair<int64_t, int64_t>> patches;  // (offset, bytes)
  } cases[] = {
      {kChunk, {{0, kChunk}}},
      {kChunk + 1, {{0, kChunk}, {kChunk, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive_size);
    const size_t input = InputForArchiveSize(c.archive_size);
    ASSERT_GT(input, 0u);
    Work("blob.bin", RandomBytes(input));
    RunResult run = RunVesko({"blob.bin"}, "y\n");
    EXPECT_THAT(run.out, HasSubstr(kCopied));
    std::vector<std::pair<int64_t, int64_t>> got;
    // The search ended with Fresh, so these are the appends of this run alone.
    for (const json& p : Patches()) {
      got.emplace_back(std::stoll(p["headers"]["upload-offset"].get<std::string>()),
                       p["body_size"].get<int64_t>());
    }
    EXPECT_EQ(got, c.patches);
    EXPECT_EQ(Metadata()["checksum"], B3sum(Stored()));
  }
}

TEST_F(UploadE2eTest, ServerKeepsLessThanWasSent) {
  WriteCredentials("user-1");
  Work("blob.bin", RandomBytes(5000));
  SetSwitches({{"upload_short_offset", 1000}});
  RunResult run = RunVesko({"blob.bin"}, "y\n");
  EXPECT_THAT(run.out, HasSubstr(kCopied));
  std::vector<json> patches = Patches();
  ASSERT_EQ(patches.size(), 2u);
  const int64_t size = std::stoll(
      Find("POST", "/api/v1/upload/")["headers"]["upload-length"].get<std::string>());
  EXPECT_EQ(patches[0]["headers"]["upload-offset"], "0");
  EXPECT_EQ(patches[0]["body_size"], size);
  EXPECT_EQ(patches[1]["headers"]["upload-offset"], std::to_string(size - 1000));
  EXPECT_EQ(patches[1]["body_size"], 1000);
  EXPECT_EQ(Metadata()["checksum"], B3sum(Stored()));
  EXPECT_EQ(Unzip({"-t", Stored().string()}).status, 0);
}

TEST_F(UploadE2eTest, FailuresOnTheWire) {
  Work("a.txt", "a");
  struct Case {
    std::string name;
    bool credentials;
    json faults;
    std::string error;  // the whole "Error: " line, or its start when it ends in "..."
  } cases[] = {
      {"limits",
       true,
       {{"GET /api/v1/user-configure", {{"status", 500}}}},
       "Failure: Cannot get server limits: Server returned 500 Internal Server Error"},
      {"identify",
       false,
       {{"POST /api/v1/identify", {{"status", 500}}}},
       "Failure: Cannot identify on the server: server returned 500 Internal Server Error"},
      {"create 413",
       true,
       {{"POST /api/v1/upload/", {{"status", 413}}}},
       "Failure: Cannot start the upload: upload body is to large."},
      {"create 412",
       true,
       {{"POST /api/v1/upload/", {{"status", 412}}}},
       "Failure: Cannot start the upload: protocol version mismatch."},
      {"create dropped",
       true,
       {{"POST /api/v1/upload/", {{"close", true}}}},
       "Failure: Cannot start the upload: POST http://127.0.0.1:PORT/api/v1/upload/: ..."},
      {"append 500",
       true,
       {{"PATCH /api/v1/upload/up-1", {{"status", 500}}}},
       "Failure: The upload failed: unexpected status code: 500"},
      {"append 409",
       true,
       {{"PATCH /api/v1/upload/up-1", {{"status", 409}}}},
       "Failure: The upload failed: upload offset mismatch."},
      {"append bad offset",
       true,
       {{"PATCH /api/v1/upload/up-1", {{"status", 204}, {"headers", {{"Upload-Offset", "x"}}}}}},
       "Failure: The upload failed: invalid Upload-Offset header \"x\""},
      {"result 404",
       true,
       {{"GET /api/v1/upload-result", {{"status", 404}, {"body", {{"error", "upload vanished"}}}}}},
       "Failure: upload vanished"},
      {"result 502",
       true,
       {{"GET /api/v1/upload-result", {{"status", 502}, {"body", "  "}}}},
       "Failure: 502 Bad Gateway"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh service per case keeps the upload id at up-1.
    TearDown();
    SetUp();
    Work("a.txt", "a");
    if (c.credentials) WriteCredentials("user-1");
    SetSwitches({{"faults", c.faults}});
    RunResult run = RunVesko({"a.txt"}, "y\n");
    EXPECT_THAT(run.out, Not(HasSubstr("Code:")));
    std::string want = c.error;
    for (size_t at; (at = want.find("PORT")) != std::string::npos;) {
      want.replace(at, 4, std::to_string(service().port()));
    }
    const std::string line = run.err.substr(std::min(run.err.size(), run.err.rfind("Error: ")));
    if (want.ends_with("...")) {
      EXPECT_THAT(line, StartsWith("Error: " + want.substr(0, want.size() - 3))) << line;
    } else {
      EXPECT_EQ(line, "Error: " + want + "\n");
    }
    EXPECT_EQ(run.status, 0);
  }
}

// PATH names a folder without any tool, so the copy fails after the upload has succeeded. The code
// is still printed, and the expected stdout ends with the encryption notice.
TEST_F(UploadE2eTest, NoSelectionTool) {
  WriteCredentials("user-1");
  Work("a.txt", "a");
  RunResult run = RunVesko({"a.txt", "-e", "-p", "pw"}, "y\n",
                           {{"PATH", (sandbox().root() / "no-tools").string()}});
  const std::string code = CodeIn(run.out);
  EXPECT_THAT(code, MatchesRegex("code-[0-9]+#[A-Za-z0-9_-]{43}"));
  EXPECT_EQ(run.out, Summary(FileLine("a.txt", "1 B")) + kEmptyQuota + kPrompt + CodeLines(code) +
                         kEncryptedNotice);
  // Only the end is compared, since progress text comes before it.
  EXPECT_THAT(run.err, testing::EndsWith("Error: no clipboard utilities available\n"));
}

// Ctrl-C, SIGTERM and SIGHUP while the archive is being packed or sent: the program ends
// as the signal says and leaves no temporary file. Packing is caught reading a sparse file
// far too large to finish first (named pipes are refused); sending is caught with the
// append held by the service.
TEST_F(UploadE2eTest, SignalsRemoveTheTemporaryFiles) {
  const std::string during_zip = "ls \"$TMPDIR\" | grep -q '^vesko-upload-[0-9]*\\.zip$'";
  const std::string append_held = "curl -s \"$SERVICE/_test/held\" | grep -q '\"held\":1'";
  struct Case {
    std::string name;
    int signal;
    bool zipping;                    // else sending
    std::vector<std::string> files;  // the kinds of temporary file at the signal
  } cases[] = {
      {"Ctrl-C while zipping", SIGINT, true, {"zip"}},
      {"SIGTERM while zipping", SIGTERM, true, {"zip"}},
      {"SIGHUP while zipping", SIGHUP, true, {"zip"}},
      {"Ctrl-C while sending", SIGINT, false, {"enc", "zip"}},
      {"SIGTERM while sending", SIGTERM, false, {"enc", "zip"}},
      {"SIGHUP while sending", SIGHUP, false, {"enc", "zip"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh service per case keeps the upload id at up-1.
    TearDown();
    SetUp();
    WriteCredentials("user-1");
    std::string input = "blob.bin";
    if (c.zipping) {
      // 64 GiB of holes: no disk space, and minutes of packing for the signal to land in.
      input = "sparse.bin";
      const fs::path sparse = sandbox().work() / input;
      const int fd = ::open(sparse.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::ftruncate(fd, off_t{64} << 30), 0);
      ::close(fd);
    } else {
      Work(input, RandomBytes(200000));
      SetSwitches({{"faults", {{"PATCH /api/v1/upload/up-1", {{"hold", true}}}}}});
    }
    SignalledRun run = RunVeskoUntil({input, "-e"}, "y\n", c.zipping ? during_zip : append_held,
                                     c.signal);

    EXPECT_EQ(run.result.status, 128 + c.signal) << ::testing::PrintToString(run.result);
    EXPECT_THAT(run.result.out, testing::EndsWith(kPrompt));
    EXPECT_THAT(run.result.err, Not(HasSubstr("Error")));
    std::vector<std::string> kinds;
    for (const std::string& name : run.temp_at_signal) {
      EXPECT_THAT(name, MatchesRegex("vesko-upload-[0-9]+\\.(zip|enc)"));
      kinds.push_back(name.substr(name.rfind('.') + 1));
    }
    std::sort(kinds.begin(), kinds.end());
    EXPECT_EQ(kinds, c.files);
    EXPECT_THAT(LeftoverTempFiles(), IsEmpty());
    EXPECT_THAT(RequestLines(), Not(Contains("GET /api/v1/upload-result?id=up-1")));
  }
}

}  // namespace
}  // namespace vesko::e2e
