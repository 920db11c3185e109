// The whole upload flow against a scripted server: no test service, no global swapped but
// the process-wide configuration record, which is restored.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "base/file.h"
#include "commands/root.h"
#include "commands/upload.h"
#include "commands/upload_transfer.h"
#include "config/configuration.h"
#include "encryption/encryption.h"
#include "http/fallback.h"
#include "progress/progress.h"
#include "test/support/fake_transport.h"
#include "test/support/temp_dir.h"
#include "test/support/test_env.h"
#include "tus/tus.h"

namespace vesko::commands {
namespace {

using testkit::FakeTransport;

constexpr char kAPI[] = "http://fake.test:9/api/v1";

// A small tus server: creation, appends that move the offset on, and the share code.
FakeTransport::Answer serve(const FakeTransport::Recorded& r) {
  const std::string api = kAPI;
  if (r.method == "GET" && r.url == api + "/user-configure") {
    return {
        .body =
            R"({"max_file_size_mb":100,"max_expiration":"24h","allow_multiple_downloads":false})"};
  }
  if (r.method == "POST" && r.url == api + "/identify")
    return {.status = 201, .body = R"({"user_id":"anon-1"})"};
  if (r.method == "GET" && r.url == api + "/quota")
    return {.body = R"({"usedBytes":1536,"limitMb":0})"};
  if (r.method == "POST" && r.url == api + "/upload/") {
    return {.status = 201,
            .headers = {{"Location", api + "/upload/up-1"}, {"Tus-Resumable", "1.0.0"}}};
  }
  if (r.method == "PATCH" && r.url == api + "/upload/up-1") {
    const int64_t offset = std::stoll(r.headers.Get("Upload-Offset").value_or("0"));
    return {
        .status = 204,
        .headers = {{"Upload-Offset", std::to_string(offset + static_cast<int64_t>(r.body.size()))},
                    {"Tus-Resumable", "1.0.0"}}};
  }
  if (r.method == "GET" && r.url == api + "/upload-result?id=up-1")
    return {.body = "amber-fox-12\n"};
  return {.status = 404, .body = "no route"};
}

class UploadFlowTest : public ::testing::Test {
 protected:
  UploadFlowTest() {
    files_.write("docs/a.txt", std::string(1000, 'a'));
    files_.write("b.txt", "hello");
  }

  UploadOptions options(Encryption encrypt) const {
    UploadOptions o;
    o.paths = {files_.path("docs"), files_.path("b.txt")};
    o.encrypt = encrypt;
    return o;
  }

  testkit::TempDir files_{"vesko-upload-files"};
};

TEST_F(UploadFlowTest, ConfirmedEncryptedUploadSendsTheSealedArchiveAndPrintsTheCode) {
  testkit::TestEnv t("y\n");
  t.transport->respond = serve;

  ASSERT_TRUE(RunUpload(t.env(), options(Encryption::kOn)));

  ASSERT_EQ(t.desktop.copied.size(), 1u);
  const std::string full = t.desktop.copied[0];
  ASSERT_TRUE(full.starts_with("amber-fox-12#")) << full;
  EXPECT_EQ(
      t.out(),
      "\nThis upload contains:\n"
      "  • \033[34mdocs/ (1 files, 1000 B)\n\033[0m"
      "  • \033[2mb.txt (5 B)\n\033[0m"
      "Quota: 1.5 KB used (unlimited)\n"
      "Upload these files? [y/N]: "
      "\nCode: " +
          full +
          " \033[33m[15m left]\n\033[0m"
          "\033[2mEncrypted: share the whole code, the part after # is the decryption key.\033[0m\n"
          "Code copied to clipboard.\n");
  EXPECT_EQ(t.err(), "");

  std::vector<std::string> sent;
  std::string body;
  for (const auto& r : t.transport->requests) {
    sent.push_back(r.method + " " + r.url.substr(std::string(kAPI).size()));
    if (r.method == "PATCH") body += r.body;
    if (r.url.find("/identify") == std::string::npos &&
        r.url.find("/user-configure") == std::string::npos) {
      EXPECT_EQ(r.headers.Get("X-Vesko-User-ID"), "anon-1") << r.url;
    }
  }
  EXPECT_EQ(sent, (std::vector<std::string>{"GET /user-configure", "POST /identify", "GET /quota",
                                            "POST /upload/", "PATCH /upload/up-1",
                                            "GET /upload-result?id=up-1"}));

  // What went over the wire opens with the key from the code, and is a zip archive.
  auto key = encryption::DecodeKey(full.substr(full.find('#') + 1));
  ASSERT_TRUE(key) << key.error().text();
  StringReader sealed(body);
  StringWriter plain;
  ASSERT_TRUE(encryption::Decrypt(plain, sealed, *key));
  EXPECT_TRUE(plain.str().starts_with("PK\x03\x04"));
  EXPECT_NE(plain.str().find("docs/a.txt"), std::string::npos);

  EXPECT_EQ(testkit::ReadFile(t.home() + "/.vesko/credentials.json"),
            "{\n    \"user_id\": \"anon-1\",\n    \"token\": \"\"\n}\n");
  EXPECT_EQ(t.TempEntries(), std::vector<std::string>{}) << "temporary archives are removed";
}

// The server's size limit applies to the file sent. Encrypted, that file is longer than the
// archive by a 16-byte tag per 64 KiB chunk: an archive just under the limit goes through
// plain, and encrypted it is refused before anything is sent.
TEST_F(UploadFlowTest, SizeLimitCountsTheEncryptedFile) {
  constexpr int64_t kLimit = 1048576;  // max_file_size_mb 1
  testkit::TempDir dir{"vesko-limit"};
  const std::string path = dir.path("blob.bin");
  // Random bytes, which deflate cannot shrink, sized so that their archive comes out 100
  // bytes under the limit: a few rounds of packing find the length.
  std::mt19937 gen(11);
  int64_t archive_size = 0;
  size_t length = kLimit - 200;
  for (int round = 0; round < 5 && archive_size != kLimit - 100; ++round) {
    std::string bytes(length, '\0');
    for (char& c : bytes) c = static_cast<char>(gen());
    testkit::WriteFile(path, bytes);
    auto packed = archive::ToTemp(archive::Scan({path}), dir.path());
    ASSERT_TRUE(packed) << packed.error().text();
    archive_size = static_cast<int64_t>(std::filesystem::file_size(packed->path()));
    length = static_cast<size_t>(static_cast<int64_t>(length) + (kLimit - 100) - archive_size);
  }
  ASSERT_EQ(archive_size, kLimit - 100);
  ASSERT_GT(static_cast<int64_t>(encryption::EncryptedSize(static_cast<uint64_t>(archive_size))),
            kLimit);

  auto limited = [](const FakeTransport::Recorded& r) -> FakeTransport::Answer {
    if (r.method == "GET" && r.url == std::string(kAPI) + "/user-configure") {
      return {
          .body =
              R"({"max_file_size_mb":1,"max_expiration":"24h","allow_multiple_downloads":false})"};
    }
    return serve(r);
  };
  UploadOptions o;
  o.paths = {path};

  {
    SCOPED_TRACE("plain: the archive fits");
    testkit::TestEnv t("y\n");
    t.transport->respond = limited;
    o.encrypt = Encryption::kOff;
    auto done = RunUpload(t.env(), o);
    ASSERT_TRUE(done) << done.error().text();
    int64_t sent = 0;
    for (const auto& r : t.transport->requests) {
      if (r.method == "PATCH") sent += static_cast<int64_t>(r.body.size());
    }
    EXPECT_EQ(sent, archive_size);
    EXPECT_EQ(t.desktop.copied, std::vector<std::string>{"amber-fox-12"});
    EXPECT_EQ(t.TempEntries(), std::vector<std::string>{});
  }
  {
    SCOPED_TRACE("encrypted: the sealed file does not");
    testkit::TestEnv t("y\n");
    t.transport->respond = limited;
    o.encrypt = Encryption::kOn;
    auto done = RunUpload(t.env(), o);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().text(),
              "Failure: The upload is too large. The server only accepts up to 1 MB.");
    std::vector<std::string> sent;
    for (const auto& r : t.transport->requests)
      sent.push_back(r.method + " " + r.url.substr(std::string(kAPI).size()));
    EXPECT_EQ(sent,
              (std::vector<std::string>{"GET /user-configure", "POST /identify", "GET /quota"}));
    EXPECT_TRUE(t.desktop.copied.empty());
    EXPECT_EQ(t.TempEntries(), std::vector<std::string>{}) << "both temporary files are removed";
  }
}

// HTTP/3 failing in the middle of an upload: the fallback resends the failed append over
// TCP with its chunk read again from the file, the rest of the transfer stays on TCP, and
// the upload completes with every byte in place. The real transport pair and tus uploader
// run over a real 33 MiB file (appends of 16, 16 and 1 MiB); the second append fails over
// HTTP/3, either refused before its body went or reset after the whole body was read.
TEST_F(UploadFlowTest, Http3FailureMidUploadResendsTheChunkOverTCP) {
  const size_t size = 2 * static_cast<size_t>(tus::kChunkSize) + 1048576;
  std::string bytes(size, '\0');
  uint32_t x = 12345;
  for (char& c : bytes) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 23);
  const std::string path = files_.write("big.bin", bytes);
  const std::string chunk2 = bytes.substr(static_cast<size_t>(tus::kChunkSize),
                                          static_cast<size_t>(tus::kChunkSize));
  const std::string api = kAPI;

  struct Case {
    std::string name;
    bool body_sent;  // the HTTP/3 attempt read the whole chunk before it failed
  } cases[] = {
      {"refused before the body goes", false},
      {"reset after the body went", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One server behind both transports keeps the bytes that reached it.
    std::string stored;
    auto tus_server = [&](const FakeTransport::Recorded& r) -> FakeTransport::Answer {
      if (r.method != "PATCH") return serve(r);
      if (r.headers.Get("Upload-Offset") != std::to_string(stored.size())) return {.status = 409};
      stored += r.body;
      return {.status = 204,
              .headers = {{"Upload-Offset", std::to_string(stored.size())},
                          {"Tus-Resumable", "1.0.0"}}};
    };
    auto h3_server = std::make_shared<FakeTransport>();
    int h3_patches = 0;
    h3_server->respond = [&](const FakeTransport::Recorded& r) -> FakeTransport::Answer {
      if (c.body_sent && r.method == "PATCH" && ++h3_patches == 2)
        return {.error = "HTTP/3 stream reset by peer"};
      return tus_server(r);
    };
    auto h3 = std::make_shared<testkit::FaultTransport>(h3_server);
    if (!c.body_sent) {
      h3->Add({.method = "PATCH",
               .nth = 2,
               .fault = testkit::FaultTransport::Fault::kError,
               .error = "QUIC connection lost"});
    }
    auto h2 = std::make_shared<FakeTransport>();
    h2->respond = tus_server;
    auto fallback = std::make_shared<http::FallbackTransport>(h3, h2);
    http::Client client(fallback);

    auto file = File::Open(path);
    ASSERT_TRUE(file);
    StringWriter drawn;
    progress::Options drawing;
    drawing.width = [] { return 80; };
    progress::Bar bar(static_cast<int64_t>(size), "Uploading...", drawn, drawing);
    const service::Client service(client, kAPI, service::Caller::User("user-1"));
    service::ShareUpload transfer;
    transfer.checksum = "sum";
    transfer.expiration = "15m";
    transfer.max_download_count = "1";
    auto code = UploadViaTus(service, *file, static_cast<int64_t>(size), transfer, &bar, drawn);
    ASSERT_TRUE(code) << code.error().text();
    EXPECT_EQ(*code, "amber-fox-12");
    EXPECT_TRUE(fallback->ForceH2());
    EXPECT_EQ(stored.size(), size);
    EXPECT_TRUE(stored == bytes) << "the stored bytes differ from the file";

    std::vector<std::string> over_h3;
    for (const auto& r : h3_server->requests) {
      over_h3.push_back(r.method + " " + r.url.substr(api.size()) + " " +
                        r.headers.Get("Upload-Offset").value_or("-"));
    }
    std::vector<std::string> want_h3 = {"POST /upload/ -", "PATCH /upload/up-1 0"};
    if (c.body_sent) want_h3.push_back("PATCH /upload/up-1 16777216");
    EXPECT_EQ(over_h3, want_h3);
    EXPECT_EQ(h3->seen(), 3u);
    if (c.body_sent) {
      EXPECT_TRUE(h3_server->requests[2].body == chunk2)
          << "the HTTP/3 attempt read the whole chunk";
    }

    std::vector<std::string> over_h2;
    for (const auto& r : h2->requests) {
      over_h2.push_back(r.method + " " + r.url.substr(api.size()) + " " +
                        r.headers.Get("Upload-Offset").value_or("-"));
    }
    EXPECT_EQ(over_h2, (std::vector<std::string>{"PATCH /upload/up-1 16777216",
                                                 "PATCH /upload/up-1 33554432",
                                                 "GET /upload-result?id=up-1 -"}));
    ASSERT_FALSE(h2->requests.empty());
    EXPECT_EQ(h2->requests[0].content_length, tus::kChunkSize);
    EXPECT_TRUE(h2->requests[0].body == chunk2) << "TCP got the chunk read again from the file";
  }
}

TEST_F(UploadFlowTest, DeclinedUploadPacksAndSendsNothing) {
  for (const std::string answer : {"n\n", "", "yep\n"}) {
    SCOPED_TRACE(answer);
    testkit::TestEnv t(answer);
    t.transport->respond = serve;
    ASSERT_TRUE(RunUpload(t.env(), options(Encryption::kOff)));
    EXPECT_TRUE(t.out().ends_with("Upload these files? [y/N]: Aborted.\n")) << t.out();
    EXPECT_EQ(t.transport->requests.back().url, std::string(kAPI) + "/quota");
    EXPECT_TRUE(t.desktop.copied.empty());
    EXPECT_EQ(t.TempEntries(), std::vector<std::string>{});
  }
}

// A password the download would refuse makes a share nobody can fetch: refused before
// any request.
TEST_F(UploadFlowTest, PasswordWithControlCharactersIsRefusedBeforeAnyRequest) {
  for (const std::string& password :
       {std::string("pass\nword"), std::string("a\0b", 3), std::string("\x7f")}) {
    SCOPED_TRACE(password);
    testkit::TestEnv t("y\n");
    t.transport->respond = serve;
    UploadOptions o = options(Encryption::kOff);
    o.password = password;
    auto done = RunUpload(t.env(), o);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().text(), "Failure: The password cannot contain control characters.");
    EXPECT_TRUE(t.transport->requests.empty());
    EXPECT_EQ(t.out(), "");
  }
}

// A creation answer that names another host gets the archive there, without the user id;
// the share code is still asked of the service, with it.
TEST_F(UploadFlowTest, TheUserIdStaysWithTheServiceWhenTheUploadURLIsElsewhere) {
  testkit::TestEnv t("y\n");
  const std::string elsewhere = "http://uploads.other.test:9/files/up-1";
  t.transport->respond = [&](const FakeTransport::Recorded& r) -> FakeTransport::Answer {
    if (r.method == "POST" && r.url == std::string(kAPI) + "/upload/") {
      return {.status = 201, .headers = {{"Location", elsewhere}}};
    }
    if (r.method == "PATCH" && r.url == elsewhere) {
      return {.status = 204, .headers = {{"Upload-Offset", std::to_string(r.body.size())}}};
    }
    return serve(r);
  };
  ASSERT_TRUE(RunUpload(t.env(), options(Encryption::kOff)));
  ASSERT_EQ(t.desktop.copied, std::vector<std::string>{"amber-fox-12"});
  std::vector<std::string> sent;
  for (const auto& r : t.transport->requests) {
    sent.push_back(r.method + " " + r.url + " " +
                   r.headers.Get("X-Vesko-User-ID").value_or("<none>"));
  }
  const std::string api = kAPI;
  EXPECT_EQ(sent,
            (std::vector<std::string>{
                "GET " + api + "/user-configure <none>", "POST " + api + "/identify <none>",
                "GET " + api + "/quota anon-1", "POST " + api + "/upload/ anon-1",
                "PATCH " + elsewhere + " <none>", "GET " + api + "/upload-result?id=up-1 anon-1"}));
}

// A named pipe or a link to a device on the command line is refused before the archive
// is made, rather than blocking the packer or feeding it without end.
TEST_F(UploadFlowTest, SpecialFilesAreRefusedBeforePacking) {
  ASSERT_EQ(::mkfifo(files_.path("pipe").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", files_.path("zero"));
  const struct {
    std::string name, want;
  } cases[] = {
      {"pipe", "is a named pipe"},
      {"zero", "links to a character device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::TestEnv t("y\n");
    t.transport->respond = serve;
    UploadOptions o = options(Encryption::kOn);
    o.paths.push_back(files_.path(c.name));
    auto done = RunUpload(t.env(), o);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().text(), "Failure: Cannot build archive: \"" + files_.path(c.name) +
                                       "\" " + c.want + ", not a regular file or folder");
    for (const auto& r : t.transport->requests) EXPECT_NE(r.method, "PATCH");
    EXPECT_EQ(t.TempEntries(), std::vector<std::string>{});
  }
}

TEST_F(UploadFlowTest, FailedTransferLeavesNoTemporaryFile) {
  testkit::TestEnv t("y\n");
  t.transport->respond = [](const FakeTransport::Recorded& r) -> FakeTransport::Answer {
    if (r.method == "PATCH") return {.status = 500, .body = "disk full"};
    return serve(r);
  };
  auto done = RunUpload(t.env(), options(Encryption::kOn));
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().text().starts_with("Failure: The upload failed: "))
      << done.error().text();
  EXPECT_TRUE(t.desktop.copied.empty());
  EXPECT_EQ(t.TempEntries(), std::vector<std::string>{});
}

// Error lines carry server texts (tus headers, result bodies) and local names; nothing in
// them may set the terminal's title, colour or lines.
TEST_F(UploadFlowTest, ErrorLinesCannotDriveTheTerminal) {
  const std::string hostile = "\x1b]0;pwned\x07\x1b[31mred\u202e\nError: fake";
  const std::string shown = "\\x1b]0;pwned\\x07\\x1b[31mred\\u202e\\nError: fake";
  struct {
    std::string name;
    std::string request;  // "METHOD /path" prefix of the request answered with `answer`
    FakeTransport::Answer answer;
    std::vector<std::string> args;  // empty: the two test paths
    std::string want;
  } cases[] = {
      {"upload offset",
       "PATCH /upload/",
       {.status = 204, .headers = {{"Upload-Offset", hostile}}},
       {},
       "Error: Failure: The upload failed: invalid Upload-Offset header \"" + shown + "\"\n"},
      {"upload result",
       "GET /upload-result",
       {.status = 500, .body = hostile},
       {},
       "Error: Failure: " + shown + "\n"},
      {"local name",
       "",
       {},
       {files_.path() + "/" + hostile},
       "Error: Failure: Cannot get that file: " + files_.path() + "/" + shown + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::TestEnv t("y\n");
    t.transport->respond = [&](const FakeTransport::Recorded& r) -> FakeTransport::Answer {
      const std::string sent = r.method + " " + r.url.substr(std::string(kAPI).size());
      if (!c.request.empty() && sent.starts_with(c.request)) return c.answer;
      return serve(r);
    };
    std::vector<std::string> args = c.args;
    if (args.empty()) args = options(Encryption::kOff).paths;
    ASSERT_FALSE(Execute(t.env(), args));
    EXPECT_EQ(t.err(), c.want);
  }
}

}  // namespace
}  // namespace vesko::commands
