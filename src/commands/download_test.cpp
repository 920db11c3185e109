/*
 * Checks the download flow from the parsing of a typed code to the files extracted. The first
 * tests call the splitting and listing steps directly; the fixture tests run the whole command on
 * scripted input, mostly against a fake transport that answers by exact URL. They compare the
 * terminal text, the requests made and the contents of the working and temporary directories, so a
 * refusal is seen to come before a request or a write. The stall test uses the real transport
 * against a local HTTP server instead.
 */
#include "commands/download.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "archive/archive.h"
#include "archive/zip_writer.h"
#include "checksum/checksum.h"
#include "config/configuration.h"
#include "encryption/encryption.h"
#include "http/curl_transport.h"
#include "json/codec.h"
#include "term/linereader.h"
#include "test/support/fake_transport.h"
#include "test/support/scoped.h"
#include "test/support/temp_dir.h"
#include "test/support/test_env.h"

namespace vesko::commands {
namespace {

// The key is unpadded base64: 32 bytes are 256 bits, which take 43 characters of 6 bits. Cut to 42
// characters it holds 252 bits, hence the 31 whole bytes in the error. In the "#x" case only the
// first "#" splits, so the second one lands in the key part at offset 43. The plus in "a+b" is
// refused at offset 1 because the URL-safe alphabet has "-" in its place.
TEST(SplitCodeTest, SplitsAtTheFirstHash) {
  const std::string key_text = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";  // bytes 0..31
  const struct {
    std::string in;
    std::string code;
    bool has_key;
    std::string err;
  } cases[] = {
      {"abc123", "abc123", false, ""},
      {"", "", false, ""},
      {"abc#" + key_text, "abc", true, ""},
      {"#" + key_text, "", true, ""},
      {"abc#", "", false,
       "Failure: Invalid decryption key in the code: invalid key length: got 0 bytes, want 32"},
      {"abc#" + key_text.substr(0, 42), "", false,
       "Failure: Invalid decryption key in the code: invalid key length: got 31 bytes, want 32"},
      {"abc#" + key_text + "#x", "", false,
       "Failure: Invalid decryption key in the code: invalid key encoding: illegal base64 data "
       "at input byte 43"},
      {"abc#a+b", "", false,
       "Failure: Invalid decryption key in the code: invalid key encoding: illegal base64 data "
       "at input byte 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto got = SplitShareCode(c.in);
    if (!c.err.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().text(), c.err);
      continue;
    }
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(got->code, c.code);
    EXPECT_EQ(got->has_key, c.has_key);
    // Starts as all zeros, so the cases without a key also check that the key field was left
    // zeroed.
    encryption::Key want{};
    if (c.has_key) {
      for (size_t i = 0; i < want.size(); ++i) want[i] = static_cast<uint8_t>(i);
    }
    EXPECT_EQ(got->key, want);
  }
}

// Sizes step by 1024: 1023 stays in bytes, 1536 is 1.5 KB and 1048576 is 1.0 MB, while a negative
// size is printed as it came. In the sender's message a carriage return is escaped but a line feed
// is kept; in an item's name both would be escaped.
TEST(DownloadInfoTextTest, MessageAndItems) {
  const struct {
    std::string name;
    DownloadInfoResponse info;
    std::string want;
  } cases[] = {
      {"empty", {}, "This code holds no files.\n"},
      {"message only",
       {{}, false, false, "see you"},
       "\n\033[33mMessage from the sender:\033[0m see you\nThis code holds no files.\n"},
      {"items",
       {{{"docs", true, 12, 1048576}, {"a.pdf", false, 0, 1023}, {"b", false, 0, -3}},
        true,
        true,
        ""},
       "\nThis code contains:\n"
       "  \u2022 \033[34mdocs/ (12 files, 1.0 MB)\n\033[0m"
       "  \u2022 \033[2ma.pdf (1023 B)\n\033[0m"
       "  \u2022 \033[2mb (-3 B)\n\033[0m"},
      {"escaped",
       {{{"x\x1b[0m", false, 0, 1536}}, false, false, "a\x07\r\nb"},
       "\n\033[33mMessage from the sender:\033[0m a\\x07\\x0d\nb\n"
       "\nThis code contains:\n"
       "  \u2022 \033[2mx\\x1b[0m (1.5 KB)\n\033[0m"},
      // An item is one line: a line feed in its name cannot add a fake item. The sender's
      // message keeps its lines.
      {"line feeds",
       {{{"a.txt (1 B)\n\033[0m  \u2022 b.txt", false, 0, 1}, {"dir\n", true, 1, 2}},
        false,
        false,
        "one\ntwo"},
       "\n\033[33mMessage from the sender:\033[0m one\ntwo\n"
       "\nThis code contains:\n"
       "  \u2022 \033[2ma.txt (1 B)\\n\\x1b[0m  \u2022 b.txt (1 B)\n\033[0m"
       "  \u2022 \033[34mdir\\n/ (1 files, 2 B)\n\033[0m"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DownloadInfoText(c.info), c.want);
  }
}

// The whole download flow against a scripted server: no test service; the share is
// extracted into a scratch working directory.
class DownloadFlowTest : public ::testing::Test {
 protected:
  // Packs a one-file folder with the program's own archive code and keeps the bytes in zip_. The
  // file must be read before SetUp returns, because the source directory, which also receives the
  // packed archive, is a local. A failed ASSERT here makes GoogleTest skip the test body.
  void SetUp() override {
    testkit::TempDir src("vesko-share-src");
    src.write("share/hello.txt", "hello, world\n");
    // Only the share folder is scanned, not the directory above it, so the archive being written
    // beside it cannot become one of its own entries.
    auto packed = archive::ToTemp(archive::Scan({src.path("share")}), src.path());
    ASSERT_TRUE(packed) << packed.error().text();
    zip_ = testkit::ReadFile(packed->path()).value_or("");
    ASSERT_FALSE(zip_.empty());
  }
  // Answers the lookup with info and the download with body as the file part, both only
  // for the code query value query.
  void serve(testkit::TestEnv& t, std::string info, std::string body, std::string checksum,
             std::string query = "fox-1") {
    // Captures by value, because the transport keeps this function and calls it after serve has
    // returned and its parameters are gone.
    t.transport->respond =
        [=](const testkit::FakeTransport::Recorded& r) -> testkit::FakeTransport::Answer {
      const std::string api = "http://fake.test:9/api/v1";
      // The whole URL is compared, so a code that is encoded differently, or an extra parameter,
      // gets the 404 below and the flow fails.
      if (r.url == api + "/download/info?code=" + query) return {.body = info};
      if (r.url == api + "/download?code=" + query) {
        // X-Total-Size counts the bytes of the file part alone, without the multipart framing. The
        // line break before the closing boundary belongs to the boundary, so it is not part of the
        // file and does not enter the checksum.
        return {.headers = {{"Content-Type", "multipart/form-data; boundary=XYZ"},
                            {"X-Vesko-Checksum", checksum},
                            {"X-Total-Size", std::to_string(body.size())}},
                .body =
                    "--XYZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.zip\"\r\n"
                    "Content-Type: application/zip\r\n\r\n" +
                    body + "\r\n--XYZ--\r\n"};
      }
      return {.status = 404};
    };
  }

  // Uses EXPECT_TRUE because ASSERT_TRUE returns without a value and so does not compile in a
  // function that returns a string.
  static std::string ChecksumOf(const std::string& bytes) {
    checksum::Hasher h = checksum::New();
    EXPECT_TRUE(h.Write(AsBytes(bytes)));
    return checksum::Sum(h);
  }

  // The archive holding share/hello.txt, whose 13 bytes are the size that the scripted lookups
  // list for the folder.
  std::string zip_;
};

// The checksum is taken over the sealed bytes, as they travel, and not over the plain archive: the
// flow verifies what it received and decrypts it with the key from the typed code.
TEST_F(DownloadFlowTest, EncryptedShareIsVerifiedDecryptedAndExtracted) {
  auto key = encryption::NewKey();
  ASSERT_TRUE(key);
  StringReader plain(zip_);
  StringWriter sealed;
  ASSERT_TRUE(encryption::Encrypt(sealed, plain, *key));

  testkit::TestEnv t("fox-1#" + encryption::EncodeKey(*key) + "\ny\n");
  serve(t,
        R"({"items":[{"name":"share","isFolder":true,"fileCount":1,"size":13}],"encrypted":true})",
        sealed.str(), ChecksumOf(sealed.str()));

  ASSERT_TRUE(RunDownload(t.env()));
  // No "Extracted (not as listed)" line follows the question, since the one name written, share,
  // is the one listed. The typed answers do not show up because only the program's own output is
  // collected.
  EXPECT_EQ(t.out(),
            "Specify the code: Searching the code fox-1...\n"
            "\033[2mThis content is end-to-end encrypted; it will be decrypted locally.\033[0m\n"
            "\nThis code contains:\n"
            "  \u2022 \033[34mshare/ (1 files, 13 B)\n\033[0m"
            "Download these files? [y/N]: ");
  EXPECT_EQ(t.work_dir().read("share/hello.txt"), "hello, world\n");
  ASSERT_EQ(t.transport->requests.size(), 2u);
  // The URL carries the code alone: the key after the "#" stays on this side.
  EXPECT_EQ(t.transport->requests[1].url, "http://fake.test:9/api/v1/download?code=fox-1");
  EXPECT_EQ(t.TempEntries(), std::vector<std::string>{}) << "temporary archives are removed";
}

// The code as typed is one query value: it neither adds a parameter nor breaks the URL.
TEST_F(DownloadFlowTest, TheTypedCodeTravelsAsOneQueryValue) {
  // Form encoding: a space becomes "+", and "&", "=", "/" and "?" become percent escapes. The
  // percent sign is escaped too, so "%41" travels as "%2541" and the server reads back "%41"
  // rather than "A".
  const struct {
    std::string typed, query;
  } cases[] = {
      {"code 27", "code+27"},
      {"code-27&x=1", "code-27%26x%3D1"},
      {"../up?x=%41", "..%2Fup%3Fx%3D%2541"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    testkit::TestEnv t(c.typed + "\ny\n");
    // The lookup leaves out "encrypted" and the typed code has no key, so the archive is served
    // and extracted as it is.
    serve(t, R"({"items":[{"name":"share","isFolder":true,"fileCount":1,"size":13}]})", zip_,
          ChecksumOf(zip_), c.query);
    Status ran = RunDownload(t.env());
    ASSERT_TRUE(ran) << ran.error().text();
    EXPECT_EQ(t.work_dir().read("share/hello.txt"), "hello, world\n");
    ASSERT_EQ(t.transport->requests.size(), 2u);
    EXPECT_EQ(t.transport->requests[0].url,
              "http://fake.test:9/api/v1/download/info?code=" + c.query);
    EXPECT_EQ(t.transport->requests[1].url, "http://fake.test:9/api/v1/download?code=" + c.query);
  }
}

// A code with a key is only ever extracted after decryption: a server that answers "not
// encrypted" for it could otherwise plant any archive it likes.
TEST_F(DownloadFlowTest, AServerCannotTurnAKeyedCodeIntoAPlainShare) {
  // The archive is intact and its checksum matches, and the input would confirm the download, so
  // nothing but the check of the key against the lookup can stop the extraction.
  auto key = encryption::NewKey();
  ASSERT_TRUE(key);
  testkit::TestEnv t("fox-1#" + encryption::EncodeKey(*key) + "\ny\n");
  serve(t,
        R"({"items":[{"name":"share","isFolder":true,"fileCount":1,"size":13}],"encrypted":false})",
        zip_, ChecksumOf(zip_));

  auto done = RunDownload(t.env());
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().text(),
            "Failure: This code carries a decryption key, but the server says the share is not "
            "encrypted; nothing was downloaded.");
  // The output ends before the listing and the question: the refusal comes straight after the
  // lookup, which is also the single request counted below.
  EXPECT_EQ(t.out(), "Specify the code: Searching the code fox-1...\n");
  ASSERT_EQ(t.transport->requests.size(), 1u);
  EXPECT_EQ(t.work_dir().list(), std::vector<std::string>{});
  EXPECT_EQ(t.TempEntries(), std::vector<std::string>{});
}

// The password travels in a header: a line break would split it on lenient servers
// ("X-Vesko-Password: pw" then "X-Evil: injected"), a NUL would cut it short.
TEST_F(DownloadFlowTest, APasswordWithControlCharactersIsRefusedBeforeItIsSent) {
  // The string with a NUL needs its length of 6, or it would be built as "pw". The injected header
  // uses a carriage return because a line feed would end the input line and never be part of the
  // password.
  for (const std::string& password :
       {std::string("pw\rX-Evil: injected"), std::string("pw\0cut", 6), std::string("a\tb"),
        std::string("pw\x1b[2J"), std::string("pw\x7f")}) {
    SCOPED_TRACE(password);
    testkit::TestEnv t("fox-1\n" + password + "\ny\n");
    serve(t, R"({"passwordProtected":true})", zip_, ChecksumOf(zip_));
    auto done = RunDownload(t.env());
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().text(), "Failure: The password cannot contain control characters.");
    // The one request is the first lookup, made without a password to learn that the share has
    // one. The second lookup, which would carry the header, must not happen.
    ASSERT_EQ(t.transport->requests.size(), 1u);
    EXPECT_FALSE(t.transport->requests[0].headers.Has("X-Vesko-Password"));
  }
}

// The listing is the server's word; what lands on disk is the archive's. When an entry
// is written under another name than the listing showed ("holiday.jpg/../.bashrc" writes
// .bashrc), the download says which names it wrote.
TEST_F(DownloadFlowTest, NamesWrittenOtherThanListedAreReported) {
  // Cleaned, the two entry names write .bashrc and photos/a.jpg, so the top-level names reported
  // are .bashrc and photos. Each entry holds 11 bytes, the size given in the listings.
  StringWriter crafted;
  {
    archive::ZipWriter zw(crafted);
    for (const char* name : {"holiday.jpg/../.bashrc", "./photos/a.jpg"}) {
      auto w = zw.CreateEntry(name);
      ASSERT_TRUE(w);
      ASSERT_TRUE((*w)->Write(AsBytes(std::string("echo owned\n"))));
    }
    // A zip file ends with its central directory, so the archive is complete only after Close and
    // must not be served before it.
    ASSERT_TRUE(zw.Close());
  }
  // In the first case .bashrc is not listed, and the report then names everything written, photos
  // included. In the second both names are listed, in another order, and nothing is said.
  const struct {
    std::string items;
    std::string report;
  } cases[] = {
      {R"([{"name":"holiday.jpg","size":11},{"name":"photos","isFolder":true,"fileCount":1,"size":11}])",
       "\033[33mExtracted (not as listed):\033[0m .bashrc, photos\n"},
      {R"([{"name":"photos","isFolder":true,"fileCount":1,"size":11},{"name":".bashrc","size":11}])",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.items);
    testkit::TestEnv t("fox-1\ny\n");
    serve(t, R"({"items":)" + c.items + "}", crafted.str(), ChecksumOf(crafted.str()));
    ASSERT_TRUE(RunDownload(t.env()));
    const std::string out = t.out();
    const std::string question = "Download these files? [y/N]: ";
    // Must stop the test when the question is missing, since the substr below computes its start
    // from the position found.
    ASSERT_NE(out.find(question), std::string::npos) << out;
    EXPECT_EQ(out.substr(out.find(question) + question.size()), c.report);
    EXPECT_EQ(t.work_dir().read(".bashrc"), "echo owned\n");
    EXPECT_EQ(t.TempEntries(), std::vector<std::string>{});
  }
}

// The body arrives whole and only the announced checksum is wrong. The error shows both values,
// and although the user confirmed, neither the working nor the temporary directory keeps anything.
TEST_F(DownloadFlowTest, ChecksumMismatchExtractsNothing) {
  testkit::TestEnv t("fox-1\ny\n");
  const std::string wrong(64, '0');
  serve(t, R"({"items":[{"name":"share","isFolder":true,"fileCount":1,"size":13}]})", zip_, wrong);

  auto done = RunDownload(t.env());
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().text(),
            "Failure: checksum mismatch, the downloaded file is corrupted (expected " + wrong +
                ", got " + ChecksumOf(zip_) + ")");
  EXPECT_EQ(t.work_dir().list(), std::vector<std::string>{});
  EXPECT_EQ(t.TempEntries(), std::vector<std::string>{});
}

// A download that stops half-way ends with the transport's stall error, and the partial
// archive goes with it. The real transport with a short limit (120 seconds in the
// program) against a server that sends 200 bytes of the file and then nothing.
TEST_F(DownloadFlowTest, AStalledDownloadFailsAndLeavesNoTemporaryFile) {
  // A stall check that never fires would wait here for ever.
  testkit::Deadline deadline(std::chrono::seconds(30),
                             "DownloadFlowTest: a download stalled for 1 s (the stall check)");
  // Shared with the server's handler, which waits on them. They are declared before the server so
  // that they are destroyed after it.
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  httplib::Server server;
  server.Get("/api/v1/download/info", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"items":[{"name":"share","isFolder":true,"fileCount":1,"size":13}]})",
                    "application/json");
  });
  server.Get("/api/v1/download", [&](const httplib::Request&, httplib::Response& res) {
    // This checksum is never compared, because the transfer fails before the file is complete.
    res.set_header("X-Vesko-Checksum", std::string(64, '0'));
    res.set_header("X-Total-Size", "100000");
    // Announces 100000 bytes but sends only the part's header and at most 200 bytes of the
    // archive, so the client keeps waiting for the rest.
    res.set_content_provider(
        100000, "multipart/form-data; boundary=XYZ", [&](size_t, size_t, httplib::DataSink& sink) {
          const std::string head =
              "--XYZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.zip\"\r\n\r\n";
          sink.write(head.data(), head.size());
          sink.write(zip_.data(), std::min<size_t>(200, zip_.size()));
          std::unique_lock lock(mu);
          // Waiting here keeps the connection open and silent; returning at once would close it,
          // and the client would see a broken transfer instead of a stall. The predicate covers
          // spurious wakeups and a done that was set before the wait began.
          cv.wait(lock, [&] { return done; });
          return false;
        });
  });
  // Binding before the thread starts gives the port that the configuration below needs, and a
  // failed bind can still leave the test while there is no thread to join.
  const int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  // From here to the join no ASSERT may be used: returning early would destroy a joinable thread,
  // which calls std::terminate.
  std::thread serving([&] { server.listen_after_bind(); });

  http::CurlOptions options;
  options.stall_timeout = std::chrono::seconds(1);
  http::Client client(std::make_shared<http::CurlTransport>(options));
  testkit::TempHome home;
  testkit::TempDir temp("vesko-tmp");
  term::LineReader in(std::make_unique<StringReader>("fox-1\ny\n"));
  StringWriter out;
  StringWriter err;
  testkit::FakeClock clock;
  testkit::FakeDesktop desktop;
  config::Configuration config{"http://127.0.0.1:" + std::to_string(port), "15m", 1};
  testkit::TempDir work("vesko-download-work");
  // Built by hand, because this test needs the client with the real transport in place of the fake
  // one. The temporary and working directories are separate, so each can be checked for leftovers
  // on its own.
  env::Env env{client,
               in,
               out,
               err,
               err,
               clock,
               desktop,
               config,
               env::Paths{home.home(), temp.path(), work.path()},
               env::BuildSettings{"v0.2.10", "https://default-server.test", "", ""}};

  auto result = RunDownload(env);
  {
    // The flag is set under the mutex, or the handler could miss the wakeup between testing it and
    // going to sleep. It has to be released before the server is stopped and the thread joined, as
    // both would otherwise wait for a handler that never returns.
    std::lock_guard lock(mu);
    done = true;
  }
  cv.notify_all();
  server.stop();
  serving.join();

  // The result is examined only now, with the thread joined, so a failure can end the test
  // normally.
  ASSERT_FALSE(result);
  EXPECT_EQ(
      result.error().text(),
      "Failure: Cannot download the archive: the transfer stalled: nothing sent or received for 1 second");
  EXPECT_EQ(temp.list(), std::vector<std::string>{}) << "the partial archive is removed";
  EXPECT_EQ(work.list(), std::vector<std::string>{});
}

}  // namespace
}  // namespace vesko::commands
