/*
 * Feeds zip archives piece by piece into StagedExtract and compares the outcome with Extract run
 * on the same bytes from disk. A stager goes through Start, Write, Finish and then Commit, which
 * is given the path of the complete archive. Extract works below plain_ and the stager below
 * staged_, so names, contents and errors can be held against each other. Where the stager covers
 * only the first entries, a second Extract continues in staged_ from that point.
 */
#include "archive/staged_extract.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "archive/extract.h"
#include "archive/zip_writer.h"
#include "base/file.h"
#include "test/support/hand_zip.h"
#include "test/support/raw_zip.h"

namespace vesko::archive {
namespace {

using namespace vesko::archive::testkit;
using D = HandEntry::Descriptor;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Entries are written in the given order with names passed on untouched, so a test can ask for
// duplicates or for paths such as "../evil".
std::string ourZip(const std::vector<std::pair<std::string, std::string>>& entries) {
  StringWriter out;
  ZipWriter zw(out);
  for (const auto& [name, data] : entries) {
    auto w = zw.CreateEntry(name);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return void and this function
    // returns a string.
    EXPECT_TRUE(w);
    EXPECT_TRUE((*w)->Write(AsBytes(data)));
  }
  // Close has to come before out.str(), or the archive would lack its central directory.
  EXPECT_TRUE(zw.Close());
  return out.str();
}

// Every file and folder below dir, as relative path -> contents ("/" for a folder).
std::map<std::string, std::string> tree(const fs::path& dir) {
  // Hidden names are listed as well, so a staging folder left behind also makes a tree comparison
  // fail.
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    files[fs::relative(e.path(), dir).string()] = e.is_directory() ? "/" : ReadFile(e.path());
  }
  return files;
}

// Bytes that deflate a little; runs of zeros in them become holes.
std::string filler(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    // Unsigned arithmetic wraps, so a seed gives the same bytes on each run. x advances through
    // the zero runs too.
    x = x * 1103515245u + 12345u;
    // Blocks of 100000 bytes go letters, zeros, letters and repeat: bytes 100000 to 199999 stay
    // zero, as do 400000 to 499999. A filler of 100000 bytes or fewer therefore has no zero run.
    // The letters come from the upper bits of x, since the low bits of such a generator repeat
    // quickly.
    if ((i / 100000) % 3 != 1) s[i] = static_cast<char>('a' + (x >> 16) % 20);
  }
  return s;
}

// Stages zip below dest, fed in pieces of the given size, then finishes.
std::unique_ptr<StagedExtract> staged(const std::string& zip, const fs::path& dest, size_t piece) {
  // Finish is left to the caller, so a test can look at the staging before it or expect it to
  // fail.
  auto stage = StagedExtract::Start(dest.string());
  EXPECT_TRUE(stage);
  if (!stage) return nullptr;
  for (size_t at = 0; at < zip.size(); at += piece) {
    const std::string_view part = std::string_view(zip).substr(at, piece);
    // Write must report the whole piece as taken even once the stager has given up; the damaged
    // archives below rely on that.
    EXPECT_EQ(stage->Write(AsBytes(part)), part.size());
  }
  return stage;
}

// The names in dir beginning with ".vesko-stage-".
std::vector<std::string> stagingFolders(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with(".vesko-stage-")) out.push_back(name);
  }
  return out;
}

class StagedExtractTest : public ::testing::Test {
 protected:
  // Stands first because the paths below are initialized from it, in declaration order.
  ScratchDir dir_;
  fs::path zip_path_ = dir_.path() / "in.zip";
  fs::path staged_ = dir_.path() / "staged";
  fs::path plain_ = dir_.path() / "plain";

  void SetUp() override {
    // Start returns null for a destination that does not exist, so the folder must be there
    // beforehand.
    fs::create_directories(staged_);
    fs::create_directories(plain_);
  }
  // Extract's answer and tree for zip, to compare with.
  std::vector<std::string> today(const std::string& zip) {
    // This also leaves the archive at zip_path_, where the tests that call today() later point
    // Commit.
    WriteFile(zip_path_, zip);
    auto names = Extract(zip_path_.string(), plain_.string());
    EXPECT_TRUE(names) << names.error().text();
    return names.value_or(std::vector<std::string>{});
  }
};

TEST_F(StagedExtractTest, CommitGivesWhatExtractGives) {
  const std::string zip = ourZip({{"top.txt", "hello\n"},
                                  {"d/empty", ""},
                                  {"d/e/big.bin", filler(3 * 1024 * 1024 + 17, 1)},
                                  {"a/../b.txt", "folded"},
                                  {"/abs/x", "below"},
                                  {"top.txt", "later wins"}});
  const std::vector<std::string> want = today(zip);
  // Seven bytes is less than a 30-byte local header, so headers arrive split over several calls;
  // 65539 keeps the pieces off 64 KiB boundaries.
  for (size_t piece : {size_t{1} << 20, size_t{7}, size_t{65536 + 3}}) {
    SCOPED_TRACE(piece);
    // Without a fresh folder, files from the previous piece size could satisfy the comparison.
    fs::remove_all(staged_);
    fs::create_directories(staged_);
    auto stage = staged(zip, staged_, piece);
    ASSERT_TRUE(stage);
    ASSERT_TRUE(stage->Finish());
    const RawArchive raw = ParseZip(zip);
    ASSERT_EQ(stage->entries().size(), raw.entries.size());
    for (size_t i = 0; i < raw.entries.size(); ++i) {
      const StagedEntry& e = stage->entries()[i];
      EXPECT_EQ(e.offset, raw.entries[i].offset);
      EXPECT_EQ(e.name, raw.entries[i].name);
      EXPECT_EQ(e.crc, raw.entries[i].crc32);
      EXPECT_EQ(e.own_crc, raw.entries[i].crc32);
      EXPECT_EQ(e.compressed, raw.entries[i].compressed);
      EXPECT_EQ(e.own_size, raw.entries[i].uncompressed);
    }
    auto names = stage->Commit(zip_path_.string());
    ASSERT_TRUE(names) << names.error().text();
    // Commit answers in two layers: the outer one is false on an error, the inner one is empty
    // when nothing was placed and Extract has to do the whole archive.
    ASSERT_TRUE(*names) << "fell back";
    EXPECT_EQ(**names, want);
    EXPECT_EQ(tree(staged_), tree(plain_));
    EXPECT_THAT(stagingFolders(staged_), IsEmpty());
  }
}

// Fed faster than it inflates, the stager stops where it fell behind; what it staged and
// Extract from there on give what Extract gives in one go, wherever that was.
TEST_F(StagedExtractTest, WhereverItFellBehindExtractGoesOn) {
  std::vector<std::pair<std::string, std::string>> entries;
  for (uint32_t i = 0; i < 48; ++i) {
    // 5 and 17 share no factor, so the folder and file pair repeats only after 85 entries and
    // these 48 names are distinct. Length and seed differ per entry, so swapped contents show.
    entries.emplace_back("d" + std::to_string(i % 5) + "/f" + std::to_string(i % 17),
                         filler(1024 * 1024 + i, i));
  }
  entries.emplace_back("top", "last");
  const std::string zip = ourZip(entries);
  const std::vector<std::string> want = today(zip);
  auto stage = staged(zip, staged_, 1 << 20);
  ASSERT_TRUE(stage->Finish());
  auto names = stage->Commit(zip_path_.string());
  ASSERT_TRUE(names) << names.error().text();
  ExtractFrom from;
  if (*names && stage->complete()) {
    EXPECT_EQ(**names, want);
  } else {
    // When nothing was placed, from keeps its default and Extract handles the archive from the
    // beginning. Otherwise it carries the number of entries already done and their names, which
    // Extract's answer must include.
    if (*names) from = {stage->entries().size(), std::move(**names)};
    auto rest = Extract(zip_path_.string(), staged_.string(), std::move(from));
    ASSERT_TRUE(rest) << rest.error().text();
    EXPECT_EQ(*rest, want);
  }
  EXPECT_EQ(tree(staged_), tree(plain_));
  EXPECT_THAT(stagingFolders(staged_), IsEmpty());
}

// Past its most entries the stager stages nothing more, and Extract takes the rest.
TEST_F(StagedExtractTest, PastItsMostEntriesExtractGoesOn) {
  std::vector<std::pair<std::string, std::string>> entries;
  for (int i = 0; i < 16384 + 40; ++i) {
    entries.emplace_back("d" + std::to_string(i % 64) + "/" + std::to_string(i), std::to_string(i));
  }
  // Entry 1 is also called "d1/1" and lies within the staged part, while this one comes after the
  // limit. Extract must therefore replace a file that Commit has already placed.
  entries.emplace_back("d1/1", "the later one");
  const std::string zip = ourZip(entries);
  const std::vector<std::string> want = today(zip);
  auto stage = staged(zip, staged_, 4096);
  ASSERT_TRUE(stage->Finish());
  // Finish succeeds although entries are left over; complete() is what tells the two apart. Of
  // 16425 entries, 41 remain for Extract.
  EXPECT_FALSE(stage->complete());
  ASSERT_EQ(stage->entries().size(), 16384u);
  auto names = stage->Commit(zip_path_.string());
  ASSERT_TRUE(names) << names.error().text();
  ASSERT_TRUE(*names) << "fell back";
  auto rest = Extract(zip_path_.string(), staged_.string(),
                      ExtractFrom{stage->entries().size(), std::move(**names)});
  ASSERT_TRUE(rest) << rest.error().text();
  EXPECT_EQ(*rest, want);
  EXPECT_EQ(tree(staged_), tree(plain_));
  EXPECT_THAT(stagingFolders(staged_), IsEmpty());
}

TEST_F(StagedExtractTest, ZeroRunsTakeNoDisk) {
  const std::string zeros(8 * 1024 * 1024, '\0');
  const std::string zip = ourZip({{"zeros", zeros}});
  WriteFile(zip_path_, zip);
  auto stage = staged(zip, staged_, 1 << 20);
  ASSERT_TRUE(stage->Finish());
  ASSERT_TRUE(stage->Commit(zip_path_.string()).value());
  struct stat st;
  ASSERT_EQ(::stat((staged_ / "zeros").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, static_cast<off_t>(zeros.size()));
  // st_blocks counts units of 512 bytes: written out in full, 8 MiB would take 16384 of them, and
  // the limit here is 2048.
  EXPECT_LT(st.st_blocks * 512, 1024 * 1024);
}

TEST_F(StagedExtractTest, EveryDescriptorFormIsRead) {
  const struct {
    const char* name;
    D form;
  } cases[] = {{"signature, 32-bit", D::kSig32},
               {"signature, 64-bit", D::kSig64},
               {"bare, 32-bit", D::kBare32},
               {"bare, 64-bit", D::kBare64}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The entries after the first show whether the descriptor's length was judged correctly: it is
    // 12, 16, 20 or 24 bytes depending on the form, and a wrong guess would misplace the next
    // header. Pieces of 5 bytes split each form.
    const std::string zip = HandZip({{"one.txt", filler(200000, 2), 8, c.form},
                                     {"stored.txt", "as it is", 0, D::kNone},
                                     {"two.txt", "second", 8, c.form}});
    const std::vector<std::string> want = today(zip);
    fs::remove_all(staged_);
    fs::create_directories(staged_);
    auto stage = staged(zip, staged_, 5);
    ASSERT_TRUE(stage->Finish());
    auto names = stage->Commit(zip_path_.string());
    ASSERT_TRUE(names) << names.error().text();
    ASSERT_TRUE(*names) << "fell back";
    EXPECT_EQ(**names, want);
    EXPECT_EQ(tree(staged_), tree(plain_));
  }
}

// What the stager does not take, it gives up on: Finish says so and the staging is gone.
TEST_F(StagedExtractTest, GivesUpOnWhatItDoesNotHandle) {
  std::string damaged = ourZip({{"a.txt", filler(100000, 3)}});
  // The local header takes 30 bytes and the name 5, so byte 40 lies inside the compressed data and
  // the headers stay intact.
  damaged[40] = static_cast<char>(damaged[40] ^ 0x55);
  const struct {
    const char* name;
    std::string zip;
  } cases[] = {
      {"stored with a descriptor", HandZip({{"a", "x", 0, D::kSig32}})},
      {"encrypted", HandZip({{"a", "x", 8, D::kSig32, 1}})},
      {"another method", HandZip({{"a", "x", 12, D::kNone}})},
      {"a damaged stream", damaged},
      {"bytes before the first header", "junk" + ourZip({{"a", "x"}})},
      {"cut short", ourZip({{"a", filler(100000, 4)}}).substr(0, 5000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto stage = staged(c.zip, staged_, 1000);
    EXPECT_FALSE(stage->Finish());
    // The stager still exists here, so the staging is gone before its destructor runs.
    EXPECT_THAT(stagingFolders(staged_), IsEmpty());
    WriteFile(zip_path_, c.zip);
    // Commit may be called after a failed Finish; it reports no error, just that nothing was
    // placed.
    auto names = stage->Commit(zip_path_.string());
    ASSERT_TRUE(names);
    EXPECT_FALSE(*names);
    EXPECT_THAT(tree(staged_), IsEmpty());
  }
}

// A central directory that is not what streamed in: nothing is placed, Extract must run.
TEST_F(StagedExtractTest, ADisagreeingDirectoryFallsBack) {
  const std::string renamed = HandZip(
      {{"a.txt", "one"}, {"b.txt", "two", 8, D::kSig32, 0, "c.txt"}});
  // The directory names a.txt only: b.txt streams in but is not listed.
  const std::string both = ourZip({{"a.txt", "one"}, {"b.txt", "two"}});
  // An end record without a comment is 22 bytes long.
  const size_t end = both.size() - 22;
  const uint32_t cd_offset = Le32(both, end + 16);
  const uint32_t first = 46 + 5;  // a.txt's central header
  // Drops b.txt's directory record but keeps its local header and data. The directory still starts
  // at cd_offset, so that field needs no change.
  std::string one_entry = both.substr(0, cd_offset + first) + both.substr(end);
  const size_t new_end = one_entry.size() - 22;
  // The entry counts, for this disk and in total, go from 2 to 1; their high bytes are already
  // zero.
  one_entry[new_end + 8] = one_entry[new_end + 10] = 1;
  // The directory size, 46 + 5 = 51, in little-endian order: 33 00 00 00 in hex.
  for (size_t i = 0; i < 4; ++i) one_entry[new_end + 12 + i] = static_cast<char>(first >> (8 * i));
  const struct {
    const char* name;
    std::string zip;
  } cases[] = {{"a renamed entry", renamed}, {"an entry left out", one_entry}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(staged_);
    fs::create_directories(staged_);
    WriteFile(zip_path_, c.zip);
    auto stage = staged(c.zip, staged_, 1 << 20);
    // Finish succeeds since the stream itself is sound; the mismatch comes out only in Commit.
    ASSERT_TRUE(stage->Finish());
    auto names = stage->Commit(zip_path_.string());
    ASSERT_TRUE(names) << names.error().text();
    EXPECT_FALSE(*names);
    EXPECT_THAT(tree(staged_), IsEmpty());
  }
}

TEST_F(StagedExtractTest, AnUnsafeNameStopsWithWhatCameBeforeInPlace) {
  const std::string zip = ourZip({{"a.txt", "first"}, {"../evil", "no"}, {"b.txt", "never"}});
  WriteFile(zip_path_, zip);
  auto stage = staged(zip, staged_, 1 << 20);
  // The name passes Finish and is refused in Commit, which works in archive order: a.txt is
  // already placed and b.txt is not.
  ASSERT_TRUE(stage->Finish());
  auto names = stage->Commit(zip_path_.string());
  ASSERT_FALSE(names);
  EXPECT_EQ(names.error().text(), "unsafe path in archive: \"../evil\"");
  EXPECT_EQ(tree(staged_), (std::map<std::string, std::string>{{"a.txt", "first"}}));
  EXPECT_FALSE(fs::exists(dir_.path() / "evil"));
}

// Whatever stands under an entry's name is replaced, never written through.
TEST_F(StagedExtractTest, ALinkUnderTheNameIsReplaced) {
  for (const fs::path& dir : {staged_, plain_}) {
    WriteFile(dir / "kept.txt", "keep");
    fs::create_symlink("kept.txt", dir / "a.txt");
  }
  const std::string zip = ourZip({{"a.txt", "new"}});
  WriteFile(zip_path_, zip);
  // Where the kernel (or an emulator) has no openat2, extraction refuses every link: the
  // staged path must say so too, in the same words.
  auto want = Extract(zip_path_.string(), plain_.string());
  auto stage = staged(zip, staged_, 1 << 20);
  ASSERT_TRUE(stage->Finish());
  auto names = stage->Commit(zip_path_.string());
  if (!want) {
    ASSERT_FALSE(names);
    EXPECT_EQ(names.error().text(),
              fmt::format("a symbolic link in the destination is in the way: {} (entry \"a.txt\")",
                          (fs::weakly_canonical(staged_) / "a.txt").string()));
    EXPECT_EQ(want.error().text(),
              fmt::format("a symbolic link in the destination is in the way: {} (entry \"a.txt\")",
                          (fs::weakly_canonical(plain_) / "a.txt").string()));
    return;
  }
  ASSERT_TRUE(names) << names.error().text();
  EXPECT_TRUE(*names);
  EXPECT_EQ(tree(staged_),
            (std::map<std::string, std::string>{{"a.txt", "new"}, {"kept.txt", "keep"}}));
  // tree() reads through links, so it cannot by itself show that a.txt is now a regular file.
  EXPECT_FALSE(fs::is_symlink(staged_ / "a.txt"));
}

TEST_F(StagedExtractTest, NothingStagedWithoutADestination) {
  EXPECT_EQ(StagedExtract::Start((dir_.path() / "missing").string()), nullptr);
  EXPECT_FALSE(fs::exists(dir_.path() / "missing"));
}

TEST_F(StagedExtractTest, TheStagingGoesWithTheStager) {
  const std::string zip = ourZip({{"a.txt", filler(300000, 5)}});
  {
    // Neither Finish nor Commit is called, so leaving this block is what has to remove the
    // staging.
    auto stage = staged(zip, staged_, 1000);
    EXPECT_THAT(stagingFolders(staged_),
                ElementsAre(::testing::MatchesRegex("\\.vesko-stage-[A-Za-z0-9]{6}")));
    struct stat st;
    ASSERT_EQ(::stat((staged_ / stagingFolders(staged_).at(0)).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  EXPECT_THAT(tree(staged_), IsEmpty());
}

}  // namespace
}  // namespace vesko::archive
