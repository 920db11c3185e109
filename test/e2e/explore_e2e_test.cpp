// The explorer of the real program in a real terminal: tmux runs `vesko explore` against the
// test service at a fixed size; keys go in with send-keys and the screen comes back with
// capture-pane. After the program ends, a shell in the same pane records the terminal's
// mode, so the tests see whether raw mode and the alternate screen were given back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "test/e2e/harness.h"
#include "test/support/tus_metadata.h"

namespace vesko::e2e {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

constexpr char kToken[] = "tok-Explore-9";
constexpr char kTmux[] = "/usr/bin/tmux";

const json kGroups = json::array({{{"id", "g1"}, {"name", "Team"}, {"role", "owner"}},
                                  {{"id", "g2"}, {"name", "Club"}, {"role", "member"}}});
const json kFolders = json::array(
    {{{"id", "f1"}, {"group", "g1"}, {"name", "Reports"}},
     {{"id", "f2"}, {"group", "g1"}, {"name", "Empty"}},
     {{"id", "f3"}, {"group", "g1"}, {"name", "2026"}, {"parent_id", "f1"}}});

const std::string kGroupsHelp = "↑/↓ move · → open group · q quit";
const std::string kManagerHelp =
    "↑/↓ move · → open · ← close · d download · u upload · n new folder · x delete · esc groups · q quit";

using vesko::testkit::UploadMetadata;

class ExploreE2eTest : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    if (HasFatalFailure()) return;
    SetSwitches({{"device_code", {{"interval", 0}}},
                 {"device_token", {{"token", kToken}, {"user_id", "user-7"}}},
                 {"whoami_user", {{"groups", kGroups}}},
                 {"explore_folders", kFolders}});
    RunResult login = RunVesko({"login"});
    ASSERT_EQ(login.status, 0) << login.err;
    ASSERT_THAT(ReadFile(sandbox().credentials_path()).value_or(""), HasSubstr(kToken));
    Reset();  // the login's requests and switches go
    SetSwitches({{"whoami_user", {{"groups", kGroups}}}, {"explore_folders", kFolders}});
    socket_ = (sandbox().root() / "tmux.sock").string();
  }

  void TearDown() override {
    if (started_) Tmux({"kill-server"});
    E2eTest::TearDown();
  }

  RunResult Tmux(std::vector<std::string> args) {
    args.insert(args.begin(), {"-S", socket_});
    RunOptions options;
    options.timeout = 10s;
    return RunProgram(kTmux, args, sandbox().Environment({{"TERM", "xterm-256color"}}), options);
  }

  // Runs vesko explore in a tmux pane of width x height; the shell around it writes the
  // terminal's mode before and after into the sandbox and then waits. The mode after is
  // renamed into place, so a reader never sees the file before stty has written it.
  // redirect follows the command on its line (" > out.txt", say).
  void Start(int width = 100, int height = 24, const std::string& redirect = "") {
    const fs::path root = sandbox().root();
    const std::string script = "#!/bin/sh\ncd '" + sandbox().work().string() + "'\nstty -g > '" +
                               (root / "stty-before").string() + "'\n" +
                               ShellCommand(VeskoBinary()) + " explore" + redirect +
                               "\necho \"exit $?\"\nstty -g > '" +
                               (root / "stty-after.part").string() + "'\nmv '" +
                               (root / "stty-after.part").string() + "' '" +
                               (root / "stty-after").string() + "'\nexec sleep 300\n";
    WriteFile(root / "run.sh", script, fs::perms::owner_all);
    RunResult r = Tmux({"new-session", "-d", "-x", std::to_string(width), "-y",
                        std::to_string(height), "-s", "t", (root / "run.sh").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    started_ = true;
  }

  // The pane's text, trailing blanks and empty lines removed.
  std::string Screen(bool escapes = false) {
    std::vector<std::string> args = {"capture-pane", "-p", "-t", "t"};
    if (escapes) args.push_back("-e");
    std::string text = Tmux(args).out;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
  }

  // Waits until the screen shows text; returns the screen.
  std::string WaitFor(const std::string& text, bool escapes = false,
                      std::chrono::seconds timeout = 15s) {
    std::string screen;
    for (auto until = std::chrono::steady_clock::now() + timeout;
         std::chrono::steady_clock::now() < until;) {
      screen = Screen(escapes);
      if (screen.find(text) != std::string::npos) return screen;
      std::this_thread::sleep_for(50ms);
    }
    ADD_FAILURE() << "the screen never showed \"" << text << "\"; it shows:\n" << screen;
    return screen;
  }

  void Keys(const std::vector<std::string>& keys) {
    std::vector<std::string> args = {"send-keys", "-t", "t"};
    args.insert(args.end(), keys.begin(), keys.end());
    ASSERT_EQ(Tmux(args).status, 0);
  }
  void Type(const std::string& text) {
    ASSERT_EQ(Tmux({"send-keys", "-t", "t", "-l", text}).status, 0);
  }

  // After the program ended: the shell's line, the same terminal mode as before, the main
  // screen and a visible cursor.
  void ExpectRestored(const std::string& exit_line) {
    WaitFor(exit_line);
    const fs::path root = sandbox().root();
    for (auto until = std::chrono::steady_clock::now() + 5s;
         !fs::exists(root / "stty-after") && std::chrono::steady_clock::now() < until;) {
      std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(ReadFile(root / "stty-after"), ReadFile(root / "stty-before"));
    EXPECT_EQ(Tmux({"display-message", "-p", "-t", "t", "#{alternate_on} #{cursor_flag}"}).out,
              "0 1\n");
  }

  // The process id of the child of the pane's shell: the program it started.
  pid_t ChildOfPane() {
    std::string shell = Tmux({"display-message", "-p", "-t", "t", "#{pane_pid}"}).out;
    shell = shell.substr(0, shell.find('\n'));
    const std::string children =
        ReadFile(fs::path("/proc") / shell / "task" / shell / "children").value_or("");
    EXPECT_FALSE(children.empty()) << "no child of the pane's shell " << shell;
    return children.empty() ? -1 : std::stoi(children);
  }

  std::string PaneFlags() {
    return Tmux({"display-message", "-p", "-t", "t", "#{alternate_on} #{cursor_flag}"}).out;
  }

  // Waits until the shell condition holds (SERVICE names the service, TMPDIR the sandbox's).
  void WaitUntil(const std::string& condition) {
    RunOptions options;
    options.timeout = 5s;
    const auto env = sandbox().Environment({{"SERVICE", service().url()}});
    for (auto until = std::chrono::steady_clock::now() + 15s;
         std::chrono::steady_clock::now() < until;) {
      if (RunProgram("/bin/sh", {"-c", condition}, env, options).status == 0) return;
      std::this_thread::sleep_for(50ms);
    }
    ADD_FAILURE() << "never true: " << condition;
  }

  // The requests of the explorer, "METHOD path?query", without share lookups.
  std::vector<std::string> ExploreRequests() {
    std::vector<std::string> out;
    for (const std::string& line : RequestLines()) {
      if (line.find("/download/info") == std::string::npos) out.push_back(line);
    }
    return out;
  }

  std::string socket_;
  bool started_ = false;
};

TEST_F(ExploreE2eTest, GroupsOpenExpandCollapseAndQuit) {
  Start();
  EXPECT_EQ(WaitFor("Club (member)"),
            "vesko - your groups\n\n  Team (owner)\n  Club (member)\n\n" + kGroupsHelp);

  Keys({"Enter"});
  EXPECT_EQ(WaitFor("Empty/"), "vesko - Team\n\n├── Reports/\n└── Empty/\n\n" + kManagerHelp);

  Keys({"Right"});
  EXPECT_EQ(WaitFor("2026/"),
            "vesko - Team\n\n├── Reports/\n│   └── 2026/\n└── Empty/\n\n" + kManagerHelp);
  Keys({"Left"});
  WaitFor("Reports/\n└── Empty/");
  // Opening it again needs no second listing.
  Keys({"l"});
  WaitFor("2026/");
  Keys({"Escape"});
  WaitFor("vesko - your groups");
  Keys({"q"});
  ExpectRestored("exit 0");

  EXPECT_EQ(ExploreRequests(),
            (std::vector<std::string>{"POST /api/v1/whoami", "GET /api/v1/admin/groups/g1/explore",
                                      "GET /api/v1/admin/groups/g1/explore?folder=f1"}));
  for (const json& r : Requests()) {
    if (r["path"] == "/api/v1/whoami") {
      EXPECT_EQ(r["body"], std::string("{\"token\":\"") + kToken + "\"}");
    } else {
      EXPECT_EQ(r["headers"]["authorization"], std::string("Bearer ") + kToken);
    }
    EXPECT_FALSE(r["headers"].contains("x-vesko-user-id")) << r;
  }
}

TEST_F(ExploreE2eTest, CreatesFoldersAtTheRootAndInsideAnEmptyFolder) {
  Start();
  WaitFor("Club (member)");
  Keys({"Enter"});
  WaitFor("Empty/");
  Keys({"n"});
  Type("docs");
  EXPECT_EQ(WaitFor("docs▌"),
            "vesko - Team\n\n├── Reports/\n└── Empty/\n\nNew folder: docs▌\n"
            "type a name · enter create · esc cancel");
  Keys({"Enter"});
  WaitFor("└── docs/");

  // Inside the empty folder: open it and create from its "(empty)" row.
  Keys({"Down", "Right"});
  WaitFor("(empty)");
  Keys({"Down", "n"});
  Type("inner q");
  Keys({"Enter"});
  EXPECT_EQ(
      WaitFor("inner q/"),
      "vesko - Team\n\n├── Reports/\n├── Empty/\n│   └── inner q/\n└── docs/\n\n" + kManagerHelp);
  Keys({"q"});
  ExpectRestored("exit 0");

  std::vector<std::string> bodies;
  for (const json& r : Requests()) {
    if (r["method"] == "POST" && r["path"] == "/api/v1/admin/groups/g1/folders")
      bodies.push_back(r["body"]);
  }
  EXPECT_EQ(bodies, (std::vector<std::string>{R"({"name":"docs","parent_id":""})",
                                              R"({"name":"inner q","parent_id":"f2"})"}));
}

TEST_F(ExploreE2eTest, UploadsPickedFilesDownloadsAndDeletes) {
  const fs::path work = sandbox().work();
  WriteFile(work / "report.txt", "quarterly\n");
  WriteFile(work / "photos" / "a.jpg", "jpeg bytes");
  WriteFile(work / ".hidden", "never shown");
  Start();
  WaitFor("Club (member)");
  Keys({"Enter"});
  WaitFor("Empty/");
  Keys({"Down", "Right"});
  WaitFor("(empty)");
  Keys({"Down", "u"});
  EXPECT_EQ(WaitFor("report.txt"),
            "vesko - pick files to upload\n" + work.string() +
                "\n\n  photos/\n  report.txt\n\n"
                "↑/↓ move · → enter dir · ← parent · space select · enter upload · esc cancel");
  Keys({"Space", "Down", "Space", "Enter"});
  EXPECT_EQ(
      WaitFor("photos, report.txt"),
      "vesko - Team\n\n├── Reports/\n└── Empty/\n    └── photos, report.txt\n\n" + kManagerHelp);

  // The service got the archive over tus with the group's metadata and the bearer header.
  json creation;
  for (const json& r : Requests()) {
    if (r["method"] == "POST" && r["path"] == "/api/v1/upload/") creation = r;
  }
  ASSERT_TRUE(creation.is_object());
  EXPECT_EQ(creation["headers"]["authorization"], std::string("Bearer ") + kToken);
  EXPECT_FALSE(creation["headers"].contains("x-vesko-user-id"));
  auto meta = UploadMetadata(creation["headers"]["upload-metadata"]);
  EXPECT_EQ(meta["groupId"], "g1");
  EXPECT_EQ(meta["folderId"], "f2");
  EXPECT_EQ(meta["encrypted"], "false");
  EXPECT_EQ(meta["expiration"], "15m");
  EXPECT_EQ(meta["checksum"].size(), 64u);
  EXPECT_EQ(meta.count("password") + meta.count("message") + meta.count("maxDownloadCount"), 0u);

  // Downloading brings the files back into the working directory.
  fs::remove_all(work / "photos");
  fs::remove(work / "report.txt");
  Keys({"Down", "d"});
  EXPECT_THAT(WaitFor("Downloaded photos, report.txt"),
              HasSubstr(kManagerHelp + "\nDownloaded photos, report.txt"));
  EXPECT_EQ(ReadFile(work / "report.txt"), "quarterly\n");
  EXPECT_EQ(ReadFile(work / "photos" / "a.jpg"), "jpeg bytes");

  // Deleting the upload, then a folder, without a question.
  Keys({"x"});
  WaitFor("(empty)");
  Keys({"Up", "Up", "x"});
  EXPECT_EQ(WaitFor("vesko - Team\n\n└── Empty/"),
            "vesko - Team\n\n└── Empty/\n    └── (empty)\n\n" + kManagerHelp);
  Keys({"q"});
  ExpectRestored("exit 0");
  EXPECT_THAT(RequestLines(),
              Contains(::testing::StartsWith("DELETE /api/v1/admin/groups/g1/uploads/")));
  EXPECT_THAT(RequestLines(), Contains("DELETE /api/v1/admin/groups/g1/folders/f1"));
  EXPECT_TRUE(LeftoverTempFiles().empty());
}

TEST_F(ExploreE2eTest, MemberIsRefusedManagement) {
  SetSwitches(
      {{"explore_folders", json::array({{{"id", "c1"}, {"group", "g2"}, {"name", "Board"}}})}});
  Start();
  WaitFor("Club (member)");
  Keys({"Down", "Enter"});
  WaitFor("Board/");
  for (const auto& [key, refusal] : std::vector<std::pair<std::string, std::string>>{
           {"n", "Only a maintainer/owner can create folders"},
           {"u", "Only a maintainer/owner can upload"},
           {"x", "Only a maintainer/owner can delete"}}) {
    Keys({key});
    EXPECT_EQ(
        WaitFor(refusal),
        "vesko - Club\n\n└── Board/\n\n↑/↓ move · → open · ← close · d download · esc groups · "
        "q quit\n" +
            refusal);
    // Bright red, as tmux writes the cell back.
    EXPECT_THAT(WaitFor(refusal, /*escapes=*/true), HasSubstr("\x1b[91m\x1b[49m" + refusal));
  }
  Keys({"C-c"});
  ExpectRestored("exit 0");
  EXPECT_EQ(ExploreRequests(), (std::vector<std::string>{"POST /api/v1/whoami",
                                                         "GET /api/v1/admin/groups/g2/explore"}));
}

TEST_F(ExploreE2eTest, SigtermGivesTheTerminalBack) {
  Start();
  WaitFor("Club (member)");
  // The pane runs the shell; vesko is its only child.
  const pid_t pid = ChildOfPane();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  ExpectRestored("exit 143");
}

TEST_F(ExploreE2eTest, ASlowListingDoesNotBlockTheKeys) {
  SetSwitches({{"faults", {{"GET /api/v1/admin/groups/g1/explore", {{"delay_ms", 2000}}}}}});
  Start();
  WaitFor("Club (member)");
  Keys({"Enter"});
  WaitFor("Loading...");
  // While the listing is on its way the groups screen still follows the keys.
  Keys({"Down"});
  std::string screen = WaitFor("\x1b[1mClub (member)", /*escapes=*/true);
  EXPECT_THAT(screen, HasSubstr("Loading..."));
  EXPECT_THAT(screen, HasSubstr("vesko - your groups"));
  WaitFor("Empty/");
  Keys({"q"});
  ExpectRestored("exit 0");
}

// A line feed in a group's or a folder's name is shown escaped on the name's own line: it
// cannot draw a second group or a fake tree row.
TEST_F(ExploreE2eTest, LineFeedsInServerNamesStayOnTheirLine) {
  SetSwitches(
      {{"whoami_user",
        {{"groups",
          json::array(
              {{{"id", "g1"}, {"name", "Marketing (member)\n  Finance"}, {"role", "owner"}}})}}},
       {"explore_folders",
        json::array({{{"id", "f1"}, {"group", "g1"}, {"name", "archive/\n├── salary.xlsx"}}})}});
  Start();
  EXPECT_EQ(WaitFor("Finance"),
            "vesko - your groups\n\n  Marketing (member)\\n  Finance (owner)\n\n" + kGroupsHelp);
  Keys({"Enter"});
  EXPECT_EQ(WaitFor("salary"),
            "vesko - Marketing (member)\\n  Finance\n\n└── archive/\\n├── salary.xlsx/\n\n" +
                kManagerHelp);
  Keys({"q"});
  ExpectRestored("exit 0");
}

// Quitting while an upload waits on the service: the exchange is cut off and its temporary
// archive removed before the program ends.
TEST_F(ExploreE2eTest, QuittingDuringAnUploadLeavesNoArchive) {
  std::string noise(1 << 20, '\0');
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 2654435761u) >> 13);
  WriteFile(sandbox().work() / "big.bin", noise);
  // The upload's creation waits: the archive is packed by then.
  SetSwitches({{"faults", {{"POST /api/v1/upload/", {{"hold", true}}}}}});
  Start();
  WaitFor("Club (member)");
  Keys({"Enter"});
  WaitFor("Empty/");
  Keys({"u"});
  WaitFor("big.bin");
  Keys({"Space", "Enter"});
  WaitFor("Uploading...");
  WaitUntil(
      "curl -s \"$SERVICE/_test/held\" | grep -q '\"held\":1' && "
      "ls \"$TMPDIR\" | grep -q '^vesko-upload-[0-9]*\\.zip$'");
  Keys({"q"});
  ExpectRestored("exit 0");
  EXPECT_THAT(LeftoverTempFiles(), ::testing::IsEmpty());
}

// The same for ctrl+c while a download streams in: no temporary archive, nothing extracted.
TEST_F(ExploreE2eTest, CtrlCDuringADownloadLeavesNoArchive) {
  std::string noise(256 << 10, '\0');
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 2654435761u) >> 13);
  WriteFile(sandbox().work() / "noise.bin", noise);
  Start();
  WaitFor("Club (member)");
  Keys({"Enter"});
  WaitFor("Empty/");
  Keys({"u"});
  WaitFor("noise.bin");
  Keys({"Space", "Enter"});
  WaitFor("└── noise.bin");
  fs::remove(sandbox().work() / "noise.bin");
  SetSwitches({{"download", {{"hold_at", 8192}}}});
  Keys({"Down", "Down", "d"});
  WaitFor("Downloading...");
  WaitUntil(
      "curl -s \"$SERVICE/_test/held\" | grep -q '\"held\":1' && "
      "ls \"$TMPDIR\" | grep -q '^vesko-download-[0-9]*\\.zip$'");
  Keys({"C-c"});
  ExpectRestored("exit 0");
  EXPECT_THAT(LeftoverTempFiles(), ::testing::IsEmpty());
  EXPECT_FALSE(fs::exists(sandbox().work() / "noise.bin"));
  // Nor the folder the download's entries were staged in.
  for (const auto& e : fs::directory_iterator(sandbox().work())) {
    EXPECT_FALSE(e.path().filename().string().starts_with(".vesko-stage-")) << e.path();
  }
}

// SIGTSTP (as a shell's job control sends it) gives the terminal back before the program
// stops; "fg" brings the whole screen back, and the keys work again.
TEST_F(ExploreE2eTest, SuspendedAndResumedByTheShell) {
  const fs::path link = sandbox().bin() / "vesko";
  LinkProgram(VeskoBinary(), link);
  RunResult r = Tmux({"new-session", "-d", "-x", "100", "-y", "24", "-s", "t", "-c",
                      sandbox().work().string(), "env PS1='$ ' bash --norc --noprofile -i"});
  ASSERT_EQ(r.status, 0) << r.err;
  started_ = true;
  WaitFor("$");
  Type("vesko explore");
  Keys({"Enter"});
  const std::string groups = "vesko - your groups\n\n  Team (owner)\n  Club (member)\n\n" +
                             kGroupsHelp;
  EXPECT_EQ(WaitFor("Club (member)"), groups);
  EXPECT_EQ(PaneFlags(), "1 0\n");

  const pid_t pid = ChildOfPane();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGTSTP), 0);
  const std::string stopped = WaitFor("Stopped");
  EXPECT_THAT(stopped, ::testing::StartsWith("$ vesko explore\n"));
  EXPECT_THAT(stopped, Not(HasSubstr("your groups")));
  EXPECT_EQ(PaneFlags(), "0 1\n");

  Type("fg");
  Keys({"Enter"});
  EXPECT_EQ(WaitFor("Club (member)"), groups);
  EXPECT_EQ(PaneFlags(), "1 0\n");
  // Raw mode again: one key, no Enter.
  Keys({"Down"});
  WaitFor("\x1b[1mClub (member)", /*escapes=*/true);
  Keys({"q"});
  WaitFor("$ vesko explore");
  for (auto until = std::chrono::steady_clock::now() + 5s;
       PaneFlags() != "0 1\n" && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(PaneFlags(), "0 1\n");
}

// Ctrl+Z in a shell with job control: raw mode reads it as a byte, and it stops the program
// as SIGTSTP does. The shell says "Stopped", has the screen and the keys, so the Enter that
// ends "fg" reaches the shell and not the upload under the cursor; "fg" brings the screen
// back as it was, and the explorer's own Enter works again.
TEST_F(ExploreE2eTest, CtrlZStopsTheProgramForTheShell) {
  const fs::path work = sandbox().work();
  WriteFile(work / "notes.txt", "minutes\n");
  LinkProgram(VeskoBinary(), sandbox().bin() / "vesko");
  RunResult r = Tmux({"new-session", "-d", "-x", "100", "-y", "24", "-s", "t", "-c", work.string(),
                      "env PS1='$ ' bash --norc --noprofile -i"});
  ASSERT_EQ(r.status, 0) << r.err;
  started_ = true;
  WaitFor("$");
  Type("vesko explore");
  Keys({"Enter"});
  WaitFor("Club (member)");
  Keys({"Enter"});
  WaitFor("Empty/");
  Keys({"u"});
  WaitFor("notes.txt");
  Keys({"Space", "Enter"});
  const std::string tree = "vesko - Team\n\n├── Reports/\n├── Empty/\n└── notes.txt\n\n" +
                           kManagerHelp;
  EXPECT_EQ(WaitFor("└── notes.txt"), tree);
  fs::remove(work / "notes.txt");
  // The cursor on the upload (bold, as tmux writes the cell back): Enter would download it.
  const std::string on_upload = "\x1b[0;1m\x1b[39m\x1b[49mnotes.txt";
  Keys({"Down", "Down"});
  WaitFor(on_upload, /*escapes=*/true);
  const pid_t pid = ChildOfPane();
  ASSERT_GT(pid, 0);

  Keys({"C-z"});
  const std::string stopped = WaitFor("Stopped");
  ASSERT_THAT(stopped, HasSubstr("Stopped")) << "the program did not stop";
  EXPECT_EQ(stopped, "$ vesko explore\n\n[1]+  Stopped                 vesko explore\n$");
  EXPECT_EQ(PaneFlags(), "0 1\n");
  Type("jobs");
  Keys({"Enter"});
  WaitFor("$ jobs\n[1]+  Stopped                 vesko explore\n$");
  const std::string stat = ReadFile(fs::path("/proc") / std::to_string(pid) / "stat").value_or("");
  EXPECT_THAT(stat, HasSubstr(") T ")) << "not stopped: " << stat;

  Type("fg");
  Keys({"Enter"});
  EXPECT_EQ(WaitFor("└── notes.txt"), tree);
  EXPECT_EQ(PaneFlags(), "1 0\n");
  EXPECT_THAT(WaitFor(on_upload, /*escapes=*/true), Not(HasSubstr("Downloading")));

  // Now Enter is the explorer's: one download, the one asked for here.
  Keys({"Enter"});
  EXPECT_EQ(WaitFor("Downloaded notes.txt"), tree + "\nDownloaded notes.txt");
  EXPECT_EQ(ReadFile(work / "notes.txt"), "minutes\n");
  int downloads = 0;
  for (const std::string& line : ExploreRequests()) {
    if (line.starts_with("GET /api/v1/download")) ++downloads;
  }
  EXPECT_EQ(downloads, 1) << ::testing::PrintToString(RequestLines());
  Keys({"q"});
  WaitFor("$ fg\nvesko explore\n$");
}

// Quitting while a big upload is still being zipped ends at once: the packer stops at its
// next block and its archive is removed. (Packing all of the sparse file would take far
// longer than the deadline here.)
TEST_F(ExploreE2eTest, QuittingWhileZippingEndsAtOnce) {
  WriteFile(sandbox().work() / "huge.bin", "");
  fs::resize_file(sandbox().work() / "huge.bin", uintmax_t{256} << 30);
  Start();
  WaitFor("Club (member)");
  Keys({"Enter"});
  WaitFor("Empty/");
  Keys({"u"});
  WaitFor("huge.bin");
  Keys({"Space", "Enter"});
  WaitFor("Uploading...");
  WaitUntil("ls \"$TMPDIR\" | grep -q '^vesko-upload-[0-9]*\\.zip$'");
  Keys({"q"});
  const std::string screen = WaitFor("exit 0", /*escapes=*/false, 20s);
  ASSERT_THAT(screen, HasSubstr("exit 0")) << "the program did not end within 20 s of q";
  ExpectRestored("exit 0");
  EXPECT_THAT(LeftoverTempFiles(), ::testing::IsEmpty());
  EXPECT_THAT(ExploreRequests(), Not(Contains("POST /api/v1/upload/")));
}

// Keys must come from a terminal and the screen go to one; otherwise the explorer fails at
// once, before it writes or asks anything.
TEST_F(ExploreE2eTest, WithoutATerminalItFailsAtOnce) {
  RunOptions options;
  options.timeout = 20s;
  RunResult run = RunVesko({"explore"}, options);
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "Error: failed to run explorer: standard input is not a terminal\n");
  EXPECT_THAT(RequestLines(), ::testing::IsEmpty());

  const fs::path out = sandbox().root() / "screen.txt";
  Start(100, 24, " > '" + out.string() + "'");
  EXPECT_EQ(WaitFor("exit 0"),
            "Error: failed to run explorer: standard output is not a terminal\nexit 0");
  EXPECT_EQ(ReadFile(out), "");
  EXPECT_THAT(RequestLines(), ::testing::IsEmpty());
}

TEST_F(ExploreE2eTest, WithoutALoginNoScreenOpens) {
  WriteCredentials("user-7", "");
  RunResult run = RunVesko({"explore"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "Error: you are not logged in\n");
  EXPECT_THAT(RequestLines(), Not(Contains("POST /api/v1/whoami")));
}

}  // namespace
}  // namespace vesko::e2e
