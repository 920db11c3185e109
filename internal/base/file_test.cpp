/*
 * Exercises temporary files and ranged reads on a real directory. Each test gets its own empty
 * directory as TMPDIR, so counting its entries shows what was left behind. The tests follow one
 * question through creation, move, release, adoption and a fatal signal: who owns the file, and is
 * it gone once the owner is.
 */
#include "internal/base/file.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include <gtest/gtest.h>

#include "test/support/scoped.h"
#include "test/support/temp_dir.h"

namespace vesko {
namespace {

namespace fs = std::filesystem;

// A fresh directory that is TMPDIR while the test runs.
class TempDirEnv : public ::testing::Test {
 protected:
  size_t entries() const { return testing::ListDir(dir_).size(); }

  // The order of these members matters: dir_ is read from scratch_, and tmpdir_ from dir_.
  // Destruction runs backwards, so the TMPDIR setting goes before the directory does.
  testing::TempDir scratch_{"vesko-base-test"};
  const std::string dir_ = scratch_.path();
  testing::ScopedEnv tmpdir_{"TMPDIR", dir_};
};

TEST_F(TempDirEnv, PatternModeAndRemoval) {
  std::string path;
  {
    auto t = TempFile::Create("vesko-upload-*.zip");
    ASSERT_TRUE(t.has_value()) << t.error().text();
    path = t->path();
    std::string name = fs::path(path).filename();
    ASSERT_TRUE(name.starts_with("vesko-upload-")) << name;
    ASSERT_TRUE(name.ends_with(".zip")) << name;
    // The prefix has 13 characters and ".zip" 4, so "vesko-upload-123.zip", 20 long, leaves the 3
    // characters "123" that replaced the star.
    std::string digits = name.substr(13, name.size() - 13 - 4);
    EXPECT_FALSE(digits.empty());
    EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << digits;
    EXPECT_EQ(fs::path(path).parent_path(), fs::path(dir_));
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_TRUE(t->file().Write(AsBytes("hello")).has_value());
  }
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(entries(), 0u);
}

TEST_F(TempDirEnv, ReleaseKeepsTheFileAndMoveTransfersOwnership) {
  std::optional<TempFile> moved;
  std::string path;
  {
    auto t = TempFile::Create("vesko-download-*.zip");
    ASSERT_TRUE(t.has_value());
    path = t->path();
    moved.emplace(std::move(*t));
  }
  // The source is gone: had the move left it owning the file, the file would be gone too.
  EXPECT_TRUE(fs::exists(path));
  EXPECT_EQ(moved->path(), path);
  std::string kept = moved->Release();
  EXPECT_EQ(kept, path);
  // Neither an explicit Remove nor the destructor may touch a file that was released.
  moved->Remove();
  moved.reset();
  EXPECT_TRUE(fs::exists(kept));
  fs::remove(kept);
}

TEST_F(TempDirEnv, AdoptTakesOverAReleasedFile) {
  std::string path;
  {
    auto made = TempFile::Create("vesko-upload-*.zip");
    ASSERT_TRUE(made.has_value());
    // Both objects die at the end of this block; the removal checked below is the work of adopted,
    // since made gave the path up.
    TempFile adopted = TempFile::Adopt(made->Release());
    path = adopted.path();
    EXPECT_TRUE(fs::exists(path));
  }
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(TempDirEnv, MissingTempDirIsAnError) {
  tmpdir_.Set(dir_ + "/absent");
  auto t = TempFile::Create("vesko-upload-*.enc");
  ASSERT_FALSE(t.has_value());
  // The message names the pattern with its star, not a generated name.
  EXPECT_EQ(t.error().text(), "open " + dir_ + "/absent/vesko-upload-*.enc: no such file or directory");
}

TEST_F(TempDirEnv, SectionReaderReadsItsRangeAndRewinds) {
  auto t = TempFile::Create("sec-*");
  ASSERT_TRUE(t.has_value());
  ASSERT_TRUE(t->file().Write(AsBytes("0123456789abcdef")).has_value());
  SectionReader s(t->file(), 4, 6);
  EXPECT_EQ(ReadAll(s).value(), "456789");
  s.Rewind();
  EXPECT_EQ(ReadAll(s).value(), "456789");
  // Bytes 12 to 21 are asked for but the file ends after 16, so the reader must fail instead of
  // returning the 4 bytes it has.
  SectionReader past(t->file(), 12, 10);  // the file is shorter than the section says
  auto r = ReadAll(past);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "read " + t->path() + ": unexpected end of file");
}

TEST_F(TempDirEnv, InterruptRemovesLiveTempFiles) {
  // The signal has to kill a process, so a child takes it. The child leaves through _exit on
  // failure, and those exits make WIFSIGNALED false in the parent.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    InstallInterruptCleanup();
    auto a = TempFile::Create("vesko-upload-*.zip");
    auto b = TempFile::Create("vesko-upload-*.enc");
    if (!a || !b) ::_exit(3);
    auto c = TempFile::Create("vesko-upload-*.zip");
    if (!c) ::_exit(3);
    // Release followed by Adopt must put the path back under the cleanup, so this file is expected
    // to vanish too.
    TempFile adopted = TempFile::Adopt(c->Release());
    ::raise(SIGINT);
    ::_exit(4);  // not reached
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGINT);
  EXPECT_EQ(entries(), 0u);
}

}  // namespace
}  // namespace vesko
