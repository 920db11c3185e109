#include "archive/extract.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/openat2.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "archive/archive.h"
#include "archive/extract_destination.h"
#include "archive/zip_writer.h"
#include "base/file.h"
#include "test/support/emulation.h"
#include "test/support/raw_zip.h"

namespace vesko::archive {
namespace {

using namespace vesko::archive::testkit;

// Writes an archive of (name, contents) entries with our writer, which takes any name.
void makeZip(const std::string& path,
             const std::vector<std::pair<std::string, std::string>>& entries) {
  auto file = File::Create(path);
  ASSERT_TRUE(file);
  ZipWriter zw(*file);
  for (const auto& [name, data] : entries) {
    auto w = zw.CreateEntry(name);
    ASSERT_TRUE(w);
    ASSERT_TRUE((*w)->Write(AsBytes(data)));
  }
  ASSERT_TRUE(zw.Close());
}

// Every regular file below dir, as relative path -> contents.
std::map<std::string, std::string> tree(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) files[fs::relative(e.path(), dir).string()] = ReadFile(e.path());
  }
  return files;
}

TEST(TopLevelName, Table) {
  struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"docs/report.pdf", "docs"},
      {"/docs/report.pdf", "docs"},
      {"notes.txt", "notes.txt"},
      {"photos/", "photos"},
      {"//x", ""},
      {"/", ""},
      {"", ""},
      {"./a.txt", "."},
      {"a/../b", "a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(TopLevelName(c.in), c.want);
  }
}

// Extraction leaves the modes to the umask, so the fixture sets one that differs from the
// usual 022: the checks then hold whatever umask the tests were started with.
constexpr mode_t kUmask = 027;

class ExtractTest : public ::testing::Test {
 protected:
  std::string zip() { return scratch_.str("in.zip"); }
  fs::path dest() { return scratch_.path() / "dest"; }
  vesko::testkit::ScopedUmask umask_{kUmask};
  ScratchDir scratch_;
};

TEST_F(ExtractTest, RoundTripOfAPackedTree) {
  WriteFile(scratch_.path() / "src" / "docs" / "a.txt", "alpha\n");
  WriteFile(scratch_.path() / "src" / "docs" / "sub" / "big.bin",
            std::string(3 * 1024 * 1024 + 5, 'q'));
  WriteFile(scratch_.path() / "src" / "top.txt", "");
  ScratchDir tmp;
  SetTmpDir env(tmp.str());
  std::string packed;
  {
    ChangeDir cd(scratch_.path() / "src");
    auto z = ToTemp(Scan({"docs", "top.txt"}), "");
    ASSERT_TRUE(z) << z.error().text();
    packed = z->Release();  // removed with tmp
  }
  fs::create_directories(dest());
  ChangeDir cd(dest());
  auto tops = Extract(packed, ".");
  ASSERT_TRUE(tops) << tops.error().text();
  EXPECT_EQ(*tops, (std::vector<std::string>{"docs", "top.txt"}));
  EXPECT_EQ(tree(dest()), tree(scratch_.path() / "src"));
  struct stat st;
  ASSERT_EQ(::stat((dest() / "docs" / "sub").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);  // 0755 less the umask
  ASSERT_EQ(::stat((dest() / "docs" / "a.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);  // 0666 less the umask
}

// The names reported are those written: each entry's cleaned path below the destination,
// not its name as stored, so a caller that shows them shows what changed on disk.
TEST_F(ExtractTest, ReportsTheNamesWrittenNotTheNamesStored) {
  makeZip(zip(), {{"holiday.jpg/../.bashrc", "owned\n"},
                  {"./docs/a.txt", "a"},
                  {"/abs/b.txt", "b"},
                  {"x/../docs/c.txt", "c"},
                  {"holiday.jpg", "jpeg"}});
  auto got = Extract(zip(), dest().string());
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, (std::vector<std::string>{".bashrc", "docs", "abs", "holiday.jpg"}));
  EXPECT_EQ(tree(dest()), (std::map<std::string, std::string>{{".bashrc", "owned\n"},
                                                              {"abs/b.txt", "b"},
                                                              {"docs/a.txt", "a"},
                                                              {"docs/c.txt", "c"},
                                                              {"holiday.jpg", "jpeg"}}));
}

// Whatever bytes a name holds but "/" and NUL, it lands under those bytes: control
// characters in names our writer marks as UTF-8 and in names it leaves unmarked, and names
// that are not UTF-8 at all.
TEST_F(ExtractTest, NamesOfAnyBytesLandAsStored) {
  const std::vector<std::string> names = {
      "a\001b.txt", "esc\x1b[2J", "caf\xc3\xa9\x01", "\xe6\x97\xa5\x1b", "not utf-8 \xff\xfe",
      "\xc3\x01",   "del\x7f",    "tab\tcr\rlf\n",   "back\\slash\x02",  "\x1f\x80\xc0\x9b",
  };
  std::vector<std::pair<std::string, std::string>> entries;
  for (const auto& n : names) entries.emplace_back(n, "bytes of " + n);
  entries.emplace_back("dir\x01\xff/in\x1b.txt", "inner");
  makeZip(zip(), entries);
  auto got = Extract(zip(), dest().string());
  ASSERT_TRUE(got) << got.error().text();
  std::vector<std::string> tops = names;
  tops.push_back("dir\x01\xff");
  EXPECT_EQ(*got, tops);
  std::map<std::string, std::string> want;
  for (const auto& [name, data] : entries) want[name] = data;
  EXPECT_EQ(tree(dest()), want);
}

TEST_F(ExtractTest, NamesAreKeptInsideTheDestination) {
  const std::string d = fs::weakly_canonical(dest()).string();
  struct {
    std::string name;
    std::string error;     // empty: accepted
    std::string lands_at;  // relative to dest, for accepted file entries
  } cases[] = {
      {"..", "unsafe path in archive: \"..\"", ""},
      {"../x", "unsafe path in archive: \"../x\"", ""},
      {"a/../../x", "unsafe path in archive: \"a/../../x\"", ""},
      {"/../x", "unsafe path in archive: \"/../x\"", ""},
      {"../dest-sibling/x", "unsafe path in archive: \"../dest-sibling/x\"", ""},
      {"a/../b", "", "b"},
      {"/etc/x", "", "etc/x"},
      {"//x", "", "x"},
      {"./c", "", "c"},
      {"a\\..\\..\\x", "", "a\\..\\..\\x"},  // a backslash is a plain character here
      {"..\\x", "", "..\\x"},
      {".", "open " + d + ": is a directory", ""},
      {"", "open " + d + ": is a directory", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dest());
    fs::remove_all(scratch_.path() / "x");
    makeZip(zip(), {{c.name, "data"}});
    auto got = Extract(zip(), dest().string());
    if (!c.error.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().text(), c.error);
      EXPECT_FALSE(fs::exists(scratch_.path() / "x"));
      continue;
    }
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(tree(dest()), (std::map<std::string, std::string>{{c.lands_at, "data"}}));
  }
}

TEST_F(ExtractTest, UnsafeEntryStopsAfterEarlierEntries) {
  makeZip(zip(), {{"first.txt", "1"}, {"sub/../../evil", "x"}, {"third.txt", "3"}});
  auto got = Extract(zip(), dest().string());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "unsafe path in archive: \"sub/../../evil\"");
  EXPECT_EQ(tree(dest()), (std::map<std::string, std::string>{{"first.txt", "1"}}));
  EXPECT_FALSE(fs::exists(scratch_.path() / "evil"));
}

// Whether this kernel (or emulator) has openat2; without it extraction refuses every link.
bool haveOpenat2() {
  open_how how{};
  how.flags = O_PATH | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH;
  const long fd = ::syscall(SYS_openat2, AT_FDCWD, ".", &how, sizeof how);
  if (fd < 0) return false;
  ::close(static_cast<int>(fd));
  return true;
}

TEST_F(ExtractTest, LinksInTheDestinationCannotLeadOutside) {
  fs::create_directories(dest() / "inside");
  fs::create_directories(scratch_.path() / "outside");
  fs::create_directory_symlink(scratch_.path() / "outside", dest() / "out");
  fs::create_directory_symlink("inside", dest() / "in");
  fs::create_symlink(scratch_.path() / "outside" / "f", dest() / "outfile");
  const std::string d = fs::weakly_canonical(dest()).string();
  // The link is the destination's, not the archive's doing: the message names it.
  const std::string in_the_way = "a symbolic link in the destination is in the way: " + d;
  const bool openat2 = haveOpenat2();
  struct {
    std::string name;
    std::string error;
  } cases[] = {
      {"out/x", in_the_way + "/out (entry \"out/x\")"},
      {"out/deep/x", in_the_way + "/out (entry \"out/deep/x\")"},
      {"outfile", in_the_way + "/outfile (entry \"outfile\")"},
      // A link that stays inside is followed where openat2 can check that it does.
      {"in/x", openat2 ? "" : in_the_way + "/in (entry \"in/x\")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    makeZip(zip(), {{c.name, "data"}});
    auto got = Extract(zip(), dest().string());
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error().text();
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().text(), c.error);
    }
  }
  EXPECT_EQ(tree(scratch_.path() / "outside"), (std::map<std::string, std::string>{}));
  if (openat2) {
    EXPECT_EQ(ReadFile(dest() / "inside" / "x"), "data");
  } else {
    EXPECT_FALSE(fs::exists(dest() / "inside" / "x"));
  }
}

TEST_F(ExtractTest, OverwritesFilesAndReusesDirectories) {
  WriteFile(dest() / "a" / "old.txt", "old");
  WriteFile(dest() / "a" / "f.txt", "previous contents that are longer");
  makeZip(zip(), {{"a/f.txt", "first"}, {"a/f.txt", "second"}});
  auto got = Extract(zip(), dest().string());
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, std::vector<std::string>{"a"});
  EXPECT_EQ(tree(dest()),
            (std::map<std::string, std::string>{{"a/f.txt", "second"}, {"a/old.txt", "old"}}));
}

TEST_F(ExtractTest, FileWhereADirectoryIsNeeded) {
  const std::string d = fs::weakly_canonical(dest()).string();
  makeZip(zip(), {{"a", "file"}, {"a/b", "x"}});
  auto got = Extract(zip(), dest().string());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "mkdir " + d + "/a: not a directory");
}

TEST_F(ExtractTest, ArchivesFromInfoZip) {
  // Directory entries, a symbolic link stored as a link, an executable file.
  const fs::path src = scratch_.path() / "src";
  WriteFile(src / "pkg" / "run.sh", "#!/bin/sh\n");
  fs::permissions(src / "pkg" / "run.sh", fs::perms::owner_all);
  fs::create_directories(src / "pkg" / "emptydir");
  fs::create_symlink("run.sh", src / "pkg" / "link");
  CommandResult r = RunCommand("cd " + src.string() + " && zip -q -r -y " + zip() + " pkg");
  ASSERT_EQ(r.status, 0) << r.output;
  auto got = Extract(zip(), dest().string());
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, std::vector<std::string>{"pkg"});
  EXPECT_TRUE(fs::is_directory(dest() / "pkg" / "emptydir"));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dest() / "pkg" / "link")));
  EXPECT_EQ(ReadFile(dest() / "pkg" / "link"), "run.sh");
  struct stat st;
  ASSERT_EQ(::stat((dest() / "pkg" / "run.sh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);  // the archive's 0700 is not applied
}

TEST_F(ExtractTest, DamagedEntryFailsDuringItsCopy) {
  makeZip(zip(),
          {{"good.txt", "fine"}, {"bad.txt", std::string(70000, 'z')}, {"after.txt", "late"}});
  // Flip the stored CRC-32 of bad.txt in the central directory (its last mention).
  std::string bytes = ReadFile(zip());
  const size_t name_at = bytes.rfind("bad.txt");
  ASSERT_EQ(Le(bytes, name_at - 46, 4), 0x02014b50u);
  bytes[name_at - 46 + 16] ^= 0x01;
  WriteFile(zip(), bytes);
  WriteFile(dest() / "bad.txt", "the old file");
  auto got = Extract(zip(), dest().string());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "zip: CRC error");
  // Entries are written whole beside their target and renamed over it once checked: the
  // damaged one never stands under its name, and what stood there stays.
  EXPECT_EQ(tree(dest()), (std::map<std::string, std::string>{{"good.txt", "fine"},
                                                              {"bad.txt", "the old file"}}));
}

TEST_F(ExtractTest, WhatStandsUnderAnEntrysNameIsReplacedNeverWrittenThrough) {
  // A hard link to a file outside the destination, and a FIFO that an open for writing
  // would wait on forever.
  WriteFile(scratch_.path() / "outside" / "secret", "keep me");
  fs::create_directories(dest());
  fs::create_hard_link(scratch_.path() / "outside" / "secret", dest() / "linked.txt");
  ASSERT_EQ(::mkfifo((dest() / "fifo.txt").c_str(), 0644), 0);
  makeZip(zip(), {{"linked.txt", "new linked"}, {"fifo.txt", "new fifo"}});
  auto got = Extract(zip(), dest().string());
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(ReadFile(scratch_.path() / "outside" / "secret"), "keep me");
  EXPECT_EQ(tree(dest()), (std::map<std::string, std::string>{{"linked.txt", "new linked"},
                                                              {"fifo.txt", "new fifo"}}));
  struct stat st;
  ASSERT_EQ(::stat((dest() / "linked.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_nlink, 1u);
  EXPECT_EQ(st.st_mode & 07777, 0640u);  // 0666 less the umask, like any new file
}

TEST_F(ExtractTest, AnExistingDirectoryIsNotReplacedByAFile) {
  const std::string d = fs::weakly_canonical(dest()).string();
  WriteFile(dest() / "a" / "keep.txt", "kept");
  makeZip(zip(), {{"a", "file"}});
  auto got = Extract(zip(), dest().string());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "open " + d + "/a: is a directory");
  EXPECT_EQ(tree(dest()), (std::map<std::string, std::string>{{"a/keep.txt", "kept"}}));
  EXPECT_EQ(std::distance(fs::directory_iterator(dest()), fs::directory_iterator()), 1);
}

// Small files are made on several threads a batch at a time and renamed in archive order:
// the outcome must be that of one entry after another, whatever lands in one batch.
// Many names twice in one batch, both made at once on the threads: every later one wins.
TEST_F(ExtractTest, EveryLaterFileOfANameWinsInABatch) {
  std::vector<std::pair<std::string, std::string>> entries;
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 400; ++i) {
      entries.emplace_back(fmt::format("d{}/{}.txt", i % 7, i), round == 0 ? "earlier" : "later");
    }
  }
  makeZip(zip(), entries);
  auto got = Extract(zip(), dest().string());
  ASSERT_TRUE(got) << got.error().text();
  std::map<std::string, std::string> want;
  for (int i = 0; i < 400; ++i) want[fmt::format("d{}/{}.txt", i % 7, i)] = "later";
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dest())) {
    if (e.is_regular_file()) files[fs::relative(e.path(), dest()).string()] = ReadFile(e.path());
  }
  EXPECT_EQ(files, want);
}

TEST_F(ExtractTest, ABatchOfSmallFilesEndsAsOneByOne) {
  const std::string d = fs::weakly_canonical(dest()).string();
  using Files = std::map<std::string, std::string>;
  // Enough files around each case to spread a batch over the threads.
  std::vector<std::pair<std::string, std::string>> before, after;
  for (int i = 0; i < 40; ++i) before.emplace_back(fmt::format("pre/{}.txt", i), "p");
  for (int i = 0; i < 40; ++i) after.emplace_back(fmt::format("post/{}.txt", i), "q");
  Files pre;
  for (const auto& [name, data] : before) pre[name] = data;
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> middle;
    std::string existing_dir;  // made in the destination first, when not empty
    std::string error;         // empty: the archive extracts
    Files want;                // besides pre/ (and post/ when it extracts)
  } cases[] = {
      {"the same name twice",
       {{"same.txt", "first"}, {"x", "x"}, {"same.txt", "second"}},
       "",
       "",
       {{"same.txt", "second"}, {"x", "x"}}},
      {"a file, then a directory of its name",
       {{"f", "file"}, {"g", "g"}, {"f/", ""}},
       "",
       "mkdir " + d + "/f: not a directory",
       {{"f", "file"}, {"g", "g"}}},
      {"a file, then a file below its name",
       {{"f", "file"}, {"f/inner", "i"}},
       "",
       "mkdir " + d + "/f: not a directory",
       {{"f", "file"}}},
      {"a directory, then a file of its name",
       {{"e/", ""}, {"g", "g"}, {"e", "file"}},
       "",
       "open " + d + "/e: is a directory",
       {{"g", "g"}}},
      {"a failing entry in the middle",
       {{"a", "1"}, {"busy", "2"}, {"new/c", "3"}, {"d", "4"}},
       "busy",
       "open " + d + "/busy: is a directory",
       {{"a", "1"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dest());
    fs::remove(zip());
    if (!c.existing_dir.empty()) fs::create_directories(dest() / c.existing_dir);
    std::vector<std::pair<std::string, std::string>> entries = before;
    entries.insert(entries.end(), c.middle.begin(), c.middle.end());
    entries.insert(entries.end(), after.begin(), after.end());
    makeZip(zip(), entries);
    auto got = Extract(zip(), dest().string());
    Files want = pre;
    want.insert(c.want.begin(), c.want.end());
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error().text();
      for (const auto& [name, data] : after) want[name] = data;
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().text(), c.error);
      // Nothing after the failing entry: no file, no directory, no temporary file.
      EXPECT_FALSE(fs::exists(dest() / "post"));
      EXPECT_FALSE(fs::exists(dest() / "new"));
    }
    EXPECT_EQ(tree(dest()), want);
    for (const auto& e : fs::recursive_directory_iterator(dest())) {
      EXPECT_FALSE(e.path().filename().string().starts_with(".vesko-extract-")) << e.path();
    }
  }
}

#if defined(__aarch64__)
constexpr unsigned kAuditArch = AUDIT_ARCH_AARCH64;
#else
constexpr unsigned kAuditArch = AUDIT_ARCH_X86_64;
#endif

// Makes openat2 fail with EPERM in this process, as a seccomp filter of a container or
// sandbox may; every other call is let through. Only for a process about to end.
void refuseOpenat2() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog prog{static_cast<unsigned short>(std::size(filter)), filter};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0) {
    std::perror("seccomp");
    std::_Exit(2);
  }
}

// Where openat2 is refused with anything (EPERM under a seccomp filter, not only ENOSYS on
// an old kernel), extraction walks element by element instead, with the same safety.
TEST_F(ExtractTest, WithoutOpenat2ExtractionWorksAndStaysInside) {
  if (!vesko::testkit::TestEmulator().empty()) {
    GTEST_SKIP()
        << "qemu-user installs no seccomp filter (it would filter the emulator's own "
           "calls); it has no openat2 either, so the other extraction tests take this path";
  }
  fs::create_directories(dest());
  fs::create_directories(scratch_.path() / "outside");
  fs::create_directory_symlink(scratch_.path() / "outside", dest() / "out");
  makeZip(zip(), {{"docs/a.txt", "alpha"}});
  const std::string unsafe = scratch_.str("unsafe.zip");
  makeZip(unsafe, {{"out/x", "data"}});
  const std::string in_the_way = "a symbolic link in the destination is in the way: " +
                                 fs::weakly_canonical(dest()).string() + "/out (entry \"out/x\")";
  EXPECT_EXIT(
      {
        refuseOpenat2();
        auto good = Extract(zip(), dest().string());
        if (!good) {
          std::fprintf(stderr, "extract: %s\n", good.error().text().c_str());
          std::_Exit(1);
        }
        auto bad = Extract(unsafe, dest().string());
        if (bad || bad.error().text() != in_the_way) {
          std::fprintf(stderr, "unsafe: %s\n", bad ? "accepted" : bad.error().text().c_str());
          std::_Exit(1);
        }
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(tree(dest()), (std::map<std::string, std::string>{{"docs/a.txt", "alpha"}}));
  EXPECT_EQ(tree(scratch_.path() / "outside"), (std::map<std::string, std::string>{}));
}

// Rewrites the uncompressed size the central directory gives for the entry name.
void declareSize(std::string& bytes, const std::string& name, uint32_t size) {
  const size_t name_at = bytes.rfind(name);
  ASSERT_NE(name_at, std::string::npos);
  ASSERT_EQ(Le(bytes, name_at - 46, 4), 0x02014b50u);
  for (size_t i = 0; i < 4; ++i) bytes[name_at - 46 + 24 + i] = static_cast<char>(size >> (8 * i));
}

TEST_F(ExtractTest, AnEntryStopsAtItsDeclaredSize) {
  // 64 MiB that deflate to a few dozen KiB, declared as 1 KiB: a small download must not
  // fill the disk.
  makeZip(zip(), {{"small.txt", "fine"}, {"bomb.bin", std::string(64 << 20, '\0')}});
  std::string bytes = ReadFile(zip());
  declareSize(bytes, "bomb.bin", 1024);
  WriteFile(zip(), bytes);
  auto got = Extract(zip(), dest().string());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "zip: bomb.bin: more than the declared 1024 bytes");
  EXPECT_EQ(tree(dest()), (std::map<std::string, std::string>{{"small.txt", "fine"}}));
}

// Bytes that do not compress, the same on every run.
std::string noise(size_t size) {
  std::string s(size, '\0');
  uint64_t x = 0x9e3779b97f4a7c15;
  for (char& c : s) {
    x = x * 6364136223846793005u + 1442695040888963407u;
    c = static_cast<char>(x >> 56);
  }
  return s;
}

// Lines of words: compresses well.
std::string words(size_t size) {
  std::string s;
  for (int i = 0; s.size() < size; ++i) s += fmt::format("line {} of the quick brown fox\n", i);
  s.resize(size);
  return s;
}

// Packs files (written below scratch/src) with Info-ZIP: "-0" stores them, "-6" deflates.
void infoZip(const ScratchDir& scratch, const std::string& zip,
             const std::vector<std::pair<std::string, std::string>>& entries,
             const std::string& level) {
  const fs::path src = scratch.path() / "src";
  fs::remove_all(src);
  std::string names;
  for (const auto& [name, data] : entries) {
    WriteFile(src / name, data);
    names += " " + name;
  }
  CommandResult r = RunCommand("cd " + src.string() + " && zip -q " + level + " " + zip + names);
  ASSERT_EQ(r.status, 0) << r.output;
}

// Rewrites a little-endian field of the central directory record for the entry name.
void patchCentral(std::string& bytes, const std::string& name, size_t field, uint32_t value) {
  const size_t name_at = bytes.rfind(name);
  ASSERT_NE(name_at, std::string::npos);
  ASSERT_EQ(Le(bytes, name_at - 46, 4), 0x02014b50u);
  for (size_t i = 0; i < 4; ++i)
    bytes[name_at - 46 + field + i] = static_cast<char>(value >> (8 * i));
}

TEST_F(ExtractTest, LargeEntriesStoredAndDeflated) {
  // Each entry spans several reads and writes; an empty one and a tiny one too.
  const std::vector<std::pair<std::string, std::string>> entries = {
      {"noise.bin", noise(3 << 20)}, {"words.txt", words(5 << 20)}, {"empty", ""}, {"one", "x"}};
  const std::map<std::string, std::string> want(entries.begin(), entries.end());
  for (const std::string level : {"ours", "-0", "-6"}) {
    SCOPED_TRACE(level);
    fs::remove_all(dest());
    fs::remove(zip());
    if (level == "ours") {
      makeZip(zip(), entries);
    } else {
      infoZip(scratch_, zip(), entries, level);
    }
    auto got = Extract(zip(), dest().string());
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(tree(dest()), want);
  }
}

// Whether the filesystem of dir leaves a skipped range unallocated: a file with one byte
// written 8 MiB in should take far less than 8 MiB.
bool holesSupported(const fs::path& dir) {
  const fs::path probe = dir / "hole-probe";
  const int fd = ::open(probe.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
  if (fd < 0) return false;
  const bool wrote = ::pwrite(fd, "x", 1, 8 << 20) == 1;
  struct stat st {};
  const bool stated = ::fstat(fd, &st) == 0;
  ::close(fd);
  fs::remove(probe);
  return wrote && stated && static_cast<uint64_t>(st.st_blocks) * 512 < (1 << 20);
}

// Bytes the file at path takes on disk.
uint64_t allocated(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return static_cast<uint64_t>(st.st_blocks) * 512;
}

TEST_F(ExtractTest, LongRunsOfZerosBecomeHoles) {
  const std::string zeros(8 << 20, '\0');
  const std::string long_zeros(64 << 20, '\0');
  struct Want {
    std::string name;
    std::string data;
    size_t zero_run;  // zeros the file may leave unallocated
  };
  const std::vector<Want> files = {
      {"start.bin", zeros + noise(100000), zeros.size()},
      // Neither end of the run on a block boundary.
      {"middle.bin", noise(70001) + long_zeros + noise(5), long_zeros.size()},
      // The size comes from the end of the run, not from the last byte written.
      {"end.bin", noise(3) + zeros, zeros.size()},
      {"all.bin", zeros, zeros.size()},
      // Short runs of zeros in data, none a whole aligned block.
      {"noise.bin", noise(3 << 20) + std::string(65535, '\0') + noise(7), 0},
  };
  std::vector<std::pair<std::string, std::string>> entries;
  for (const Want& f : files) entries.emplace_back(f.name, f.data);
  fs::create_directories(dest());
  const bool holes = holesSupported(dest());
  if (!holes) std::fprintf(stderr, "no holes in %s: allocation not checked\n", dest().c_str());
  for (const std::string level : {"ours", "-0"}) {
    SCOPED_TRACE(level);
    fs::remove_all(dest());
    fs::remove(zip());
    if (level == "ours") {
      makeZip(zip(), entries);
    } else {
      infoZip(scratch_, zip(), entries, level);
      fs::remove_all(scratch_.path() / "src");
    }
    auto got = Extract(zip(), dest().string());
    ASSERT_TRUE(got) << got.error().text();
    for (const Want& f : files) {
      SCOPED_TRACE(f.name);
      const fs::path path = dest() / f.name;
      EXPECT_EQ(fs::file_size(path), f.data.size());
      EXPECT_TRUE(ReadFile(path) == f.data);
      if (holes && f.zero_run > 0) {
        // The rest of the file, plus a block on each side of the run and the filesystem's own.
        EXPECT_LT(allocated(path), f.data.size() - f.zero_run + (1 << 20));
      }
    }
  }
}

// Writes in pieces of any size, across block boundaries: the file holds exactly the bytes
// given, zeros where skipped, its size counts a hole at the end, and a run of zeros takes
// no space however the writes split it.
TEST(SparseFileWriter, PiecesOfAnySizeLandAsGiven) {
  constexpr size_t kBlock = extraction::SparseFileWriter::kHoleBlock;
  const std::string z(5 * kBlock, '\0');
  // 16 MiB of zeros in pieces that end anywhere but on a block boundary.
  std::vector<std::string> odd_pieces = {"a"};
  for (size_t left = 16 << 20; left > 0;) {
    odd_pieces.push_back(std::string(std::min<size_t>(left, 100003), '\0'));
    left -= odd_pieces.back().size();
  }
  odd_pieces.push_back("b");
  struct Case {
    const char* what;
    std::vector<std::string> pieces;
    size_t hole;  // zeros that may be left unallocated
  } cases[] = {
      {"hole at the start", {z.substr(0, kBlock - 1), z.substr(0, 1), "a"}, 0},
      {"hole at the end, on a boundary", {"a", z.substr(0, 3 * kBlock - 1)}, 0},
      {"hole at the end, past a boundary", {"a", z.substr(0, 3 * kBlock)}, 0},
      {"hole in the middle, split",
       {"abc", z.substr(0, 2 * kBlock + 1), z.substr(0, kBlock), "d"},
       0},
      {"zeros short of a block", {"a", z.substr(0, kBlock - 2), "b"}, 0},
      {"data after zeros in the same block", {z.substr(0, 10), "a", z.substr(0, 5), "b"}, 0},
      {"only zeros", {z, z}, 0},
      {"nothing", {}, 0},
      {"one large piece", {noise(3) + z + noise(kBlock) + z}, 0},
      {"a long run in odd pieces", odd_pieces, 16 << 20},
  };
  ScratchDir dir;
  const bool holes = holesSupported(dir.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path path = dir.path() / "out";
    fs::remove(path);
    auto file = vesko::File::Create(path.string());
    ASSERT_TRUE(file);
    extraction::SparseFileWriter w(*file);
    std::string want;
    for (const std::string& piece : c.pieces) {
      auto wrote = w.Write(AsBytes(piece));
      ASSERT_TRUE(wrote) << wrote.error().text();
      EXPECT_EQ(*wrote, piece.size());
      want += piece;
    }
    ASSERT_TRUE(w.Finish());
    ASSERT_TRUE(file->Close());
    EXPECT_EQ(fs::file_size(path), want.size());
    EXPECT_TRUE(ReadFile(path) == want);
    if (holes && c.hole > 0) {
      EXPECT_LT(allocated(path), want.size() - c.hole + (1 << 20));
    }
  }
}

TEST_F(ExtractTest, DamagedEntriesAreReportedAndLeaveNothingBehind) {
  constexpr size_t kSize = 3 << 20;
  constexpr size_t kCrcField = 16, kCompSizeField = 20, kSizeField = 24;
  struct Case {
    const char* what;
    const char* level;  // "ours" deflates with our writer, "-0" stores with Info-ZIP
    size_t field;       // central directory field rewritten; 0: the entry's first data byte
    int64_t delta;      // added to the field (which stops at 0), or xored into the byte
    std::string error;
  } cases[] = {
      {"deflated, CRC-32 off by one bit", "ours", kCrcField, 1, "zip: CRC error"},
      {"stored, CRC-32 off by one bit", "-0", kCrcField, 1, "zip: CRC error"},
      {"deflated, one byte more declared", "ours", kSizeField, 1,
       fmt::format("zip: data.bin: {} bytes instead of {}", kSize, kSize + 1)},
      {"stored, one byte more declared", "-0", kSizeField, 1, "zip: zip archive inconsistent"},
      {"deflated, one byte less declared", "ours", kSizeField, -1,
       fmt::format("zip: data.bin: more than the declared {} bytes", kSize - 1)},
      {"stored, one byte less declared", "-0", kSizeField, -1,
       fmt::format("zip: data.bin: more than the declared {} bytes", kSize - 1)},
      {"deflated, data ends early", "ours", kCompSizeField, -100, "zip: CRC error"},
      {"stored, data ends early", "-0", kCompSizeField, -100, "zip: CRC error"},
      {"deflated, no data at all", "ours", kCompSizeField, -int64_t{kSize},
       fmt::format("zip: data.bin: 0 bytes instead of {}", kSize)},
      {"deflated, stream damaged", "ours", 0, 0x5a, "zip: zlib error: data error"},
      {"stored, data damaged", "-0", 0, 0x5a, "zip: CRC error"},
  };
  const std::vector<std::pair<std::string, std::string>> entries = {
      {"first.txt", "fine"}, {"data.bin", words(kSize)}, {"last.txt", "late"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dest());
    fs::remove(zip());
    if (std::string(c.level) == "ours") {
      makeZip(zip(), entries);
    } else {
      infoZip(scratch_, zip(), entries, c.level);
    }
    std::string bytes = ReadFile(zip());
    const size_t name_at = bytes.rfind("data.bin");
    ASSERT_NE(name_at, std::string::npos);
    const size_t central = name_at - 46;
    if (c.field == 0) {
      const uint64_t local = Le(bytes, central + 42, 4);
      char& at = bytes[local + 30 + Le16(bytes, local + 26) + Le16(bytes, local + 28)];
      at = static_cast<char>(at ^ c.delta);
    } else {
      const int64_t value = static_cast<int64_t>(Le(bytes, central + c.field, 4)) + c.delta;
      patchCentral(bytes, "data.bin", c.field, static_cast<uint32_t>(std::max<int64_t>(value, 0)));
    }
    WriteFile(zip(), bytes);
    auto got = Extract(zip(), dest().string());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), c.error);
    EXPECT_EQ(tree(dest()), (std::map<std::string, std::string>{{"first.txt", "fine"}}));
  }
}

// Raw deflate of data with a zlib flush (Z_FULL_FLUSH or Z_SYNC_FLUSH) every 128 KiB.
std::string deflateFlushed(const std::string& data, int flush) {
  constexpr size_t kEvery = 128 * 1024;
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, data.size()) + data.size() / kEvery * 16 + 64, '\0');
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  for (size_t at = 0; at < data.size() || at == 0;) {
    const size_t n = std::min(kEvery, data.size() - at);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()) + at);
    z.avail_in = static_cast<uInt>(n);
    at += n;
    EXPECT_EQ(deflate(&z, at == data.size() ? Z_FINISH : flush),
              at == data.size() ? Z_STREAM_END : Z_OK);
    if (data.empty()) break;
  }
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// A zip of stored entries and, last, one deflated entry whose stream is given.
std::string zipWithStream(const std::vector<std::pair<std::string, std::string>>& stored,
                          const std::string& name, const std::string& stream,
                          const std::string& data) {
  auto le = [](std::string& to, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) to += static_cast<char>(v >> (8 * i));
  };
  std::string local, central;
  auto add = [&](const std::string& n, const std::string& bytes, uint16_t method, uint32_t crc,
                 uint64_t size) {
    const uint64_t offset = local.size();
    std::string common;
    le(common, 20, 2), le(common, 0, 2), le(common, method, 2), le(common, 0, 4);
    le(common, crc, 4), le(common, bytes.size(), 4), le(common, size, 4), le(common, n.size(), 2);
    le(common, 0, 2);
    le(local, 0x04034b50, 4), local += common, local += n, local += bytes;
    le(central, 0x02014b50, 4), le(central, 20, 2), central += common;
    le(central, 0, 2), le(central, 0, 2), le(central, 0, 2), le(central, 0, 4),
        le(central, offset, 4);
    central += n;
  };
  for (const auto& [n, d] : stored)
    add(n, d, 0,
        static_cast<uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(d.data()), static_cast<uInt>(d.size()))),
        d.size());
  add(name, stream, 8,
      static_cast<uint32_t>(
          crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()))),
      data.size());
  std::string end;
  le(end, 0x06054b50, 4), le(end, 0, 4), le(end, stored.size() + 1, 2),
      le(end, stored.size() + 1, 2);
  le(end, central.size(), 4), le(end, local.size(), 4), le(end, 0, 2);
  return local + central + end;
}

// A large entry whose encoder emptied its history every 128 KiB is inflated in segments on
// several threads; every other stream, and a damaged one, goes the sequential way: the bytes,
// and the errors, are those of one thread.
TEST_F(ExtractTest, LargeEntriesInSegmentsExtractAsOnOneThread) {
  const std::string text = words(12 << 20);
  std::string damaged = deflateFlushed(text, Z_FULL_FLUSH);
  damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x5a);
  // Stored blocks holding the marker bytes: a cut found there cannot be kept.
  std::string marked;
  while (marked.size() < (10 << 20)) marked += noise(1000) + std::string("\0\0\xff\xff", 4);
  struct Case {
    const char* what;
    std::string data;
    std::string stream;
    std::string error;
  } cases[] = {
      {"text, full flushes", text, deflateFlushed(text, Z_FULL_FLUSH), ""},
      {"random, full flushes", noise(10 << 20), deflateFlushed(noise(10 << 20), Z_FULL_FLUSH), ""},
      {"zeros, full flushes", std::string(64 << 20, '\0'),
       deflateFlushed(std::string(64 << 20, '\0'), Z_FULL_FLUSH), ""},
      {"markers in stored data", marked, deflateFlushed(marked, Z_NO_FLUSH), ""},
      {"text, sync flushes", text, deflateFlushed(text, Z_SYNC_FLUSH), ""},
      {"text, one segment damaged", text, damaged, "zip: CRC error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dest());
    WriteFile(zip(), zipWithStream({{"first.txt", "fine"}}, "big.bin", c.stream, c.data));
    auto got = Extract(zip(), dest().string());
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error().text();
      EXPECT_EQ(fs::file_size(dest() / "big.bin"), c.data.size());
      EXPECT_TRUE(ReadFile(dest() / "big.bin") == c.data);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().text(), c.error);
      EXPECT_EQ(tree(dest()), (std::map<std::string, std::string>{{"first.txt", "fine"}}));
    }
  }
}

TEST_F(ExtractTest, AFailedWriteStopsAtItsEntryAndLeavesNothingBehind) {
  // Writes happen on a second thread (a large entry's blocks, a small entry whole): the
  // failure must come back as that entry's error, with no work file left and nothing after
  // it made, not even the directory of the next entry.
  struct Case {
    const char* what;
    std::string data;
    rlim_t limit;  // largest file this process may write
  } cases[] = {
      {"large entry", noise(3 << 20), 2 << 20},
      {"small entry", std::string(300, 's'), 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dest());
    fs::remove(zip());
    makeZip(zip(), {{"first.txt", "fine"}, {"data.bin", c.data}, {"sub/last.txt", "late"}});
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    auto previous = std::signal(SIGXFSZ, SIG_IGN);  // EFBIG instead of the signal
    struct rlimit small = old;
    small.rlim_cur = c.limit;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto got = Extract(zip(), dest().string());
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    ASSERT_FALSE(got);
    const std::string d = fs::weakly_canonical(dest()).string();
    EXPECT_EQ(got.error().text(), "write " + d + "/data.bin: file too large");
    EXPECT_EQ(tree(dest()), (std::map<std::string, std::string>{{"first.txt", "fine"}}));
    EXPECT_FALSE(fs::exists(dest() / "sub"));
  }
}

TEST_F(ExtractTest, AnArchiveThatDoesNotFitIsRefusedBeforeWriting) {
  // A hundred entries declared at almost 4 GiB each: far beyond the free space here.
  std::vector<std::pair<std::string, std::string>> entries;
  for (int i = 0; i < 100; ++i) entries.emplace_back(fmt::format("f{:03}", i), "x");
  makeZip(zip(), entries);
  std::string bytes = ReadFile(zip());
  for (const auto& [name, data] : entries) declareSize(bytes, name, 0xfffffffe);
  WriteFile(zip(), bytes);
  auto got = Extract(zip(), dest().string());
  ASSERT_FALSE(got);
  const std::string d = fs::weakly_canonical(dest()).string();
  EXPECT_THAT(got.error().text(), ::testing::StartsWith("not enough free space in " + d +
                                                        ": the archive holds 400.0 GB, "));
  // The free space in the units the listing uses, whatever it is here.
  EXPECT_THAT(got.error().text(),
              ::testing::MatchesRegex(".*, [0-9]+(\\.[0-9] [KMGTPE]| )B are free"));
  EXPECT_FALSE(fs::exists(dest()));
}

// A folder not made yet is asked through its nearest parent; two folders of one file
// system have one device.
TEST_F(ExtractTest, RoomOfAFolderAndOfOneNotMadeYet) {
  const std::optional<Room> here = RoomOf(scratch_.str());
  ASSERT_TRUE(here);
  EXPECT_GT(here->free, 0u);
  const std::optional<Room> later = RoomOf(scratch_.str("not/made/yet"));
  ASSERT_TRUE(later);
  EXPECT_EQ(later->device, here->device);
}

TEST_F(ExtractTest, ArchivesThatCannotBeOpened) {
  WriteFile(zip(), "this is not a zip archive at all");
  auto junk = Extract(zip(), dest().string());
  ASSERT_FALSE(junk);
  EXPECT_EQ(junk.error().text(), "cannot open the archive: zip: not a zip archive");
  auto missing = Extract(scratch_.str("missing.zip"), dest().string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "cannot open the archive: open " + scratch_.str("missing.zip") +
                                        ": no such file or directory");
}

}  // namespace
}  // namespace vesko::archive
