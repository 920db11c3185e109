#include "archive/archive.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <stop_token>
#include <utility>

#include "archive/deflate_pipeline.h"
#include "archive/extract.h"
#include "archive/paths.h"
#include "archive/zip_writer.h"
#include "base/cancel.h"
#include "test/support/raw_zip.h"

namespace vesko::archive {
namespace {

using namespace vesko::archive::testkit;

// True when s is prefix, then one or more decimal digits, then suffix.
bool digitsBetween(const std::string& s, const std::string& prefix, const std::string& suffix) {
  if (s.size() <= prefix.size() + suffix.size() || !s.starts_with(prefix) || !s.ends_with(suffix))
    return false;
  const std::string mid = s.substr(prefix.size(), s.size() - prefix.size() - suffix.size());
  return mid.find_first_not_of("0123456789") == std::string::npos;
}

// The version-4 UUID form followed by ".zip", lower-case hex.
bool isUUIDName(const std::string& s) {
  if (s.size() != 40 || !s.ends_with(".zip")) return false;
  for (size_t i = 0; i < 36; ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash != (s[i] == '-')) return false;
    if (!dash && std::string_view("0123456789abcdef").find(s[i]) == std::string_view::npos)
      return false;
  }
  return s[14] == '4' && std::string_view("89ab").find(s[19]) != std::string_view::npos;
}

std::vector<std::string> entryNames(const std::string& zip_path) {
  std::vector<std::string> names;
  for (const RawEntry& e : ParseZip(ReadFile(zip_path)).entries) names.push_back(e.name);
  return names;
}

// Every temporary archive left in dir.
std::vector<std::string> leftovers(const ScratchDir& dir) {
  std::vector<std::string> found;
  for (const auto& e : fs::directory_iterator(dir.path()))
    found.push_back(e.path().filename().string());
  return found;
}

TEST(Paths, CleanPath) {
  struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"", "."},
      {".", "."},
      {"a/./b", "a/b"},
      {"a//b/", "a/b"},
      {"a/../b", "b"},
      {"a/../..", ".."},
      {"../../x", "../../x"},
      {"/..", "/"},
      {"/a/../../b", "/b"},
      {"./", "."},
      {"//x", "/x"},
      {"a/b/../../..", ".."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(CleanPath(c.in), c.want);
  }
}

TEST(Paths, IsLocalAndRel) {
  EXPECT_TRUE(IsLocal("a/b"));
  EXPECT_TRUE(IsLocal("a/.."));
  EXPECT_FALSE(IsLocal(""));
  EXPECT_FALSE(IsLocal("/a"));
  EXPECT_FALSE(IsLocal(".."));
  EXPECT_FALSE(IsLocal("a/../../b"));
  EXPECT_EQ(RelPath("/home/u", "/home/u/docs/a.txt").value(), "docs/a.txt");
  EXPECT_EQ(RelPath(".", "docs/a.txt").value(), "docs/a.txt");
  EXPECT_EQ(RelPath("..", "../x/a.txt").value(), "x/a.txt");
  EXPECT_EQ(RelPath("/", "/etc/x").value(), "etc/x");
  EXPECT_EQ(RelPath("/home", "x").error().text(), "cannot make x relative to /home");
}

TEST(ArchiveRoot, FollowsTheNamingRules) {
  ScratchDir dir;
  fs::create_directories(dir.path() / "u" / "p");
  ChangeDir cd(dir.path() / "u" / "p");
  const std::string home = fs::canonical(dir.path()).string();
  struct {
    std::string in;
    std::string want;
  } cases[] = {
      {"report.pdf", "."},
      {"docs", "."},
      {"docs/a.txt", "."},
      {".", "."},
      {"./docs/", "."},
      {"/home/u/docs", "/home/u"},
      {"/home/u/docs/", "/home/u/docs"},
      {"/home/u/docs/.", "/home/u/docs"},
      {"/report.pdf", "/"},
      {"../x", ".."},
      {"a/../../x", ".."},
      {"..", home},
      {"../..", fs::path(home).parent_path().string()},
      {"/home/u/..", "/"},
      {"/home/u/../", "/home"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(ArchiveRoot(c.in).value(), c.want);
  }
}

// A tree used by several tests: docs/{B.txt,a.txt,sub/b.txt,empty/}, top.txt, empty.bin
// The list gives back what was added, in order, whatever the record sizes: names stored
// as the source's tail or on their own, records filling blocks to their end, a record
// larger than a whole block; a copy is a list of its own.
TEST(PackList, KeepsEveryFileInOrder) {
  struct Want {
    std::string source, name;
    int64_t size;
  };
  std::vector<Want> want;
  for (int i = 0; i < 5000; ++i) {
    std::string source = fmt::format("top/d{}/{}", i % 13,
                                     std::string(static_cast<size_t>(i % 97), 'f'));
    std::string name = i % 3 == 0   ? source.substr(4)                  // tail
                       : i % 3 == 1 ? "x/" + std::to_string(i)          // its own
                                    : source;                           // the whole source
    if (i == 2500) source.assign(70000, 's'), name.assign(65535, 'n');  // beyond a block
    if (i == 2501) name.clear();
    want.push_back({source, name, int64_t{i} * 1000003 - 7});
  }
  PackList list;
  for (const Want& w : want) list.Add(w.source, w.name, w.size);
  auto check = [&](const PackList& got, size_t count) {
    ASSERT_EQ(got.size(), count);
    size_t i = 0;
    for (const PackEntry e : got) {
      ASSERT_LT(i, count);
      SCOPED_TRACE(i);
      ASSERT_EQ(e.source, want[i].source);
      ASSERT_EQ(e.name, want[i].name);
      ASSERT_EQ(e.size, want[i].size);
      ++i;
    }
    EXPECT_EQ(i, count);
  };
  check(list, want.size());

  PackList copy = list;
  want.push_back({"after/copy", "copy", 1});
  copy.Add(want.back().source, want.back().name, want.back().size);
  check(copy, want.size());
  check(list, want.size() - 1);

  PackList joined;
  joined.Add(want[0].source, want[0].name, want[0].size);
  PackList rest;
  for (size_t i = 1; i < want.size(); ++i) rest.Add(want[i].source, want[i].name, want[i].size);
  joined.Append(rest);
  check(joined, want.size());

  const PackList none;
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(none.begin(), none.end());
}

class PackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(work_.path() / "docs" / "B.txt", "upper\n");
    WriteFile(work_.path() / "docs" / "a.txt", "lower\n");
    WriteFile(work_.path() / "docs" / "sub" / "b.txt", std::string(100000, 'b'));
    fs::create_directories(work_.path() / "docs" / "empty" / "deeper");
    WriteFile(work_.path() / "top.txt", "top\n");
    WriteFile(work_.path() / "empty.bin", "");
  }

  Result<TempFile> pack(const std::vector<std::string>& paths, const ProgressFunc& progress = {}) {
    ChangeDir cd(work_.path());
    return ToTemp(Scan(paths), "", progress);
  }

  ScratchDir work_;
  ScratchDir tmp_;
  SetTmpDir tmp_env_{tmp_.str()};
};

TEST_F(PackTest, NamesAndOrder) {
  const std::string abs = fs::canonical(work_.path()).string();
  struct {
    std::vector<std::string> paths;
    std::vector<std::string> want;
  } cases[] = {
      {{"top.txt"}, {"top.txt"}},
      {{"docs"}, {"docs/B.txt", "docs/a.txt", "docs/sub/b.txt"}},
      {{"docs/a.txt"}, {"docs/a.txt"}},
      {{"./docs//a.txt"}, {"docs/a.txt"}},
      {{abs + "/docs/a.txt"}, {"a.txt"}},
      {{abs + "/docs"}, {"docs/B.txt", "docs/a.txt", "docs/sub/b.txt"}},
      {{abs + "/docs/"}, {"B.txt", "a.txt", "sub/b.txt"}},
      {{"docs/sub", "top.txt", abs + "/top.txt"}, {"docs/sub/b.txt", "top.txt", "top.txt"}},
      {{"docs/empty"}, {}},
      {{"docs/sub/.."}, {"docs/B.txt", "docs/a.txt", "docs/sub/b.txt"}},  // local: cleaned
      {{abs + "/docs/sub/.."}, {"docs/B.txt", "docs/a.txt", "docs/sub/b.txt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.paths));
    auto zip = pack(c.paths);
    ASSERT_TRUE(zip) << zip.error().text();
    EXPECT_EQ(entryNames(zip->path()), c.want);
  }
}

TEST_F(PackTest, DotAndDotDotFromInside) {
  const std::string name = fs::canonical(work_.path()).filename().string();
  ChangeDir cd(work_.path() / "docs");
  auto dot = ToTemp(Scan({"."}), "");
  ASSERT_TRUE(dot) << dot.error().text();
  EXPECT_EQ(entryNames(dot->path()), (std::vector<std::string>{"B.txt", "a.txt", "sub/b.txt"}));
  auto up = ToTemp(Scan({"../docs/sub"}), "");
  ASSERT_TRUE(up) << up.error().text();
  EXPECT_EQ(entryNames(up->path()), (std::vector<std::string>{"sub/b.txt"}));
  ChangeDir cd2(work_.path() / "docs" / "sub");
  auto dotdot = ToTemp(Scan({".."}), "");
  ASSERT_TRUE(dotdot) << dotdot.error().text();
  EXPECT_EQ(entryNames(dotdot->path()),
            (std::vector<std::string>{"docs/B.txt", "docs/a.txt", "docs/sub/b.txt"}));
  auto dotdot2 = ToTemp(Scan({"../.."}), "");
  ASSERT_TRUE(dotdot2) << dotdot2.error().text();
  EXPECT_EQ(
      entryNames(dotdot2->path()),
      (std::vector<std::string>{name + "/docs/B.txt", name + "/docs/a.txt",
                                name + "/docs/sub/b.txt", name + "/empty.bin", name + "/top.txt"}));
}

TEST_F(PackTest, HeadersHaveTheFixedLayout) {
  WriteFile(work_.path() / "names" / "caf\xc3\xa9.txt", "x");
  WriteFile(work_.path() / "names" / "tilde~.txt", "x");
  WriteFile(work_.path() / "names" / "back\\slash", "x");
  WriteFile(work_.path() / "names" / "brace}.txt", "x");
  WriteFile(work_.path() / "names" / "bad\xff.txt", "x");
  // For the readers below: a file of several deflate blocks, text then random bytes, and a
  // folder of many small files, which share blocks.
  std::string big;
  for (int i = 0; big.size() < 3 * DeflatePipeline::kDefaultBlockSize; ++i) {
    big += fmt::format("line {} of the big file, {}\n", i, i * 7919 % 1000);
  }
  uint32_t x = 1;
  while (big.size() < 5 * DeflatePipeline::kDefaultBlockSize + 333) {
    x = x * 1664525 + 1013904223;
    big.push_back(static_cast<char>(x >> 24));
  }
  WriteFile(work_.path() / "big.bin", big);
  std::vector<std::string> checked = {"docs/B.txt", "docs/a.txt", "docs/sub/b.txt", "empty.bin",
                                      "big.bin"};
  for (int i = 0; i < 300; ++i) {
    checked.push_back(fmt::format("many/f{:03}.txt", i));
    WriteFile(work_.path() / checked.back(),
              fmt::format("small file {}\n", i) + std::string(static_cast<size_t>(i), 'x'));
  }
  auto zip = pack({"docs", "empty.bin", "names", "big.bin", "many"});
  ASSERT_TRUE(zip) << zip.error().text();
  const std::string bytes = ReadFile(zip->path());
  RawArchive a = ParseZip(bytes);
  EXPECT_FALSE(a.zip64_end);
  EXPECT_EQ(a.comment_len, 0u);
  struct Want {
    std::string name;
    uint16_t flags;
  };
  std::vector<Want> want = {
      {"docs/B.txt", 0x0008},        {"docs/a.txt", 0x0008},
      {"docs/sub/b.txt", 0x0008},    {"empty.bin", 0x0008},
      {"names/back\\slash", 0x0808}, {"names/bad\xff.txt", 0x0008},
      {"names/brace}.txt", 0x0008},  {"names/caf\xc3\xa9.txt", 0x0808},
      {"names/tilde~.txt", 0x0808},
  };
  for (size_t i = 4; i < checked.size(); ++i) want.push_back({checked[i], 0x0008});
  ASSERT_EQ(a.entries.size(), want.size());
  for (size_t i = 0; i < a.entries.size(); ++i) {
    const RawEntry& e = a.entries[i];
    SCOPED_TRACE(e.name);
    EXPECT_EQ(e.name, want[i].name);
    EXPECT_EQ(e.made_by, 20);
    EXPECT_EQ(e.needed, 20);
    EXPECT_EQ(e.flags, want[i].flags);
    EXPECT_EQ(e.method, 8);
    EXPECT_EQ(e.time, 0);
    EXPECT_EQ(e.date, 0);
    EXPECT_EQ(e.extra, "");
    EXPECT_EQ(e.comment_len, 0);
    EXPECT_EQ(e.internal_attr, 0);
    EXPECT_EQ(e.external_attr, 0u);
    EXPECT_EQ(e.local_needed, 20);
    EXPECT_EQ(e.local_flags, want[i].flags);
    EXPECT_EQ(e.local_method, 8);
    EXPECT_EQ(e.local_time, 0);
    EXPECT_EQ(e.local_date, 0);
    EXPECT_EQ(e.local_crc32, 0u);
    EXPECT_EQ(e.local_compressed, 0u);
    EXPECT_EQ(e.local_uncompressed, 0u);
    EXPECT_EQ(e.local_extra_len, 0);
    EXPECT_EQ(e.local_name, e.name);
    // Descriptor: signature, CRC-32, compressed size, uncompressed size.
    EXPECT_EQ(Le(e.descriptor, 0, 4), 0x08074b50u);
    EXPECT_EQ(Le(e.descriptor, 4, 4), e.crc32);
    EXPECT_EQ(Le(e.descriptor, 8, 4), e.compressed);
    EXPECT_EQ(Le(e.descriptor, 12, 4), e.uncompressed);
  }
  // The empty file: no input, CRC 0, the deflate encoding of nothing.
  EXPECT_EQ(a.entries[3].uncompressed, 0u);
  EXPECT_EQ(a.entries[3].crc32, 0u);
  EXPECT_EQ(a.entries[3].data, std::string("\x03\x00", 2));
  EXPECT_EQ(a.entries[2].uncompressed, 100000u);

  // Independent readers agree.
  CommandResult t = RunCommand("unzip -t " + zip->path());
  EXPECT_EQ(t.status, 0) << t.output;
  EXPECT_NE(t.output.find("No errors detected in compressed data"), std::string::npos) << t.output;
  CommandResult z = RunCommand("zipinfo " + zip->path() + " docs/sub/b.txt");
  EXPECT_EQ(z.status, 0) << z.output;
  EXPECT_EQ(z.output, "-rw----     2.0 fat   100000 bl defN 80-000-00 00:00 docs/sub/b.txt\n");
  CommandResult seven = RunCommand("7z t " + zip->path());
  EXPECT_EQ(seven.status, 0) << seven.output;
  EXPECT_NE(seven.output.find("Everything is Ok"), std::string::npos) << seven.output;
  CommandResult py = RunCommand(
      "python3 -c 'import sys, zipfile; print(zipfile.ZipFile(sys.argv[1]).testzip())' " +
      zip->path());
  EXPECT_EQ(py.status, 0) << py.output;
  EXPECT_EQ(py.output, "None\n");
  CommandResult list = RunCommand("bsdtar -tvf " + zip->path());
  EXPECT_EQ(list.status, 0) << list.output;
  EXPECT_NE(list.output.find(fmt::format(" {} ", big.size())), std::string::npos) << list.output;

  // Each extracts every file to the bytes packed. The names/ folder is left out of the
  // comparison: readers spell a name that is not UTF-8 each their own way.
  ScratchDir out;
  const std::pair<std::string, std::string> extractors[] = {
      {"unzip", "unzip -q -d {dir} {zip} -x 'names/*'"},
      {"7z", "7z x -bd -o{dir} {zip}"},
      {"python",
       "python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "
       "{zip} {dir}"},
      {"bsdtar", "mkdir {dir} && bsdtar -xf {zip} -C {dir}"},
      {"vesko", ""},
  };
  for (const auto& [tool, command] : extractors) {
    SCOPED_TRACE(tool);
    const fs::path dir = out.path() / tool;
    if (command.empty()) {
      auto tops = Extract(zip->path(), dir.string());
      ASSERT_TRUE(tops) << tops.error().text();
    } else {
      CommandResult r = RunCommand(fmt::format(fmt::runtime(command), fmt::arg("dir", dir.string()),
                                               fmt::arg("zip", zip->path())));
      ASSERT_EQ(r.status, 0) << r.output;
    }
    for (const std::string& name : checked) {
      SCOPED_TRACE(name);
      ASSERT_TRUE(fs::is_regular_file(dir / name));
      EXPECT_TRUE(ReadFile(dir / name) == ReadFile(work_.path() / name));
    }
  }
}

TEST_F(PackTest, UtfFlagRule) {
  struct {
    const char* name;
    bool want;
  } cases[] = {
      {"plain.txt", false},
      {"brace}", false},
      {"tilde~", true},
      {"del\x7f", true},
      {"tab\t", true},
      {"back\\slash", true},
      {"caf\xc3\xa9", true},
      {"bad\xff", false},
      {"surrogate\xed\xa0\x80", false},
      {"overlong\xc0\xaf", false},
      {"emoji\xf0\x9f\x98\x80", true},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NeedsUTF8Flag(c.name), c.want);
  }
}

TEST_F(PackTest, EmptyFoldersGiveAnEmptyArchive) {
  auto zip = pack({"docs/empty"});
  ASSERT_TRUE(zip) << zip.error().text();
  const std::string bytes = ReadFile(zip->path());
  EXPECT_EQ(bytes, std::string("PK\x05\x06", 4) + std::string(18, '\0'));
  CommandResult z = RunCommand("zipinfo " + zip->path());
  EXPECT_NE(z.output.find("Empty zipfile."), std::string::npos) << z.output;
}

TEST_F(PackTest, TempFileIsPrivateAndNamedByPattern) {
  auto zip = pack({"top.txt"});
  ASSERT_TRUE(zip) << zip.error().text();
  EXPECT_TRUE(digitsBetween(zip->path(), tmp_.str() + "/vesko-upload-", ".zip")) << zip->path();
  struct stat st;
  ASSERT_EQ(::stat(zip->path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(PackTest, SymbolicLinks) {
  fs::create_symlink(work_.path() / "top.txt", work_.path() / "docs" / "link.txt");
  fs::create_directory_symlink(work_.path() / "docs" / "sub", work_.path() / "docs" / "linkdir");
  auto zip = pack({"docs"});
  ASSERT_TRUE(zip) << zip.error().text();
  RawArchive a = ParseZip(ReadFile(zip->path()));
  std::vector<std::string> names;
  for (const auto& e : a.entries) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"docs/B.txt", "docs/a.txt", "docs/link.txt",
                                             "docs/linkdir/b.txt", "docs/sub/b.txt"}));
  EXPECT_EQ(a.entries[2].uncompressed, 4u);  // the target's contents
}

TEST_F(PackTest, FailuresRemoveTheArchive) {
  fs::create_directory_symlink("..", work_.path() / "docs" / "loop");
  const std::string abs = fs::canonical(work_.path()).string();
  // A unix socket: neither a file nor a folder.
  const std::string sock_path = abs + "/sock";
  int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock_path.c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  auto missing = pack({"top.txt", "missing.txt"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(),
            "Failure: Cannot build archive: stat missing.txt: no such file or directory");

  auto socket_file = pack({abs + "/sock"});
  ASSERT_FALSE(socket_file);
  EXPECT_EQ(socket_file.error().text(), "Failure: Cannot build archive: \"" + abs +
                                            "/sock\" is a socket, not a regular file or folder");
  ::close(sock);

  auto loop = pack({"docs"});
  ASSERT_FALSE(loop);
  EXPECT_TRUE(
      loop.error().text().starts_with("Failure: Cannot build archive: stat docs/loop/docs/loop/"))
      << loop.error().text();
  EXPECT_TRUE(loop.error().text().ends_with(": too many levels of symbolic links"))
      << loop.error().text();

  EXPECT_EQ(leftovers(tmp_), std::vector<std::string>{});
}

// A named pipe blocks the packer until a writer comes, a link to /dev/zero never ends:
// neither is packed, on the command line or inside a folder, and the refusal comes before
// the archive file exists (a temporary directory that is missing proves it).
TEST_F(PackTest, SpecialFilesAreRefusedBeforeAnyArchive) {
  ASSERT_EQ(::mkfifo((work_.path() / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((work_.path() / "docs" / "sub" / "pipe").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", work_.path() / "zero");
  fs::create_symlink("/dev/null", work_.path() / "docs" / "null");
  fs::create_symlink("../fifo", work_.path() / "docs" / "to-fifo");
  const struct {
    std::vector<std::string> paths;
    std::string want;
  } cases[] = {
      {{"top.txt", "fifo"}, "\"fifo\" is a named pipe, not a regular file or folder"},
      {{"zero"}, "\"zero\" links to a character device, not a regular file or folder"},
      {{"/dev/zero"}, "\"/dev/zero\" is a character device, not a regular file or folder"},
      {{"docs/sub"}, "\"docs/sub/pipe\" is a named pipe, not a regular file or folder"},
      // The first in packing order: docs/null comes before docs/sub/pipe and docs/to-fifo.
      {{"top.txt", "docs"},
       "\"docs/null\" links to a character device, not a regular file or folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    ChangeDir cd(work_.path());
    const Inputs inputs = Scan(c.paths);
    auto zip = ToTemp(inputs, tmp_.str() + "/missing");
    ASSERT_FALSE(zip);
    EXPECT_EQ(zip.error().text(), "Failure: Cannot build archive: " + c.want);
    auto again = ToTemp(inputs, "");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().text(), "Failure: Cannot build archive: " + c.want);
  }
  EXPECT_EQ(leftovers(tmp_), std::vector<std::string>{});

  // Links to regular files and folders are still followed.
  fs::remove(work_.path() / "docs" / "null");
  fs::remove(work_.path() / "docs" / "to-fifo");
  fs::remove(work_.path() / "docs" / "sub" / "pipe");
  fs::create_symlink("../top.txt", work_.path() / "docs" / "to-top");
  fs::create_directory_symlink("sub", work_.path() / "docs" / "to-sub");
  auto zip = pack({"docs"});
  ASSERT_TRUE(zip) << zip.error().text();
  EXPECT_EQ(entryNames(zip->path()),
            (std::vector<std::string>{"docs/B.txt", "docs/a.txt", "docs/sub/b.txt",
                                      "docs/to-sub/b.txt", "docs/to-top"}));
}

// A file swapped for a named pipe between the scan and the packing fails the packing
// instead of waiting for a writer.
TEST_F(PackTest, AFileThatBecomesANamedPipeIsNotWaitedFor) {
  WriteFile(work_.path() / "late.txt", "late\n");
  ChangeDir cd(work_.path());
  const Inputs inputs = Scan({"top.txt", "late.txt"});
  fs::remove(work_.path() / "late.txt");
  ASSERT_EQ(::mkfifo((work_.path() / "late.txt").c_str(), 0600), 0);
  auto zip = ToTemp(inputs, "");
  ASSERT_FALSE(zip);
  EXPECT_EQ(
      zip.error().text(),
      "Failure: Cannot build archive: \"late.txt\" is a named pipe, not a regular file or folder");
  EXPECT_EQ(leftovers(tmp_), std::vector<std::string>{});
}

TEST_F(PackTest, CannotCreateTempArchive) {
  SetTmpDir gone(tmp_.str() + "/missing");
  auto zip = pack({"top.txt"});
  ASSERT_FALSE(zip);
  EXPECT_EQ(zip.error().text(), "Failure: Cannot create temp archive: open " + tmp_.str() +
                                    "/missing/vesko-upload-*.zip: no such file or directory");
}

TEST_F(PackTest, ProgressCountsInputBytes) {
  WriteFile(work_.path() / "big.txt", std::string(200000, 'x'));
  std::vector<std::pair<int64_t, int64_t>> calls;
  auto zip = pack({"big.txt", "docs"},
                  [&](int64_t written, int64_t total) { calls.emplace_back(written, total); });
  ASSERT_TRUE(zip) << zip.error().text();
  const int64_t total = 200000 + 6 + 6 + 100000;
  ASSERT_FALSE(calls.empty());
  int64_t prev = 0;
  for (const auto& [written, t] : calls) {
    EXPECT_EQ(t, total);
    EXPECT_GT(written, prev);
    EXPECT_LE(written - prev, 32 * 1024);
    prev = written;
  }
  EXPECT_EQ(calls.back().first, total);
  // 200000 bytes in 32 KiB blocks is 7 calls; then 1, 1, and 4 for the 100000 bytes.
  EXPECT_EQ(calls.size(), 7u + 1 + 1 + 4);
}

// A stop asked of the packing thread (the explorer quitting mid-upload) ends packing of a
// huge file at the next block, with the archive removed; the zeros of a sparse file pack
// fast, so without the check the whole gigabyte would be packed instead.
TEST_F(PackTest, AStopEndsPackingAtTheNextBlock) {
  {
    File sparse = File::Create((work_.path() / "sparse.bin").string(), 0600).value();
    ASSERT_EQ(::ftruncate(sparse.fd(), int64_t{1} << 30), 0);
  }
  std::stop_source stop;
  int64_t at_stop = -1;
  int64_t last = 0;
  Result<TempFile> zip = [&] {
    StopScope scope(stop.get_token());
    return pack({"sparse.bin"}, [&](int64_t written, int64_t) {
      last = written;
      if (at_stop < 0 && written >= (1 << 20)) {
        at_stop = written;
        stop.request_stop();
      }
    });
  }();
  ASSERT_FALSE(zip) << "packed all " << last << " bytes";
  EXPECT_EQ(zip.error().text(), "Failure: Cannot build archive: stopped");
  EXPECT_TRUE(zip.error().Is(ErrorKind::kInterrupted));
  EXPECT_EQ(last, at_stop) << "blocks read after the stop";
  EXPECT_EQ(leftovers(tmp_), std::vector<std::string>{});
}

// Distinct bytes at every offset, so a block read twice or left out shows.
std::string counting(size_t n, char salt) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i)
    s[i] = static_cast<char>('a' + (i / 7 + static_cast<size_t>(salt)) % 26);
  return s;
}

// Every file is read to its end, whatever the size the open file reported: exactly, a
// kernel file that reports none, and files that grow or shrink while they are read.
TEST_F(PackTest, EveryFileIsReadToItsEnd) {
  const size_t sizes[] = {0, 1, 32767, 32768, 32769, 65536, 100001};
  std::vector<std::string> paths;
  for (size_t i = 0; i < std::size(sizes); ++i) {
    paths.push_back("sizes/" + std::to_string(sizes[i]));
    WriteFile(work_.path() / paths.back(), counting(sizes[i], static_cast<char>(i)));
  }
  paths.push_back("/proc/self/cmdline");  // size 0 on its status, yet has contents
  const std::string cmdline = ReadFile("/proc/self/cmdline");
  ASSERT_FALSE(cmdline.empty());
  auto zip = pack(paths);
  ASSERT_TRUE(zip) << zip.error().text();
  ASSERT_EQ(entryNames(zip->path()).size(), paths.size());
  for (size_t i = 0; i < std::size(sizes); ++i) {
    SCOPED_TRACE(paths[i]);
    CommandResult r = RunCommand("unzip -p " + zip->path() + " " + paths[i]);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.output == counting(sizes[i], static_cast<char>(i)))
        << r.output.size() << " bytes";
  }
  CommandResult proc = RunCommand("unzip -p " + zip->path() + " cmdline");
  EXPECT_EQ(proc.status, 0);
  EXPECT_EQ(proc.output, cmdline);

  // The progress callback runs between two reads of the file, so it can change the file
  // after its size was taken.
  struct {
    const char* name;
    size_t size;
    int64_t change;  // bytes appended (> 0) or removed from the end (< 0) after the first read
  } changes[] = {
      {"grows in the last read", 40000, 1000},
      {"grows after a full read", 65536, 1000},
      {"grows by one byte", 40000, 1},
      {"shrinks", 100000, -50000},
      {"shrinks to the first read", 65536, -32768},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.name);
    const fs::path file = work_.path() / "changing.txt";
    WriteFile(file, counting(c.size, 'c'));
    bool changed = false;
    auto zip2 = pack({"changing.txt"}, [&](int64_t, int64_t) {
      if (std::exchange(changed, true)) return;
      if (c.change > 0) {
        std::string all = ReadFile(file) + counting(static_cast<size_t>(c.change), 'x');
        WriteFile(file, all);
      } else {
        fs::resize_file(file, c.size - static_cast<size_t>(-c.change));
      }
    });
    ASSERT_TRUE(zip2) << zip2.error().text();
    const std::string now = ReadFile(file);
    EXPECT_EQ(now.size(), static_cast<size_t>(static_cast<int64_t>(c.size) + c.change));
    CommandResult r = RunCommand("unzip -p " + zip2->path() + " changing.txt");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.output == now) << r.output.size() << " bytes";
  }
}

// The packer never reads its own archive, however a scanned path comes to lead there (in
// a shared /tmp another process can swap a path while packing runs): the entry is left
// out without a word.
TEST_F(PackTest, TheArchiveBeingWrittenIsNeverReadBack) {
  enum class Swap { kSymlink, kHardLink };
  for (Swap swap : {Swap::kSymlink, Swap::kHardLink}) {
    SCOPED_TRACE(swap == Swap::kSymlink ? "symbolic link" : "hard link");
    WriteFile(work_.path() / "late.txt", "late\n");
    ChangeDir cd(work_.path());
    const Inputs inputs = Scan({"top.txt", "late.txt"});
    bool swapped = false;
    auto zip = ToTemp(inputs, "", [&](int64_t, int64_t) {
      if (std::exchange(swapped, true)) return;
      // After the first file: late.txt becomes the archive being written.
      fs::remove(work_.path() / "late.txt");
      for (const auto& e : fs::directory_iterator(tmp_.path())) {
        if (swap == Swap::kSymlink) fs::create_symlink(e.path(), work_.path() / "late.txt");
        if (swap == Swap::kHardLink) fs::create_hard_link(e.path(), work_.path() / "late.txt");
      }
    });
    ASSERT_TRUE(zip) << zip.error().text();
    EXPECT_TRUE(swapped);
    EXPECT_EQ(entryNames(zip->path()), std::vector<std::string>{"top.txt"});
    fs::remove(work_.path() / "late.txt");
  }
}

TEST_F(PackTest, TotalSize) {
  fs::create_symlink("top.txt", work_.path() / "link");
  fs::create_directory_symlink("docs", work_.path() / "linkdir");
  EXPECT_EQ(Scan({work_.str("empty.bin"), work_.str("empty.bin")}).total_size, 0);
  EXPECT_EQ(Scan({work_.str("docs")}).total_size, 6 + 6 + 100000);
  // Links count with their own size (the length of the target text) and are not entered.
  EXPECT_EQ(Scan({work_.str("link"), work_.str("linkdir"), work_.str("missing")}).total_size,
            7 + 4);
}

struct EntryView {
  std::string name;
  uint64_t size;
  bool operator==(const EntryView&) const = default;
};

void PrintTo(const EntryView& e, std::ostream* os) { *os << e.name << " (" << e.size << ")"; }

// One scan of a tree with links inside and links given as paths feeds the summary, the
// total and the packer, each with its own treatment of links.
TEST_F(PackTest, OneScanKeepsTheSummaryAndThePackerViewsOfLinks) {
  fs::create_symlink("../top.txt", work_.path() / "docs" / "link.txt");    // 10 bytes of link
  fs::create_directory_symlink("sub", work_.path() / "docs" / "linkdir");  // 3 bytes
  fs::create_symlink("top.txt", work_.path() / "toplink");                 // 7 bytes
  fs::create_directory_symlink("docs/sub", work_.path() / "dirlink");      // 8 bytes
  ChangeDir cd(work_.path());
  const Inputs inputs = Scan({"docs", "toplink", "dirlink", "missing"});

  // Summary: the paths themselves are followed; inside a folder a link is one entry of its
  // own size; a link to a folder given as the path is that one entry.
  struct {
    std::string path;
    bool is_folder;
    int64_t file_count, size;
  } want_summaries[] = {
      {"docs", true, 5, 6 + 6 + 10 + 3 + 100000},
      {"toplink", false, 0, 4},
      {"dirlink", true, 1, 8},
      {"missing", false, 0, 0},
  };
  ASSERT_EQ(inputs.summaries.size(), std::size(want_summaries));
  for (size_t i = 0; i < std::size(want_summaries); ++i) {
    const auto& want = want_summaries[i];
    const InputSummary& got = inputs.summaries[i];
    SCOPED_TRACE(want.path);
    EXPECT_EQ(got.path, want.path);
    EXPECT_EQ(got.is_folder, want.is_folder);
    EXPECT_EQ(got.file_count, want.file_count);
    EXPECT_EQ(got.size, want.size);
    EXPECT_EQ(got.error.has_value(), want.path == "missing");
  }
  EXPECT_EQ(inputs.summaries[3].error->text(), "stat missing: no such file or directory");

  // Total: nothing followed, the paths themselves included.
  EXPECT_EQ(inputs.total_size, (6 + 6 + 10 + 3 + 100000) + 7 + 8);

  // Packer: every link followed, links to folders walked in name order.
  std::vector<std::string> sources;
  std::vector<EntryView> scanned;
  for (const PackEntry& e : inputs.entries) {
    sources.emplace_back(e.source);
    scanned.push_back({std::string(e.name), static_cast<uint64_t>(e.size)});
  }
  EXPECT_EQ(sources, (std::vector<std::string>{"docs/B.txt", "docs/a.txt", "docs/link.txt",
                                               "docs/linkdir/b.txt", "docs/sub/b.txt", "toplink",
                                               "dirlink/b.txt"}));
  const std::vector<EntryView> want_entries = {
      {"docs/B.txt", 6},          {"docs/a.txt", 6},
      {"docs/link.txt", 4},       {"docs/linkdir/b.txt", 100000},
      {"docs/sub/b.txt", 100000}, {"toplink", 4},
      {"dirlink/b.txt", 100000},
  };
  EXPECT_EQ(scanned, want_entries);
  ASSERT_TRUE(inputs.pack_error);
  EXPECT_EQ(inputs.pack_error->text(), "stat missing: no such file or directory");

  // Packing the same scan writes exactly those entries, then meets the missing path; the
  // progress runs against the scanned total.
  int64_t last = 0, total = -1;
  auto failed = ToTemp(inputs, "", [&](int64_t w, int64_t t) { last = w, total = t; });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(),
            "Failure: Cannot build archive: stat missing: no such file or directory");
  EXPECT_EQ(last, 6 + 6 + 4 + 100000 + 100000 + 4 + 100000);
  EXPECT_EQ(total, inputs.total_size);

  Inputs found = inputs;
  found.summaries.pop_back();
  found.pack_error.reset();
  auto zip = ToTemp(found, "");
  ASSERT_TRUE(zip) << zip.error().text();
  std::vector<EntryView> packed;
  for (const RawEntry& e : ParseZip(ReadFile(zip->path())).entries)
    packed.push_back({e.name, e.uncompressed});
  EXPECT_EQ(packed, want_entries);
}

// The packer's first failure ends its entries; the summary and the total still count the
// whole folder.
TEST_F(PackTest, PackerFailureLeavesTheSummaryWhole) {
  fs::create_symlink("nowhere", work_.path() / "docs" / "dangling");
  ChangeDir cd(work_.path());
  const Inputs inputs = Scan({"docs", "top.txt"});
  ASSERT_EQ(inputs.summaries.size(), 2u);
  EXPECT_EQ(inputs.summaries[0].file_count, 4);
  EXPECT_EQ(inputs.summaries[0].size, 6 + 6 + 7 + 100000);
  EXPECT_EQ(inputs.summaries[1].size, 4);
  EXPECT_EQ(inputs.total_size, 6 + 6 + 7 + 100000 + 4);
  std::vector<std::string> names;
  for (const PackEntry& e : inputs.entries) names.emplace_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"docs/B.txt", "docs/a.txt"}));
  ASSERT_TRUE(inputs.pack_error);
  EXPECT_EQ(inputs.pack_error->text(), "stat docs/dangling: no such file or directory");
}

// A wide folder is walked on two threads; the result is still that of one walk in name
// order: entries up to the packer's first failure, that failure, and the whole count.
TEST_F(PackTest, AWideFolderScansAsOneWalk) {
  std::vector<std::string> want_names;
  int64_t want_bytes = 0;
  for (int i = 0; i < 60; ++i) {
    const std::string folder = fmt::format("wide/f{:02}", i);
    for (int k = 0; k < 3; ++k) {
      const std::string name = fmt::format("{}/{}.txt", folder, k);
      WriteFile(work_.path() / name, std::string(static_cast<size_t>(i * 3 + k), 'x'));
      want_bytes += i * 3 + k;
      // The first failure comes after f30/0.txt; later folders still count.
      if (i < 30 || (i == 30 && k == 0)) want_names.push_back(name);
    }
  }
  fs::create_symlink("nowhere", work_.path() / "wide" / "f30" / "1-dangling");  // 7 bytes
  fs::create_symlink("f05", work_.path() / "wide" / "f40" / "linked");          // 3 bytes
  ChangeDir cd(work_.path());
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    const Inputs inputs = Scan({"wide", "top.txt"});
    std::vector<std::string> names;
    for (const PackEntry& e : inputs.entries) names.emplace_back(e.name);
    EXPECT_EQ(names, want_names);
    ASSERT_TRUE(inputs.pack_error);
    EXPECT_EQ(inputs.pack_error->text(), "stat wide/f30/1-dangling: no such file or directory");
    ASSERT_EQ(inputs.summaries.size(), 2u);
    EXPECT_EQ(inputs.summaries[0].file_count, 60 * 3 + 2);
    EXPECT_EQ(inputs.summaries[0].size, want_bytes + 7 + 3);
    EXPECT_EQ(inputs.total_size, want_bytes + 7 + 3 + 4);
  }
}

TEST_F(PackTest, TheArchiveBelongsToTheReturnedOwner) {
  const std::string elsewhere = work_.str("elsewhere");
  fs::create_directory(elsewhere);
  std::string path;
  {
    auto zip = pack({"top.txt"});
    ASSERT_TRUE(zip) << zip.error().text();
    path = zip->path();
    EXPECT_TRUE(fs::exists(path));
  }
  EXPECT_FALSE(fs::exists(path)) << path;
  EXPECT_EQ(leftovers(tmp_), std::vector<std::string>{});

  // A directory handed in wins over TMPDIR; a released archive stays.
  std::string kept;
  {
    ChangeDir cd(work_.path());
    auto zip = ToTemp(Scan({"top.txt"}), elsewhere);
    ASSERT_TRUE(zip) << zip.error().text();
    EXPECT_TRUE(digitsBetween(zip->path(), elsewhere + "/vesko-upload-", ".zip")) << zip->path();
    EXPECT_EQ(entryNames(zip->path()), std::vector<std::string>{"top.txt"});
    kept = zip->Release();
  }
  EXPECT_TRUE(fs::exists(kept));
  EXPECT_EQ(leftovers(tmp_), std::vector<std::string>{});
}

TEST(RandomName, IsAFreshVersion4UUID) {
  const std::string a = RandomName(), b = RandomName();
  EXPECT_NE(a, b);
  EXPECT_TRUE(isUUIDName(a)) << a;
  EXPECT_TRUE(isUUIDName(b)) << b;
  EXPECT_FALSE(isUUIDName("3f2a9c1e-07b4-3d2e-9a61-5c0e8b7f1d22.zip"));
  EXPECT_FALSE(isUUIDName("3f2a9c1e-07b4-4d2e-7a61-5c0e8b7f1d22.zip"));
  EXPECT_TRUE(isUUIDName("3f2a9c1e-07b4-4d2e-9a61-5c0e8b7f1d22.zip"));
}

}  // namespace
}  // namespace vesko::archive
