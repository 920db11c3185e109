// `vesko` without arguments: share code, lookup, password, listing, confirmation, and the
// multipart download verified, decrypted and extracted into the working directory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "archive/archive.h"
#include "archive/extract.h"
#include "archive/zip_writer.h"
#include "base/file.h"
#include "checksum/checksum.h"
#include "encryption/encryption.h"
#include "test/e2e/harness.h"
#include "test/support/hand_zip.h"

namespace vesko::e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

constexpr int64_t kBigSize = 40 * 1024 * 1024;

enum class Encrypt { kNo, kYes };

// A file of n bytes that deflates a little but not to nothing.
std::string Filler(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    s[i] = static_cast<char>((i % 7 == 0) ? (x >> 24) : ('a' + (x >> 16) % 8));
  }
  return s;
}

// rel path → "dir" or "size:checksum" for dir and everything below it, named from dir's
// parent ("src", "src/a.txt"), for comparing trees without holding them.
std::map<std::string, std::string> TreeOf(const fs::path& dir) {
  std::map<std::string, std::string> out;
  if (!fs::exists(dir)) return out;
  const fs::path base = dir.parent_path();
  out[fs::relative(dir, base).string()] = "dir";
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string rel = fs::relative(e.path(), base).string();
    if (e.is_directory()) {
      out[rel] = "dir";
    } else {
      out[rel] = std::to_string(e.file_size()) + ":" + checksum::HashFile(e.path()).value();
    }
  }
  return out;
}

// Everything in the working directory after a run.
std::map<std::string, std::string> WorkTree(const fs::path& work) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(work)) out.merge(TreeOf(e.path()));
  return out;
}

struct Share {
  std::string code;
  std::string key;       // key text; empty for a plain share
  std::string checksum;  // of the stored bytes
  fs::path stored;
};

class DownloadE2eTest : public E2eTest {
 protected:
  // src/ with nested folders, empty files and one file of big_size bytes.
  fs::path MakeTree(int64_t big_size) {
    const fs::path src = sandbox().root() / "src";
    WriteFile(src / "a.txt", "hello\n");
    WriteFile(src / "empty.txt", "");
    WriteFile(src / "nested" / "deeper" / "empty2", "");
    WriteFile(src / "nested" / "deeper" / "c.bin", Filler(100000, 3));
    WriteFile(src / "nested" / "big.bin", Filler(static_cast<size_t>(big_size), 7));
    fs::create_directories(src / "nested" / "hollow");  // no entry in the archive
    return src;
  }

  // Packs paths with the program's own archive code, encrypts when asked, and stores the
  // result on the service under code. extra: more keys of the seed (password, message,
  // items, checksum).
  Share Seed(const std::string& code, const std::vector<fs::path>& paths, Encrypt enc,
             json extra = json::object()) {
    Share share;
    share.code = code;
    std::vector<std::string> args;
    for (const auto& p : paths) args.push_back(p.string());
    const std::string zip = archive::ToTemp(archive::Scan(args), "").value().Release();
    const fs::path dir = sandbox().root() / "shares";
    fs::create_directories(dir);
    share.stored = dir / (code + (enc == Encrypt::kYes ? ".enc" : ".zip"));
    if (enc == Encrypt::kYes) {
      const encryption::Key key = encryption::NewKey().value();
      share.key = encryption::EncodeKey(key);
      File in = File::Open(zip).value();
      File out = File::Create(share.stored).value();
      EXPECT_TRUE(encryption::Encrypt(out, in, key));
      EXPECT_TRUE(out.Close());
      fs::remove(zip);
    } else {
      fs::rename(zip, share.stored);
    }
    share.checksum = checksum::HashFile(share.stored).value();
    json body = {{"code", code},
                 {"path", share.stored.string()},
                 {"encrypted", enc == Encrypt::kYes},
                 {"checksum", share.checksum}};
    if (extra.is_object()) body.update(extra);
    RunResult post = RunProgram(
        "/usr/bin/curl", {"-sf", "-XPOST", service().url() + "/_test/shares", "-d", body.dump()},
        {}, {});
    EXPECT_EQ(post.status, 0) << post.err;
    return share;
  }

  // A small share: src/ with a 1000-byte big.bin.
  Share SmallShare(const std::string& code, Encrypt enc, json extra = json::object()) {
    return Seed(code, {MakeTree(1000)}, enc, std::move(extra));
  }

  std::map<std::string, std::string> Extracted() { return WorkTree(sandbox().work()); }

  // What every download asks first.
  static std::string Head(const std::string& code) {
    return "Specify the code: Searching the code " + code + "...\n";
  }
};

// The archive as extracted: src/ with every file; the empty folder had no entry.
std::map<std::string, std::string> WithoutHollow(std::map<std::string, std::string> tree) {
  tree.erase("src/nested/hollow");
  return tree;
}

constexpr char kSmallListing[] =
    "\nThis code contains:\n  \u2022 \033[34msrc/ (5 files, 98.6 KB)\n\033[0m";
constexpr char kQuestion[] = "Download these files? [y/N]: ";
constexpr char kEncryptedNotice[] =
    "\033[2mThis content is end-to-end encrypted; it will be decrypted locally.\033[0m\n";

// Shares stored by the service's seeding, so the listing of an encrypted share is known.
TEST_F(DownloadE2eTest, SeededRoundTrips) {
  const fs::path src = MakeTree(1000);
  const auto want = WithoutHollow(TreeOf(src));
  ASSERT_EQ(want.count("src/nested/big.bin"), 1u);
  const json folder_item = json::array(
      {{{"name", "src"}, {"isFolder", true}, {"fileCount", 5}, {"size", 101006}}});
  const std::string listing = kSmallListing;

  struct Case {
    std::string name;
    Encrypt enc;
    std::string password;
    std::string message;
  } cases[] = {
      {"plain", Encrypt::kNo, "", ""},
      {"plain-password-message", Encrypt::kNo, "s3cret", "Here you go \u263a"},
      {"encrypted", Encrypt::kYes, "", ""},
      {"encrypted-password-message", Encrypt::kYes, "s3cret", "line one\nline two"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json extra = {{"items", folder_item}};
    if (!c.password.empty()) extra["password"] = c.password;
    if (!c.message.empty()) extra["message"] = c.message;
    const Share share = Seed(c.name, {src}, c.enc, extra);
    fs::remove_all(sandbox().work());
    fs::create_directories(sandbox().work());
    Reset();

    std::string typed = share.code + (share.key.empty() ? "" : "#" + share.key) + "\n";
    if (!c.password.empty()) typed += "  " + c.password + " \n";  // sent trimmed
    RunResult run = RunVesko({}, typed + "y\n");

    std::string out = Head(share.code);
    if (!c.password.empty()) out += "This code is password protected. Enter the password: ";
    if (c.enc == Encrypt::kYes) out += kEncryptedNotice;
    if (!c.message.empty()) out += "\n\033[33mMessage from the sender:\033[0m " + c.message + "\n";
    out += listing + kQuestion;
    EXPECT_EQ(run.out, out);
    EXPECT_THAT(run.err, StartsWith("\rDownloading"));
    EXPECT_THAT(run.err, EndsWith("\n"));
    EXPECT_THAT(run.err, Not(HasSubstr("Error")));
    EXPECT_EQ(Extracted(), want);

    std::vector<std::string> lines = {"GET /api/v1/download/info?code=" + share.code};
    if (!c.password.empty()) lines.push_back(lines.front());
    lines.push_back("GET /api/v1/download?code=" + share.code);
    EXPECT_EQ(RequestLines(), lines);
    const json reqs = Requests();
    // Indexing past the end would crash the test program.
    ASSERT_EQ(reqs.size(), lines.size());
    EXPECT_FALSE(reqs[0]["headers"].contains("x-vesko-password"));
    if (!c.password.empty()) {
      EXPECT_EQ(reqs[1]["headers"].value("x-vesko-password", ""), c.password);
      EXPECT_EQ(reqs[2]["headers"].value("x-vesko-password", ""), c.password);
    } else {
      EXPECT_FALSE(reqs[1]["headers"].contains("x-vesko-password"));
    }
    EXPECT_THAT(LeftoverTempFiles(), IsEmpty());
  }
}

// Runs that end before or during the download, each on a fresh small share.
TEST_F(DownloadE2eTest, FailuresLeaveNothingBehind) {
  struct Case {
    std::string name;
    Encrypt enc = Encrypt::kNo;
    json seed = json::object();
    // In the switches, the texts and the requests CODE, KEY and SUM (the checksum) are
    // replaced by the share's; SUMUP is SUM in upper case, SUMLAST SUM with its last digit
    // changed.
    json switches = json::object();
    // The typed input.
    std::string input;
    std::string out;  // CODE replaced
    std::string err;  // the whole standard error, or with bar: all that follows its line
    bool bar_drawn = false;
    std::vector<std::string> requests{};  // CODE replaced
    bool exact_err = true;                // else err is only the start of the error line
  };
  const std::string wrong_key = std::string(43, 'A');
  const json small_items = {
      {"items",
       json::array({{{"name", "src"}, {"isFolder", true}, {"fileCount", 5}, {"size", 101006}}})}};
  const std::string info = "GET /api/v1/download/info?code=CODE";
  const std::string get = "GET /api/v1/download?code=CODE";
  const Case cases[] = {
      {"no code", {}, {}, {}, "", "Specify the code: ", "Error: Failure: No code provided.\n"},
      {"blank code",
       {},
       {},
       {},
       " \t  \n",
       "Specify the code: ",
       "Error: Failure: No code provided.\n"},
      {"malformed key",
       {},
       {},
       {},
       "CODE#ab*cd\n",
       "Specify the code: ",
       "Error: Failure: Invalid decryption key in the code: invalid key encoding: illegal base64 "
       "data at input byte 2\n"},
      {"empty key",
       {},
       {},
       {},
       "CODE#\n",
       "Specify the code: ",
       "Error: Failure: Invalid decryption key in the code: invalid key length: got 0 bytes, "
       "want 32\n"},
      {"missing key",
       Encrypt::kYes,
       small_items,
       {},
       "CODE\ny\n",
       Head("CODE"),
       "Error: Failure: This Vesko is end-to-end encrypted. Use the full code including the "
       "part after #.\n",
       false,
       {info}},
      {"wrong password",
       {},
       {{"password", "right"}},
       {},
       "CODE\nwrong\ny\n",
       Head("CODE") + "This code is password protected. Enter the password: ",
       "Error: Failure: Wrong password for this code.\n",
       false,
       {info, info}},
      {"unknown code",
       {},
       {},
       {},
       "nope\ny\n",
       Head("nope"),
       "Error: Failure: Vesko not found or expired\n",
       false,
       {"GET /api/v1/download/info?code=nope"}},
      {"declined",
       {},
       {},
       {},
       "CODE\nyess\n",
       Head("CODE") + kSmallListing + kQuestion + "Aborted.\n",
       "",
       false,
       {info}},
      {"checksum mismatch",
       {},
       {},
       {{"download", {{"checksum", std::string(64, '0')}}}},
       "CODE\ny\n",
       Head("CODE") + kSmallListing + kQuestion,
       "Error: Failure: checksum mismatch, the downloaded file is corrupted (expected " +
           std::string(64, '0') + ", got SUM)\n",
       true,
       {info, get}},
      // Only the last of the 64 digits differs, so every digit must be compared.
      {"checksum wrong in the last digit",
       {},
       {},
       {{"download", {{"checksum", "SUMLAST"}}}},
       "CODE\ny\n",
       Head("CODE") + kSmallListing + kQuestion,
       "Error: Failure: checksum mismatch, the downloaded file is corrupted (expected SUMLAST, "
       "got SUM)\n",
       true,
       {info, get}},
      {"upper-case checksum",
       {},
       {},
       {{"download", {{"checksum_upper", true}}}},
       "CODE\ny\n",
       Head("CODE") + kSmallListing + kQuestion,
       "Error: Failure: checksum mismatch, the downloaded file is corrupted (expected SUMUP, "
       "got SUM)\n",
       true,
       {info, get}},
      {"wrong key",
       Encrypt::kYes,
       small_items,
       {},
       "CODE#" + wrong_key + "\ny\n",
       Head("CODE") + kEncryptedNotice + kSmallListing + kQuestion,
       "Error: Failure: Cannot decrypt the archive: decryption failed: wrong key or corrupted "
       "data\n",
       true,
       {info, get}},
      {"short total",
       {},
       {},
       {{"download", {{"total", "short"}}}},
       "CODE\ny\n",
       Head("CODE") + kSmallListing + kQuestion,
       "Error: Failure: Cannot download the archive: current number exceeds max\n",
       true,
       {info, get}},
      {"no boundary",
       {},
       {},
       {{"download", {{"content_type", "multipart/form-data"}}}},
       "CODE\ny\n",
       Head("CODE") + kSmallListing + kQuestion,
       "Error: Failure: missing multipart boundary in response\n",
       true,
       {info, get}},
      {"no content type",
       {},
       {},
       {{"download", {{"no_content_type", true}}}},
       "CODE\ny\n",
       Head("CODE") + kSmallListing + kQuestion,
       "Error: Failure: invalid Content-Type header: no media type\n",
       true,
       {info, get}},
      // Nothing to extract is no error: the bar ends its line and nothing follows.
      {"no file part",
       {},
       {},
       {{"download", {{"file_parts", 0}, {"extra_parts", 3}}}},
       "CODE\ny\n",
       Head("CODE") + kSmallListing + kQuestion,
       "",
       true,
       {info, get}},
      {"cut body",
       {},
       {},
       {{"download", {{"truncate_at", 5000}}}},
       "CODE\ny\n",
       Head("CODE") + kSmallListing + kQuestion,
       "Error: Failure: Cannot download the archive: ",
       true,
       {info, get},
       false},
      {"server error text",
       {},
       {},
       {{"faults",
         {{"GET /api/v1/download",
           {{"status", 403},
            {"body",
             {{"error",
               "gone \x1b]0;owned\x07 \xc2\x9b"
               "2J"}}}}}}}},
       "CODE\ny\n",
       Head("CODE") + kSmallListing + kQuestion,
       "Error: Failure: gone \\x1b]0;owned\\x07 \\u009b2J\n",
       false,
       {info, get}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string code = "c" + std::to_string(++n);
    const Share share = SmallShare(code, c.enc, c.seed);
    std::string last_wrong = share.checksum;
    last_wrong.back() = last_wrong.back() == '0' ? '1' : '0';
    auto fill = [&](std::string s) {
      for (auto [from, to] : {std::pair<std::string, std::string>{"CODE", code},
                              {"KEY", share.key},
                              {"SUMUP", ""},
                              {"SUMLAST", last_wrong},
                              {"SUM", share.checksum}}) {
        if (from == "SUMUP") {
          std::string up = share.checksum;
          for (auto& ch : up) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
          to = up;
        }
        for (size_t at; (at = s.find(from)) != std::string::npos;) s.replace(at, from.size(), to);
      }
      return s;
    };
    Reset();
    if (!c.switches.is_null()) SetSwitches(json::parse(fill(c.switches.dump())));
    fs::remove_all(sandbox().work());
    fs::create_directories(sandbox().work());
    RunResult run = RunVesko({}, fill(c.input));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, fill(c.out));
    if (!c.exact_err) {
      EXPECT_THAT(run.err, HasSubstr(fill(c.err)));
    } else if (c.bar_drawn) {
      // Each frame of the bar starts with a carriage return and the last one ends the line.
      EXPECT_THAT(run.err, StartsWith("\rDownloading"));
      const size_t bar_end = run.err.find('\n', run.err.rfind('\r'));
      ASSERT_NE(bar_end, std::string::npos) << run.err;
      EXPECT_EQ(run.err.substr(bar_end + 1), fill(c.err));
    } else {
      EXPECT_EQ(run.err, fill(c.err));
    }
    std::vector<std::string> want;
    for (const auto& r : c.requests) want.push_back(fill(r));
    EXPECT_EQ(RequestLines(), want);
    EXPECT_THAT(Extracted(), IsEmpty());
    EXPECT_THAT(LeftoverTempFiles(), IsEmpty());
  }
}

// Ctrl-C, SIGTERM and SIGHUP while the archive streams into its temporary file (which can
// be gigabytes): the program ends as the signal says and leaves no temporary file and
// nothing extracted. The service holds the answer part-way through the archive.
TEST_F(DownloadE2eTest, SignalsRemoveTheTemporaryFile) {
  const std::string mid_download =
      "curl -s \"$SERVICE/_test/held\" | grep -q '\"held\":1' && "
      "ls \"$TMPDIR\" | grep -q '^vesko-download-[0-9]*\\.zip$'";
  struct Case {
    std::string name;
    int signal;
    Encrypt enc;
  } cases[] = {
      {"Ctrl-C", SIGINT, Encrypt::kNo},
      {"SIGTERM", SIGTERM, Encrypt::kNo},
      {"SIGHUP", SIGHUP, Encrypt::kNo},
      {"Ctrl-C, encrypted", SIGINT, Encrypt::kYes},
  };
  // The items an encrypted share cannot have read from its archive.
  const json items = {
      {"items",
       json::array({{{"name", "src"}, {"isFolder", true}, {"fileCount", 5}, {"size", 101006}}})}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string code = "s" + std::to_string(++n);
    const Share share = SmallShare(code, c.enc, items);
    ASSERT_GT(fs::file_size(share.stored), 20000u);
    Reset();  // lets the last case's answer go
    SetSwitches({{"download", {{"hold_at", 8192}}}});
    const std::string input = c.enc == Encrypt::kYes ? code + "#" + share.key : code;
    SignalledRun run = RunVeskoUntil({}, input + "\ny\n", mid_download, c.signal);

    EXPECT_EQ(run.result.status, 128 + c.signal) << ::testing::PrintToString(run.result);
    EXPECT_EQ(run.result.out, Head(code) + (c.enc == Encrypt::kYes ? kEncryptedNotice : "") +
                                  kSmallListing + kQuestion);
    EXPECT_THAT(run.result.err, Not(HasSubstr("Error")));
    ASSERT_EQ(run.temp_at_signal.size(), 1u);
    EXPECT_THAT(run.temp_at_signal[0], ::testing::MatchesRegex("vesko-download-[0-9]+\\.zip"));
    EXPECT_THAT(LeftoverTempFiles(), IsEmpty());
    EXPECT_THAT(Extracted(), IsEmpty());
  }
}

// A tmux server of its own, with one session running a command on a real terminal; the
// server goes with the object.
class TmuxSession {
 public:
  TmuxSession(const Sandbox& sandbox, const std::string& command)
      : sandbox_(sandbox), socket_((sandbox.root() / "tmux.sock").string()) {
    started_ = Tmux({"new-session", "-d", "-s", "t", "-x", "120", "-y", "40", command}).status == 0;
  }
  ~TmuxSession() { Tmux({"kill-server"}); }
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  bool started() const { return started_; }
  // Types text, then Enter.
  void Type(const std::string& text) {
    Tmux({"send-keys", "-t", "t", "-l", text});
    Tmux({"send-keys", "-t", "t", "Enter"});
  }
  // The screen's lines, without their trailing spaces and without the blank lines below
  // the last text.
  std::string Screen() {
    std::string screen = Tmux({"capture-pane", "-p", "-t", "t"}).out;
    while (screen.ends_with("\n\n")) screen.pop_back();
    return screen;
  }
  // Makes the window this many columns wide; true once the program's terminal is.
  bool Resize(int columns) {
    Tmux({"resize-window", "-t", "t", "-x", std::to_string(columns)});
    for (int i = 0; i < 600; ++i) {
      if (Tmux({"display-message", "-p", "-t", "t", "#{pane_width}"}).out ==
          std::to_string(columns) + "\n")
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // Waits until the screen shows text (tried every 50 ms for up to 30 s). Gives up at once
  // when the session's script has shown the program's end ("[exit N]") without the text.
  bool WaitFor(const std::string& text) {
    for (int i = 0; i < 600; ++i) {
      const std::string screen = Screen();
      if (screen.find(text) != std::string::npos) return true;
      if (screen.find("[exit ") != std::string::npos) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

 private:
  RunResult Tmux(std::vector<std::string> args) {
    args.insert(args.begin(), {"-S", socket_, "-f", "/dev/null"});
    return RunProgram("/usr/bin/tmux", args, sandbox_.Environment(), RunOptions{});
  }

  const Sandbox& sandbox_;
  std::string socket_;
  bool started_ = false;
};

// The password prompt on a real terminal: what is typed is not shown, the program ends the
// prompt's line itself, the spaces around the password are dropped, and the terminal
// echoes again afterwards.
TEST_F(DownloadE2eTest, PasswordOnATerminal) {
  const Share share = SmallShare("tty", Encrypt::kNo, {{"password", "s3cret"}});
  Reset();
  WriteFile(sandbox().root() / "session.sh",
            "cd '" + sandbox().work().string() + "' || exit 1\n" + ShellCommand(VeskoBinary()) +
                "\n"
                "echo \"[exit $?]\"\n"
                "stty -a | tr ' ;' '\\n\\n' | grep -x -e echo -e -echo\n"
                "exec sleep 600\n");
  TmuxSession tmux(sandbox(), "/bin/sh '" + (sandbox().root() / "session.sh").string() + "'");
  ASSERT_TRUE(tmux.started());

  ASSERT_TRUE(tmux.WaitFor("Specify the code:")) << tmux.Screen();
  tmux.Type("tty");
  ASSERT_TRUE(tmux.WaitFor("Enter the password:")) << tmux.Screen();
  tmux.Type("  s3cret  ");
  ASSERT_TRUE(tmux.WaitFor("Download these files? [y/N]:")) << tmux.Screen();
  tmux.Type("y");
  ASSERT_TRUE(tmux.WaitFor("[exit 0]\necho\n")) << tmux.Screen();

  const std::string screen = tmux.Screen();
  EXPECT_THAT(screen, StartsWith("Specify the code: tty\n"
                                 "Searching the code tty...\n"
                                 "This code is password protected. Enter the password:\n"
                                 "\n"
                                 "This code contains:\n"
                                 "  \u2022 src/ (5 files, 98.6 KB)\n"
                                 "Download these files? [y/N]: y\n"
                                 "Downloading 100% "))
      << screen;
  EXPECT_THAT(screen, HasSubstr("\n[exit 0]\necho\n")) << screen;
  EXPECT_THAT(screen, Not(HasSubstr("s3cret")));

  const json requests = Requests();
  ASSERT_EQ(requests.size(), 3u) << requests.dump();
  EXPECT_FALSE(requests[0]["headers"].contains("x-vesko-password"));
  EXPECT_EQ(requests[1]["headers"].value("x-vesko-password", ""), "s3cret");
  EXPECT_EQ(requests[2]["path"], "/api/v1/download");
  EXPECT_EQ(requests[2]["headers"].value("x-vesko-password", ""), "s3cret");
  EXPECT_EQ(Extracted(), WithoutHollow(TreeOf(sandbox().root() / "src")));
  EXPECT_THAT(LeftoverTempFiles(), IsEmpty());
}

// A terminal made narrower while the bar is drawn: the terminal wraps the bar's old, wider
// line onto several rows, and the next drawing clears them all, so the finished bar is the
// only line of it on the screen. The service holds the answer part-way while the window
// shrinks from 120 to 50 columns.
TEST_F(DownloadE2eTest, BarRedrawnNarrowerLeavesNoOldLineBehind) {
  const Share share = SmallShare("narrow", Encrypt::kNo);
  ASSERT_GT(fs::file_size(share.stored), 20000u);
  Reset();
  SetSwitches({{"download", {{"hold_at", 8192}}}});
  WriteFile(sandbox().root() / "session.sh", "cd '" + sandbox().work().string() + "' || exit 1\n" +
                                                 ShellCommand(VeskoBinary()) +
                                                 "\necho \"[exit $?]\"\nexec sleep 600\n");
  TmuxSession tmux(sandbox(), "/bin/sh '" + (sandbox().root() / "session.sh").string() + "'");
  ASSERT_TRUE(tmux.started());
  ASSERT_TRUE(tmux.WaitFor("Specify the code:")) << tmux.Screen();
  tmux.Type("narrow");
  ASSERT_TRUE(tmux.WaitFor("Download these files? [y/N]:")) << tmux.Screen();
  tmux.Type("y");
  ASSERT_TRUE(tmux.WaitFor("Downloading")) << tmux.Screen();
  ASSERT_TRUE(tmux.Resize(50)) << tmux.Screen();
  Reset();  // lets the held answer go on
  ASSERT_TRUE(tmux.WaitFor("[exit 0]")) << tmux.Screen();

  const std::string screen = tmux.Screen();
  const std::string question = "Download these files? [y/N]: y\n";
  const size_t bar_at = screen.find(question);
  ASSERT_NE(bar_at, std::string::npos) << screen;
  const std::string rest = screen.substr(bar_at + question.size());
  EXPECT_THAT(rest, StartsWith("Downloading 100% ")) << screen;
  const size_t bar_end = rest.find('\n');
  ASSERT_NE(bar_end, std::string::npos) << screen;
  EXPECT_THAT(rest.substr(bar_end + 1), StartsWith("[exit 0]\n")) << screen;
  EXPECT_EQ(Extracted(), WithoutHollow(TreeOf(sandbox().root() / "src")));
  EXPECT_THAT(LeftoverTempFiles(), IsEmpty());
}

// Odd but valid answers still extract the archive.
TEST_F(DownloadE2eTest, ToleratedAnswers) {
  const fs::path src = MakeTree(1000);
  const auto want = WithoutHollow(TreeOf(src));
  struct Case {
    std::string name;
    json switches;
    bool completes;  // the bar ends its line (one it cannot fill is ended when it goes)
  } cases[] = {
      {"no checksum, no total", {{"download", {{"checksum", ""}, {"total", "absent"}}}}, true},
      {"zero total", {{"download", {{"total", "zero"}}}}, true},
      {"long total", {{"download", {{"total", "long"}}}}, true},
      {"skipped parts first", {{"download", {{"extra_parts", 3}}}}, true},
      {"two file parts", {{"download", {{"file_parts", 2}}}}, true},
      {"quoted boundary",
       {{"download",
         {{"boundary", "b=x"}, {"content_type", "Multipart/Form-Data; BOUNDARY=\"b=x\""}}}},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Share share = Seed("t-" + std::to_string(&c - cases), {src}, Encrypt::kNo);
    Reset();
    if (!c.switches.is_null()) SetSwitches(c.switches);
    fs::remove_all(sandbox().work());
    fs::create_directories(sandbox().work());
    RunResult run = RunVesko({}, "  " + share.code + "  \nYES\n");
    EXPECT_EQ(run.out, Head(share.code) + kSmallListing + kQuestion);
    EXPECT_THAT(run.err, StartsWith("\rDownloading"));
    EXPECT_THAT(run.err, Not(HasSubstr("Error")));
    EXPECT_EQ(run.err.ends_with("\n"), c.completes) << run.err;
    EXPECT_EQ(Extracted(), want);
    EXPECT_THAT(LeftoverTempFiles(), IsEmpty());
  }
}

// Existing files are overwritten. (A key on a share the server calls plain is refused:
// security_e2e_test.cpp.)
TEST_F(DownloadE2eTest, ExistingFilesAreOverwritten) {
  const Share share = SmallShare("plain", Encrypt::kNo);
  WriteFile(sandbox().work() / "src" / "a.txt", "old text that is longer\n");
  RunResult run = RunVesko({}, "plain\ny\n");
  EXPECT_EQ(run.out, Head("plain") + kSmallListing + kQuestion);
  EXPECT_THAT(run.err, Not(HasSubstr("Error")));
  EXPECT_EQ(ReadFile(sandbox().work() / "src" / "a.txt"), "hello\n");
  EXPECT_EQ(Extracted(), WithoutHollow(TreeOf(sandbox().root() / "src")));
  EXPECT_THAT(LeftoverTempFiles(), IsEmpty());
}

// Server texts cannot drive the terminal; an empty share still asks.
TEST_F(DownloadE2eTest, ListingIsSafeAndComplete) {
  const fs::path file = sandbox().root() / "one.txt";
  WriteFile(file, "x");
  const json items = json::array({
      {{"name",
        "evil\x1b[2J\xc2\x9b"
        "31m"},
       {"isFolder", true},
       {"fileCount", 2},
       {"size", 1536}},
      {{"name", "caf\u00e9 \u65e5\u672c.txt"}, {"size", 1048575}},
      {{"name", "tiny"}, {"size", 12}},
  });
  Seed("list", {file}, Encrypt::kNo, {{"items", items}, {"message", "hi\r\x1b[1Aup\tthere"}});
  Seed("empty", {file}, Encrypt::kNo, {{"items", json::array()}});
  Reset();

  RunResult run = RunVesko({}, "list\nno\n");
  EXPECT_EQ(run.out, Head("list") +
                         "\n\033[33mMessage from the sender:\033[0m hi\\x0d\\x1b[1Aup\tthere\n"
                         "\nThis code contains:\n"
                         "  \u2022 \033[34mevil\\x1b[2J\\u009b31m/ (2 files, 1.5 KB)\n\033[0m"
                         "  \u2022 \033[2mcaf\u00e9 \u65e5\u672c.txt (1024.0 KB)\n\033[0m"
                         "  \u2022 \033[2mtiny (12 B)\n\033[0m" +
                         kQuestion + "Aborted.\n");
  EXPECT_EQ(run.err, "");

  run = RunVesko({}, "empty\n");
  EXPECT_EQ(run.out, Head("empty") + "This code holds no files.\n" + kQuestion + "Aborted.\n");
  EXPECT_EQ(run.err, "");
  EXPECT_THAT(RequestLines(), ElementsAre("GET /api/v1/download/info?code=list",
                                          "GET /api/v1/download/info?code=empty"));
}

// What `vesko src ...` uploads, `vesko` downloads: plain and encrypted, with and without
// password and message, a 40 MiB file among nested folders and empty files.
TEST_F(DownloadE2eTest, UploadRoundTrips) {
  sandbox().WriteTool("xsel", "#!/bin/sh\n[ \"$1\" = \"--input\" ] && cat > /dev/null\nexit 0\n");
  const fs::path src = MakeTree(kBigSize);
  const auto want = WithoutHollow(TreeOf(src));
  struct Case {
    std::string name;
    std::vector<std::string> flags;
    std::string password;
    std::string message;
  } cases[] = {
      {"plain", {}, "", ""},
      {"plain-password-message",
       {"-p", "s3cret", "-m", "Here you go \u263a"},
       "s3cret",
       "Here you go \u263a"},
      {"encrypted", {"-e"}, "", ""},
      {"encrypted-password-message",
       {"-e", "-p", "pw 2", "-m", "two\nlines"},
       "pw 2",
       "two\nlines"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {src.string()};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    RunResult up = RunVesko(args, "y\n");
    // "\nCode: CODE[#KEY] \033[33m[15m left]"
    const size_t at = up.out.find("\nCode: ");
    ASSERT_NE(at, std::string::npos) << testing::PrintToString(up);
    const size_t start = at + 7;
    const std::string full = up.out.substr(start, up.out.find(' ', start) - start);
    const bool encrypted = full.find('#') != std::string::npos;
    EXPECT_EQ(encrypted, c.name.starts_with("encrypted"));
    const std::string code = full.substr(0, full.find('#'));

    const fs::path dest = sandbox().root() / ("dl-" + c.name);
    fs::create_directories(dest);
    Reset();
    RunOptions options;
    options.cwd = dest;
    options.stdin_text = full + "\n" + (c.password.empty() ? "" : c.password + "\n") + "y\n";
    RunResult run = RunVesko({}, options);

    std::string head = Head(code);
    if (!c.password.empty()) head += "This code is password protected. Enter the password: ";
    if (encrypted) head += kEncryptedNotice;
    if (!c.message.empty()) head += "\n\033[33mMessage from the sender:\033[0m " + c.message + "\n";
    EXPECT_THAT(run.out, StartsWith(head + "\nThis code contains:\n"));
    // The service cannot read an encrypted archive and lists it under its file name, so
    // the download says which names it wrote.
    EXPECT_THAT(
        run.out,
        EndsWith(encrypted
                     ? kQuestion + std::string("\033[33mExtracted (not as listed):\033[0m src\n")
                     : std::string(kQuestion)));
    if (!encrypted) {
      EXPECT_EQ(run.out,
                head + "\nThis code contains:\n  \u2022 \033[34msrc/ (5 files, 40.1 MB)\n\033[0m" +
                    kQuestion);
    }
    EXPECT_THAT(run.err, StartsWith("\rDownloading"));
    EXPECT_THAT(run.err, EndsWith("\n"));
    EXPECT_THAT(run.err, Not(HasSubstr("Error")));
    EXPECT_EQ(WorkTree(dest), want);

    std::vector<std::string> lines = {"GET /api/v1/download/info?code=" + code};
    if (!c.password.empty()) lines.push_back(lines.front());
    lines.push_back("GET /api/v1/download?code=" + code);
    EXPECT_EQ(RequestLines(), lines);
    const json reqs = Requests();
    EXPECT_FALSE(reqs[0]["headers"].contains("x-vesko-password"));
    EXPECT_EQ(reqs.back()["headers"].value("x-vesko-password", ""), c.password);
    EXPECT_THAT(LeftoverTempFiles(), IsEmpty());
  }
}

// Names with control characters, and a name that is not UTF-8, travel both ways byte for
// byte; the listing shows them escaped.
TEST_F(DownloadE2eTest, NamesWithControlCharactersRoundTrip) {
  sandbox().WriteTool("xsel", "#!/bin/sh\n[ \"$1\" = \"--input\" ] && cat > /dev/null\nexit 0\n");
  const fs::path src = sandbox().root() / "names";
  const std::string file = "a\001b.txt";
  const std::string folder = "esc\x1b[2J";
  const std::string inner = "caf\xc3\xa9\x02 \xff.bin";
  WriteFile(src / file, "x");
  WriteFile(src / folder / inner, "yz");
  RunOptions up_options;
  up_options.cwd = src;
  up_options.stdin_text = "y\n";
  RunResult up = RunVesko({file, folder}, up_options);
  const size_t at = up.out.find("\nCode: ");
  ASSERT_NE(at, std::string::npos) << testing::PrintToString(up);
  const std::string code = up.out.substr(at + 7, up.out.find(' ', at + 7) - at - 7);

  const fs::path dest = sandbox().root() / "dl";
  fs::create_directories(dest);
  Reset();
  RunOptions options;
  options.cwd = dest;
  options.stdin_text = code + "\ny\n";
  RunResult run = RunVesko({}, options);
  EXPECT_EQ(run.out, Head(code) +
                         "\nThis code contains:\n"
                         "  \u2022 \033[2ma\\x01b.txt (1 B)\n\033[0m"
                         "  \u2022 \033[34mesc\\x1b[2J/ (1 files, 2 B)\n\033[0m" +
                         kQuestion);
  EXPECT_THAT(run.err, StartsWith("\rDownloading"));
  EXPECT_THAT(run.err, Not(HasSubstr("Error")));
  auto files = [](const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
      out[fs::relative(e.path(), dir).native()] = e.is_directory() ? "dir" : *ReadFile(e.path());
    }
    return out;
  };
  EXPECT_EQ(files(dest), (std::map<std::string, std::string>{
                             {file, "x"}, {folder, "dir"}, {folder + "/" + inner, "yz"}}));
  EXPECT_EQ(RequestLines(), (std::vector<std::string>{"GET /api/v1/download/info?code=" + code,
                                                      "GET /api/v1/download?code=" + code}));
  EXPECT_THAT(LeftoverTempFiles(), IsEmpty());
}

// A share that cannot fit is refused from its listed sizes before the download is asked
// for, in the listing's units: a 5 MiB temporary folder of its own (a tmpfs, where this
// test may mount one), and a listing larger than any disk here.
TEST_F(DownloadE2eTest, DownloadsThatCannotFitAreRefusedBeforeTheFetch) {
  const json eight_mb = {
      {"items",
       json::array({{{"name", "src"}, {"isFolder", true}, {"fileCount", 5}, {"size", 8000000}}})}};
  const json one_eb = {
      {"items",
       json::array(
           {{{"name", "src"}, {"isFolder", true}, {"fileCount", 5}, {"size", int64_t{1} << 60}}})}};
  SmallShare("tight", Encrypt::kNo, eight_mb);
  SmallShare("huge", Encrypt::kNo, one_eb);

  const fs::path small_tmp = sandbox().root() / "small-tmp";
  fs::create_directories(small_tmp);
  if (::mount("tmpfs", small_tmp.c_str(), "tmpfs", 0, "size=5m") == 0) {
    struct Unmount {
      fs::path at;
      ~Unmount() { ::umount(at.c_str()); }
    } unmount{small_tmp};
    Reset();
    RunOptions options;
    options.stdin_text = "tight\ny\n";
    options.env = {{"TMPDIR", small_tmp.string()}};
    RunResult run = RunVesko({}, options);
    EXPECT_EQ(run.out,
              Head("tight") +
                  "\nThis code contains:\n  \u2022 \033[34msrc/ (5 files, 7.6 MB)\n\033[0m" +
                  kQuestion);
    EXPECT_EQ(run.err, "Error: Failure: Not enough free space in " + small_tmp.string() +
                           " for the download: it needs 7.6 MB, 5.0 MB are free.\n");
    EXPECT_EQ(RequestLines(), std::vector<std::string>{"GET /api/v1/download/info?code=tight"});
    EXPECT_TRUE(fs::is_empty(small_tmp));
  } else {
    std::printf("no tmpfs could be mounted (%s): the 5 MiB case is left out\n",
                std::strerror(errno));
  }

  // The sandbox's temporary folder and working directory share one file system here.
  Reset();
  RunResult run = RunVesko({}, "huge\ny\n");
  EXPECT_EQ(run.out, Head("huge") +
                         "\nThis code contains:\n  \u2022 \033[34msrc/ (5 files, 1.0 EB)\n\033[0m" +
                         kQuestion);
  const std::string work = fs::canonical(sandbox().work()).string();
  EXPECT_THAT(run.err, testing::MatchesRegex(
                           "Error: Failure: Not enough free space in .*/work for the download "
                           "and the files \\(.*/tmp is on the same file system\\): they need "
                           "2\\.0 EB, [0-9.]+ [KMGTPE]?B are free\\.\n"));
  EXPECT_THAT(run.err, HasSubstr(" in " + work + " for"));
  EXPECT_EQ(RequestLines(), std::vector<std::string>{"GET /api/v1/download/info?code=huge"});
  EXPECT_THAT(Extracted(), IsEmpty());
  EXPECT_THAT(LeftoverTempFiles(), IsEmpty());
}

// A symbolic link already in the working directory that would lead an entry outside stops
// the download, and the message says it is the link's doing, not the archive's.
TEST_F(DownloadE2eTest, ALinkInTheDestinationIsNamed) {
  SmallShare("linked", Encrypt::kNo);
  const fs::path outside = sandbox().root() / "outside";
  fs::create_directories(outside);
  fs::create_directory_symlink(outside, sandbox().work() / "src");
  Reset();
  RunResult run = RunVesko({}, "linked\ny\n");
  EXPECT_EQ(run.out, Head("linked") + kSmallListing + kQuestion);
  const size_t bar_end = run.err.find('\n', run.err.rfind('\r'));
  ASSERT_NE(bar_end, std::string::npos) << run.err;
  EXPECT_EQ(run.err.substr(bar_end + 1),
            "Error: a symbolic link in the destination is in the way: " +
                fs::canonical(sandbox().work()).string() + "/src (entry \"src/a.txt\")\n");
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_THAT(LeftoverTempFiles(), IsEmpty());
}

// Archives in shapes the program's own writer never makes, served as they are, and what the
// download makes of them: the same as extracting the received archive in one go afterwards.
TEST_F(DownloadE2eTest, ArchivesOfEveryShapeExtractAsInOneGo) {
  using archive::testkit::HandEntry;
  using archive::testkit::HandZip;
  using D = HandEntry::Descriptor;
  const std::string big = Filler(3 * 1024 * 1024, 11);
  auto ours = [](const std::vector<std::pair<std::string, std::string>>& entries) {
    StringWriter out;
    archive::ZipWriter zw(out);
    for (const auto& [name, data] : entries) EXPECT_TRUE((*zw.CreateEntry(name))->Write(AsBytes(data)));
    EXPECT_TRUE(zw.Close());
    return out.str();
  };
  struct Case {
    std::string name;
    std::string zip;
    Encrypt enc = Encrypt::kNo;
    std::string err{};  // after the bar's line; empty: none
  } cases[] = {
      // The stream is given up on at the stored entry; the rest still arrives.
      {"a stored entry with a descriptor mid-way",
       HandZip({{"src/a.bin", big}, {"src/s.txt", "stored", 0, D::kSig32}, {"src/z.txt", "last"}})},
      {"descriptors without signatures, 64-bit",
       HandZip({{"src/a.bin", big, 8, D::kBare64}, {"src/b.txt", "two", 8, D::kBare32}})},
      // The directory names entry 0's bytes twice: b.txt holds a.txt's bytes, as libzip reads it.
      {"a directory that disagrees with the local headers",
       HandZip({{"src/a.txt", "one"}, {"src/b.txt", "two", 8, D::kSig32, 0, "", 0}})},
      {"an unsafe name", ours({{"src/a.txt", "first"}, {"../evil", "no"}, {"src/b.txt", "never"}}),
       Encrypt::kNo, "Error: unsafe path in archive: \"../evil\"\n"},
      {"encrypted", ours({{"src/a.bin", big}, {"src/b.txt", "two"}}), Encrypt::kYes},
      {"encrypted, given up on", HandZip({{"src/a.bin", big}, {"src/s", "x", 0, D::kSig32}}),
       Encrypt::kYes},
  };
  const json items = {
      {"items",
       json::array({{{"name", "src"}, {"isFolder", true}, {"fileCount", 5}, {"size", 101006}}})}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string code = "shape" + std::to_string(++n);
    // What extracting the archive in one go gives.
    const fs::path zip = sandbox().root() / (code + ".zip");
    const fs::path once = sandbox().root() / (code + "-once");
    WriteFile(zip, c.zip);
    fs::create_directories(once);
    auto extracted = archive::Extract(zip.string(), once.string());
    EXPECT_EQ(extracted ? "" : "Error: " + extracted.error().text() + "\n", c.err);

    const fs::path stored = sandbox().root() / "shares" / (code + ".stored");
    fs::create_directories(stored.parent_path());
    std::string key_text;
    if (c.enc == Encrypt::kYes) {
      const encryption::Key key = encryption::NewKey().value();
      key_text = encryption::EncodeKey(key);
      File in = File::Open(zip).value();
      File out = File::Create(stored).value();
      ASSERT_TRUE(encryption::Encrypt(out, in, key));
      ASSERT_TRUE(out.Close());
    } else {
      fs::copy_file(zip, stored);
    }
    json body = {{"code", code},
                 {"path", stored.string()},
                 {"encrypted", c.enc == Encrypt::kYes},
                 {"checksum", checksum::HashFile(stored).value()}};
    body.update(items);
    ASSERT_EQ(RunProgram("/usr/bin/curl",
                         {"-sf", "-XPOST", service().url() + "/_test/shares", "-d", body.dump()},
                         {}, {})
                  .status,
              0);

    fs::remove_all(sandbox().work());
    fs::create_directories(sandbox().work());
    Reset();
    const std::string typed = c.enc == Encrypt::kYes ? code + "#" + key_text : code;
    RunResult run = RunVesko({}, typed + "\ny\n");
    EXPECT_EQ(run.out, Head(code) + (c.enc == Encrypt::kYes ? kEncryptedNotice : "") +
                           kSmallListing + kQuestion);
    const size_t bar_end = run.err.find('\n', run.err.rfind('\r'));
    ASSERT_NE(bar_end, std::string::npos) << run.err;
    EXPECT_EQ(run.err.substr(bar_end + 1), c.err);
    EXPECT_EQ(Extracted(), WorkTree(once));
    EXPECT_FALSE(fs::exists(sandbox().root() / "evil"));
    EXPECT_THAT(LeftoverTempFiles(), IsEmpty());
  }
}

// A checksum that does not match, or a last chunk that does not open, once entries have been
// staged: nothing reaches the working directory, no staging folder stays, no temporary file.
TEST_F(DownloadE2eTest, NothingStagedSurvivesAFailedCheck) {
  const fs::path src = MakeTree(4 * 1024 * 1024);
  struct Case {
    std::string name;
    Encrypt enc;
    bool damage_last_chunk;
    std::string err;
  } cases[] = {
      {"checksum mismatch", Encrypt::kNo, false,
       "Error: Failure: checksum mismatch, the downloaded file is corrupted (expected " +
           std::string(64, '0') + ", got SUM)\n"},
      {"encrypted, checksum mismatch", Encrypt::kYes, false,
       "Error: Failure: checksum mismatch, the downloaded file is corrupted (expected " +
           std::string(64, '0') + ", got SUM)\n"},
      {"encrypted, damaged last chunk", Encrypt::kYes, true,
       "Error: Failure: Cannot decrypt the archive: decryption failed: wrong key or corrupted "
       "data\n"},
  };
  const json items = {
      {"items",
       json::array({{{"name", "src"}, {"isFolder", true}, {"fileCount", 5}, {"size", 101006}}})}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string code = "bad" + std::to_string(++n);
    Share share = Seed(code, {src}, c.enc, items);
    if (c.damage_last_chunk) {
      // One bit of the final chunk flipped; the checksum announced is that of these bytes.
      std::string bytes = ReadFile(share.stored).value();
      bytes[bytes.size() - 5] = static_cast<char>(bytes[bytes.size() - 5] ^ 1);
      WriteFile(share.stored, bytes);
      share.checksum = checksum::HashFile(share.stored).value();
    }
    Reset();
    SetSwitches({{"download", {{"checksum", c.damage_last_chunk ? share.checksum
                                                                : std::string(64, '0')}}}});
    fs::remove_all(sandbox().work());
    fs::create_directories(sandbox().work());
    const std::string typed = c.enc == Encrypt::kYes ? code + "#" + share.key : code;
    RunResult run = RunVesko({}, typed + "\ny\n");
    std::string want = c.err;
    if (const size_t at = want.find("SUM"); at != std::string::npos) {
      want.replace(at, 3, share.checksum);
    }
    const size_t bar_end = run.err.find('\n', run.err.rfind('\r'));
    ASSERT_NE(bar_end, std::string::npos) << run.err;
    EXPECT_EQ(run.err.substr(bar_end + 1), want);
    EXPECT_TRUE(fs::is_empty(sandbox().work()));
    EXPECT_THAT(LeftoverTempFiles(), IsEmpty());
  }
}

// Ctrl-C once the staging folder holds entries: it goes with the temporary file.
TEST_F(DownloadE2eTest, AnInterruptRemovesTheStaging) {
  const fs::path src = sandbox().root() / "src";
  for (int i = 0; i < 40; ++i) WriteFile(src / ("f" + std::to_string(i)), Filler(200000, static_cast<uint32_t>(i)));
  const Share share = Seed("halt", {src}, Encrypt::kNo);
  ASSERT_GT(fs::file_size(share.stored), 3u * 1024 * 1024);
  Reset();
  SetSwitches({{"download", {{"hold_at", 2 * 1024 * 1024}}}});
  const std::string staged =
      "curl -s \"$SERVICE/_test/held\" | grep -q '\"held\":1' && "
      "ls -A .vesko-stage-*/ 2>/dev/null | grep -q '^3$'";
  SignalledRun run = RunVeskoUntil({}, "halt\ny\n", staged, SIGINT);
  EXPECT_EQ(run.result.status, 128 + SIGINT) << ::testing::PrintToString(run.result);
  EXPECT_THAT(run.result.err, Not(HasSubstr("Error")));
  EXPECT_TRUE(fs::is_empty(sandbox().work()));
  EXPECT_THAT(LeftoverTempFiles(), IsEmpty());
}

// A file system mounted inside the working directory: the staged files cannot be renamed
// onto it, and the download still ends with every file in place.
TEST_F(DownloadE2eTest, AMountInsideTheDestinationStillGetsItsFiles) {
  const fs::path src = MakeTree(2 * 1024 * 1024);
  const auto want = WithoutHollow(TreeOf(src));
  Seed("mounted", {src}, Encrypt::kNo);
  const fs::path mount = sandbox().work() / "src" / "nested";
  fs::create_directories(mount);
  if (::mount("tmpfs", mount.c_str(), "tmpfs", 0, "size=20m") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  }
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount(at.c_str()); }
  } unmount{mount};
  Reset();
  RunResult run = RunVesko({}, "mounted\ny\n");
  const size_t bar_end = run.err.find('\n', run.err.rfind('\r'));
  ASSERT_NE(bar_end, std::string::npos) << run.err;
  EXPECT_EQ(run.err.substr(bar_end + 1), "");
  EXPECT_EQ(Extracted(), want);
  EXPECT_THAT(LeftoverTempFiles(), IsEmpty());
}

}  // namespace
}  // namespace vesko::e2e
