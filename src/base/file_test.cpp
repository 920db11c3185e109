/*
 * Exercises temporary files, folders, section readers and atomic replacement on a real file
 * system, each test in a scratch directory of its own. Most tests end by listing that directory,
 * so a leftover temporary file fails them. Behaviour that ends or restricts a process, such as
 * signals, dropped privileges and size limits, runs in a forked child, and the parent judges it by
 * exit status, pipe output and what is left on disk.
 */
#include "base/file.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "test/support/scoped.h"
#include "test/support/temp_dir.h"

namespace vesko {
namespace {

namespace fs = std::filesystem;

// A fresh directory that is TMPDIR while the test runs.
class TempDirEnv : public ::testing::Test {
 protected:
  size_t entries() const { return testkit::ListDir(dir_).size(); }

  testkit::TempDir scratch_{"vesko-base-test"};
  // Members are initialised in this order: dir_ needs scratch_, and tmpdir_ needs dir_.
  const std::string dir_ = scratch_.path();
  testkit::ScopedEnv tmpdir_{"TMPDIR", dir_};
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
    // 13 is the length of "vesko-upload-" and 4 that of ".zip"; what is between them must be the
    // random number.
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
  // Declared outside the block so that it outlives t, whose destructor runs first.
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
  // Release emptied the stored path, so neither this call nor the destructor after it has anything
  // to unlink.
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
    // made owns nothing after Release, so the removal seen after the block is the work of adopted
    // alone.
    TempFile adopted = TempFile::Adopt(made->Release());
    path = adopted.path();
    EXPECT_TRUE(fs::exists(path));
  }
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(TempDirEnv, MissingTempDirIsAnError) {
  // TempDir reads the environment on each call, so the change takes effect at once.
  tmpdir_.Set(dir_ + "/absent");
  auto t = TempFile::Create("vesko-upload-*.enc");
  ASSERT_FALSE(t.has_value());
  EXPECT_EQ(t.error().text(),
            "open " + dir_ + "/absent/vesko-upload-*.enc: no such file or directory");
}

TEST_F(TempDirEnv, SectionReaderReadsItsRangeAndRewinds) {
  auto t = TempFile::Create("sec-*");
  ASSERT_TRUE(t.has_value());
  ASSERT_TRUE(t->file().Write(AsBytes("0123456789abcdef")).has_value());
  // Bytes 4 to 9 of the text. The write left the file position at 16, which does not matter
  // because the section reads with pread.
  SectionReader s(t->file(), 4, 6);
  EXPECT_EQ(ReadAll(s).value(), "456789");
  s.Rewind();
  EXPECT_EQ(ReadAll(s).value(), "456789");
  SectionReader past(t->file(), 12, 10);  // the file is shorter than the section says
  // The section wants bytes 12 to 21 but the file ends at 16: the first read gets "cdef", the next
  // gets nothing with 6 bytes still due, and that is an error rather than a quiet end.
  auto r = ReadAll(past);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "read " + t->path() + ": unexpected end of file");
}

TEST_F(TempDirEnv, InterruptRemovesLiveTempFiles) {
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child leaves only by _exit or by the signal, and neither runs destructors, so it is the
  // handler that must remove the files. Exit code 3 means the setup failed.
  if (pid == 0) {
    InstallInterruptCleanup();
    auto a = TempFile::Create("vesko-upload-*.zip");
    auto b = TempFile::Create("vesko-upload-*.enc");
    if (!a || !b) ::_exit(3);
    auto c = TempFile::Create("vesko-upload-*.zip");
    if (!c) ::_exit(3);
    // Release gave up the slot and Adopt takes a new one, so the handler has to know the path
    // again.
    TempFile adopted = TempFile::Adopt(c->Release());
    // As many at once as one batch of extracted small files holds.
    std::vector<TempFile> batch;
    // With the three files above this makes 1103 live paths, within the 2048 slots.
    for (int i = 0; i < 1100; ++i) {
      auto t = TempFile::Create(".vesko-extract-*");
      // Closing frees the descriptor, so the batch does not run into the limit on open files; the
      // file and its slot stay.
      if (!t || !t->CloseFile()) ::_exit(3);
      batch.push_back(std::move(*t));
    }
    ::raise(SIGINT);
    ::_exit(4);  // not reached
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // Death by signal, not a normal exit, shows that the handler raised SIGINT again under the
  // default action.
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGINT);
  EXPECT_EQ(entries(), 0u);
}

TEST_F(TempDirEnv, TempFolderIsPrivateAndGoesWithItsFiles) {
  std::string path;
  {
    auto folder = TempFolder::Create(dir_, ".vesko-stage-");
    ASSERT_TRUE(folder) << folder.error().text();
    path = folder->path();
    EXPECT_EQ(fs::path(path).parent_path(), fs::path(dir_));
    EXPECT_TRUE(fs::path(path).filename().string().starts_with(".vesko-stage-"));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The wider mask also covers the set-id and sticky bits, so nothing beyond 0700 may be set.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    testkit::WriteFile(path + "/0", "a");
    testkit::WriteFile(path + "/1", "b");
    // The folder must survive the move and go once, when moved is destroyed at the end of the
    // block.
    TempFolder moved = std::move(*folder);
    EXPECT_EQ(moved.path(), path);
  }
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(entries(), 0u);

  auto missing = TempFolder::Create(dir_ + "/nope", ".vesko-stage-");
  ASSERT_FALSE(missing);
  // The six characters for mkdtemp appear as a star in the message.
  EXPECT_EQ(missing.error().text(),
            "mkdir " + dir_ + "/nope/.vesko-stage-*: no such file or directory");
}

TEST_F(TempDirEnv, InterruptRemovesLiveTempFolders) {
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    InstallInterruptCleanup();
    auto folder = TempFolder::Create(dir_, ".vesko-stage-");
    auto file = TempFile::Create("vesko-download-*.zip");
    if (!folder || !file) ::_exit(3);
    // Enough names to need more than one directory read in the handler: a record for a name this
    // short takes 24 bytes, so 300 of them need 7200, more than its 4096-byte buffer.
    for (int i = 0; i < 300; ++i) {
      if (!File::Create(folder->path() + "/" + std::to_string(i))) ::_exit(3);
    }
    ::raise(SIGINT);
    ::_exit(4);  // not reached
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGINT);
  EXPECT_EQ(entries(), 0u);
}

// A directory of its own for each atomic write test; the umask is fixed so new-file modes
// are known.
class WriteFileAtomicTest : public ::testing::Test {
 protected:
  struct stat StatOf(const std::string& path) {
    // lstat, so that a symbolic link is reported as a link and not as its target.
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
  }

  testkit::TempDir dir_{"vesko-atomic-test"};
  // Under this umask a new file asked for with 0666 gets 0640.
  testkit::ScopedUmask umask_{027};
};

// A new file takes new_mode less the umask; a replaced one ignores both and passes its old bits
// through existing. So "tightened 0777" gives 0777 & 0700 = 0700 though new_mode is 0600, and
// "kept executable" stays 0755, where the umask would have made it 0750.
TEST_F(WriteFileAtomicTest, ModesOfNewAndReplacedFiles) {
  const struct {
    std::string name;
    int before;  // -1: no file yet
    mode_t new_mode;
    ExistingMode existing;
    int want;
  } cases[] = {
      {"new config", -1, 0666, ExistingMode::Keep(), 0640},
      {"new credentials", -1, 0600, ExistingMode::Tighten(0700), 0600},
      {"kept 0644", 0644, 0666, ExistingMode::Keep(), 0644},
      {"kept 0600", 0600, 0666, ExistingMode::Keep(), 0600},
      {"kept executable", 0755, 0600, ExistingMode::Keep(), 0755},
      {"tightened 0644", 0644, 0600, ExistingMode::Tighten(0700), 0600},
      {"tightened 0777", 0777, 0600, ExistingMode::Tighten(0700), 0700},
      {"tight already", 0400, 0600, ExistingMode::Tighten(0700), 0400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_.path(c.name);
    ino_t old_inode = 0;
    if (c.before >= 0) {
      // Longer than the new contents, so an overwrite without truncation would leave a visible
      // tail.
      dir_.write(c.name, "old contents that are longer", static_cast<mode_t>(c.before));
      old_inode = StatOf(path).st_ino;
    }
    Status st = WriteFileAtomic(path, "new", c.new_mode, c.existing);
    ASSERT_TRUE(st) << st.error().text();
    EXPECT_EQ(dir_.read(c.name), "new");
    EXPECT_EQ(dir_.mode(c.name), c.want);
    if (c.before >= 0) {
      // The old file still exists while the new one is written, so the two cannot share an inode
      // number.
      EXPECT_NE(StatOf(path).st_ino, old_inode);  // renamed over, not rewritten
    }
  }
  std::vector<std::string> want_names;
  for (const auto& c : cases) want_names.push_back(c.name);
  std::sort(want_names.begin(), want_names.end());
  EXPECT_EQ(dir_.list(), want_names);  // no temporary file left
}

TEST_F(WriteFileAtomicTest, ASymlinkAtThePathIsReplacedNotFollowed) {
  const std::string victim = dir_.write("victim", "keep me", 0644);
  const std::string link = dir_.path("config.json");
  ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
  Status st = WriteFileAtomic(link, "new", 0600, ExistingMode::Keep());
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_TRUE(S_ISREG(StatOf(link).st_mode));
  EXPECT_EQ(dir_.read("config.json"), "new");
  // The link is not a regular file, so Keep has nothing to keep and the mode comes from new_mode:
  // 0600, which the umask leaves alone.
  EXPECT_EQ(dir_.mode("config.json"), 0600);
  EXPECT_EQ(dir_.read("victim"), "keep me");
  EXPECT_EQ(dir_.mode("victim"), 0644);
  EXPECT_EQ(dir_.list(), (std::vector<std::string>{"config.json", "victim"}));
}

TEST_F(WriteFileAtomicTest, ADirectoryAtThePathIsAnError) {
  dir_.mkdir("config.json");
  Status st = WriteFileAtomic(dir_.path("config.json"), "new", 0666, ExistingMode::Keep());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "open " + dir_.path("config.json") + ": is a directory");
  // The directory is noticed before a temporary file is made, so nothing else may appear here.
  EXPECT_EQ(dir_.list(), (std::vector<std::string>{"config.json"}));
}

// Runs body in a child process and returns what it wrote to the pipe; a root child drops to
// nobody first, as file permissions do not stop root.
std::string inChild(const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    // The group is dropped first: once the user id is no longer root, the process may not change
    // its group.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    std::string out = body();
    (void)!::write(fds[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buf[512];
  // The parent has closed its own write end, so read returns 0 once the child is gone. Reading
  // before waitpid also keeps a child with much to say from blocking on a full pipe.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) {
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed";
  return out;
}

TEST_F(WriteFileAtomicTest, FailuresLeaveTheTargetAndNoTemporaryFile) {
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);  // the child may have to get in as nobody
  const std::string ro = dir_.mkdir("ro");
  const std::string target = dir_.write("ro/config.json", "old", 0644);
  // Making the temporary file needs write permission on the directory, so this stops the
  // replacement whatever the mode of the file itself.
  ASSERT_EQ(::chmod(ro.c_str(), 0555), 0);
  EXPECT_EQ(inChild([&] {
              Status st = WriteFileAtomic(target, "new", 0666, ExistingMode::Keep());
              return st ? std::string("<ok>") : st.error().text();
            }),
            "open " + target + ": permission denied");
  EXPECT_EQ(dir_.read("ro/config.json"), "old");
  EXPECT_EQ(dir_.mode("ro/config.json"), 0644);
  EXPECT_EQ(dir_.list("ro"), (std::vector<std::string>{"config.json"}));

  // A write that fails half-way: the file size limit stops it after 4 bytes.
  const std::string rw = dir_.mkdir("rw");
  // The child may run as nobody and must be able to create its temporary file here, so that the
  // write is what fails.
  ASSERT_EQ(::chmod(rw.c_str(), 0777), 0);
  const std::string big = dir_.write("rw/big", "old", 0644);
  ASSERT_EQ(::chmod(big.c_str(), 0666), 0);
  EXPECT_EQ(inChild([&] {
              ::signal(SIGXFSZ, SIG_IGN);
              // Of the 14 bytes the first write stores 4 and the next fails with EFBIG. SIGXFSZ is
              // ignored above because its default action would kill the child before it could
              // report the error.
              rlimit limit{4, 4};
              ::setrlimit(RLIMIT_FSIZE, &limit);
              Status st = WriteFileAtomic(big, "more than four", 0666, ExistingMode::Keep());
              return st ? std::string("<ok>") : st.error().text();
            }),
            "write " + big + ": file too large");
  // The failure came before the rename, so the old file keeps its contents and mode, and the
  // half-written one is removed by its owner.
  EXPECT_EQ(dir_.read("rw/big"), "old");
  EXPECT_EQ(dir_.mode("rw/big"), 0666);
  EXPECT_EQ(dir_.list("rw"), (std::vector<std::string>{"big"}));
}

}  // namespace
}  // namespace vesko
