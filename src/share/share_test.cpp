#include "share/share.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "checksum/checksum.h"
#include "encryption/encryption.h"
#include "test/support/temp_dir.h"

namespace vesko::share {
namespace {

namespace fs = std::filesystem;

// A scratch directory with an empty "tmp" for the temporary files.
class ShareFilesTest : public ::testing::Test {
 protected:
  void SetUp() override { scratch_.mkdir("tmp"); }
  void Write(const fs::path& rel, size_t size) {
    testkit::WriteFile((dir_ / rel).string(), std::string(size, 'x'));
  }
  size_t TempEntries() const { return scratch_.list("tmp").size(); }

  testkit::TempDir scratch_{"vesko-share-test"};
  const fs::path dir_ = scratch_.path();
};

TEST_F(ShareFilesTest, EncryptToTempWritesTheStreamOrLeavesNothing) {
  Write("archive.zip", 70000);
  auto key = encryption::NewKey();
  ASSERT_TRUE(key);
  const std::string tmp = (dir_ / "tmp").string();
  auto enc = EncryptToTemp((dir_ / "archive.zip").string(), *key, tmp);
  ASSERT_TRUE(enc) << enc.error().text();
  EXPECT_THAT(fs::path(enc->path()).filename().string(),
              ::testing::MatchesRegex("vesko-upload-[0-9]+\\.enc"));
  EXPECT_EQ(fs::file_size(enc->path()), encryption::EncryptedSize(70000));
  auto in = File::Open(enc->path());
  ASSERT_TRUE(in);
  StringWriter plain;
  ASSERT_TRUE(encryption::Decrypt(plain, *in, *key));
  EXPECT_EQ(plain.str(), std::string(70000, 'x'));
  enc->Remove();
  EXPECT_EQ(TempEntries(), 0u);

  auto missing = EncryptToTemp((dir_ / "nope.zip").string(), *key, tmp);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "Failure: Cannot open the archive: open " +
                                        (dir_ / "nope.zip").string() +
                                        ": no such file or directory");

  // A directory opens but cannot be read.
  fs::create_directory(dir_ / "folder.zip");
  auto unreadable = EncryptToTemp((dir_ / "folder.zip").string(), *key, tmp);
  ASSERT_FALSE(unreadable);
  EXPECT_THAT(
      unreadable.error().text(),
      ::testing::StartsWith("Failure: Cannot encrypt the archive: cannot read plaintext: "));
  EXPECT_EQ(TempEntries(), 0u);

  auto no_tmp = EncryptToTemp((dir_ / "archive.zip").string(), *key, (dir_ / "gone").string());
  ASSERT_FALSE(no_tmp);
  EXPECT_EQ(no_tmp.error().text(), "Failure: Cannot create encrypted temp file: open " +
                                       (dir_ / "gone").string() +
                                       "/vesko-upload-*.enc: no such file or directory");
}

// Ctrl-C, SIGTERM and SIGHUP in the middle of encrypting remove the half-written file. In
// a child process with the program's interrupt cleanup, the archive to encrypt is a named
// pipe that the child itself keeps open for writing, so encryption reads its first bytes
// and waits for more; a watcher sends the signal once the encrypted file is there.
TEST_F(ShareFilesTest, SignalsDuringEncryptionRemoveTheFile) {
  const fs::path pipe = dir_ / "archive.zip";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const fs::path seen = dir_ / "seen";
  auto key = encryption::NewKey();
  ASSERT_TRUE(key);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    fs::remove(seen);
    EXPECT_EXIT(
        {
          InstallInterruptCleanup();
          const int writer = ::open(pipe.c_str(), O_RDWR | O_CLOEXEC);
          if (writer < 0 || ::write(writer, "partial", 7) != 7) ::_exit(2);
          std::thread watcher([&] {
            for (;;) {
              for (const std::string& name : scratch_.list("tmp")) {
                testkit::WriteFile(seen.string(), name);
                ::kill(::getpid(), sig);
                return;
              }
              std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
          });
          (void)EncryptToTemp(pipe.string(), *key, (dir_ / "tmp").string());
          ::_exit(3);  // encryption cannot end while the pipe stays open
        },
        ::testing::KilledBySignal(sig), "");
    EXPECT_THAT(testkit::ReadFile(seen.string()).value_or("nothing"),
                ::testing::MatchesRegex("vesko-upload-[0-9]+\\.enc"));
    EXPECT_EQ(TempEntries(), 0u);
  }
}

// Bytes deflate cannot shrink, so its blocks are stored.
std::string randomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(rng());
  return out;
}

// Text that compresses but not to nothing: numbered lines.
std::string lines(size_t n) {
  std::string out;
  for (size_t i = 0; out.size() < n; ++i) {
    out += "line " + std::to_string(i * 7919) + " of the sample\n";
  }
  out.resize(n);
  return out;
}

// Pack hashes the file it sends while writing it; the checksum must be that of the
// finished file, plain or encrypted, whatever the archive holds.
TEST_F(ShareFilesTest, PackChecksumIsTheHashOfTheSentFile) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files;  // name, contents
  };
  const std::vector<Case> cases = {
      {"no files", {}},
      {"one empty file", {{"empty.txt", ""}}},
      {"small files", {{"a.txt", "hello\n"}, {"b.txt", lines(3000)}}},
      {"several deflate blocks", {{"big.txt", lines(5 * 1024 * 1024 + 321)}}},
      {"stored blocks", {{"noise.bin", randomBytes(3 * 1024 * 1024 + 17, 7)}, {"z", ""}}},
  };
  const std::string tmp = (dir_ / "tmp").string();
  for (const Case& c : cases) {
    for (bool encrypt : {false, true}) {
      SCOPED_TRACE(c.name + (encrypt ? ", encrypted" : ", plain"));
      const fs::path in = dir_ / "in";
      fs::remove_all(in);
      fs::create_directory(in);
      for (const auto& [name, text] : c.files) testkit::WriteFile((in / name).string(), text);

      PackOptions options;
      options.temp_dir = tmp;
      options.encrypt = encrypt;
      auto packed = Pack(archive::Scan({in.string()}), options);
      ASSERT_TRUE(packed) << packed.error().text();
      const std::string sent = encrypt ? packed->encrypted.path() : packed->archive.path();
      auto want = checksum::HashFile(sent);
      ASSERT_TRUE(want) << want.error().text();
      EXPECT_EQ(packed->checksum, *want);
      EXPECT_EQ(packed->size, static_cast<int64_t>(fs::file_size(sent)));
      EXPECT_EQ(packed->key_text.empty(), !encrypt);
    }
  }
  EXPECT_EQ(TempEntries(), 0u);
}

TEST(ShareReceiveTest, ThePlainVoiceFailsWithoutATemporaryDirectory) {
  StringReader part("PK");
  ReceiveOptions options;
  options.voice = Voice::kPlain;
  options.temp_dir = "/nonexistent-vesko-dir";
  auto got = Receive(part, "", options);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().text().starts_with("cannot create temp archive: ")) << got.error().text();
}

// What a download needs where, from the listed sizes alone: the archive in the temporary
// folder (twice when decrypted), the files in the destination, both at once on one file
// system; a folder whose room is unknown refuses nothing.
TEST(CheckRoom, Table) {
  constexpr uint64_t kMB = 1024 * 1024;
  const auto on = [](uint64_t device, uint64_t free) { return archive::Room{free, device}; };
  struct {
    const char* name;
    uint64_t listed;
    bool decrypted;
    std::optional<archive::Room> temp, dest;
    std::string error;  // empty: fits
  } cases[] = {
      {"apart, both fit", 8 * kMB, false, on(1, 8 * kMB), on(2, 8 * kMB), ""},
      {"apart, the temporary folder is short", 8 * kMB, false, on(1, 5 * kMB), on(2, 100 * kMB),
       "Failure: Not enough free space in /tmp/t for the download: it needs 8.0 MB, 5.0 MB are "
       "free."},
      {"decrypted, twice the archive", 8 * kMB, true, on(1, 15 * kMB), on(2, 100 * kMB),
       "Failure: Not enough free space in /tmp/t for the download: it needs 16.0 MB, 15.0 MB are "
       "free."},
      {"decrypted, room for both copies", 8 * kMB, true, on(1, 16 * kMB), on(2, 8 * kMB), ""},
      {"apart, the destination is short", 8 * kMB, false, on(1, 100 * kMB), on(2, 8 * kMB - 1),
       "Failure: Not enough free space in /home/u/dl for the files: they need 8.0 MB, 8.0 MB are "
       "free."},
      {"one file system, each alone would fit", 8 * kMB, false, on(3, 12 * kMB), on(3, 12 * kMB),
       "Failure: Not enough free space in /home/u/dl for the download and the files (/tmp/t is "
       "on the same file system): they need 16.0 MB, 12.0 MB are free."},
      {"one file system, decrypted", 1000, true, on(3, 2999), on(3, 2999),
       "Failure: Not enough free space in /home/u/dl for the download and the files (/tmp/t is "
       "on the same file system): they need 2.9 KB, 2.9 KB are free."},
      {"one file system, room for all", 8 * kMB, false, on(3, 16 * kMB), on(3, 16 * kMB), ""},
      {"temporary folder unknown", 8 * kMB, false, std::nullopt, on(2, 100 * kMB), ""},
      {"destination unknown", 8 * kMB, false, on(1, 100 * kMB), std::nullopt, ""},
      {"nothing listed", 0, true, on(3, 0), on(3, 0), ""},
      {"sizes that do not add up in 64 bits", std::numeric_limits<uint64_t>::max() / 2 + 1, true,
       on(1, std::numeric_limits<uint64_t>::max() - 1), on(2, 100 * kMB),
       "Failure: Not enough free space in /tmp/t for the download: it needs 8.0 EB, 8.0 EB are "
       "free."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Status got = CheckRoom(c.listed, c.decrypted, {"/tmp/t", c.temp}, {"/home/u/dl", c.dest});
    if (c.error.empty()) {
      EXPECT_TRUE(got) << got.error().text();
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().text(), c.error);
    }
  }
}

}  // namespace
}  // namespace vesko::share
