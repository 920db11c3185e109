/*
 * Runs ListDirectory on temporary directories: one with an entry of several kinds, an empty one,
 * and paths that cannot be opened. Listings are sorted before comparison, and types are checked
 * strictly only when the listing was asked to resolve them.
 */
#include "base/dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "test/support/temp_dir.h"

namespace vesko {
namespace {

using Type = DirEntry::Type;

// The entries by name, so the directory's own order does not matter.
std::vector<std::pair<std::string, Type>> sorted(const DirListing& listing) {
  std::vector<std::pair<std::string, Type>> out;
  for (const DirEntry& e : listing.entries) out.emplace_back(e.name, e.type);
  // Pairs compare by name first, and names within a directory are unique, so the type does not
  // affect the order.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ListDirectoryTest, NamesAndTypesWithoutDotEntries) {
  testkit::TempDir dir("vesko-dir-test");
  dir.write("file", "x");
  dir.write(".hidden", "");
  dir.mkdir("folder");
  // The link points at a directory, so a listing that followed it would say kDirectory instead of
  // kLink.
  ASSERT_EQ(::symlink("folder", dir.path("link").c_str()), 0);
  ASSERT_EQ(::mkfifo(dir.path("fifo").c_str(), 0600), 0);
  // Must stay in sorted order to match sorted(): "." comes before the letters, and "fifo" before
  // "file".
  const std::vector<std::pair<std::string, Type>> want = {
      {".hidden", Type::kRegular},  {"fifo", Type::kOther}, {"file", Type::kRegular},
      {"folder", Type::kDirectory}, {"link", Type::kLink},
  };
  const DirListing resolved = ListDirectory(dir.path(), EntryTypes::kResolved);
  EXPECT_FALSE(resolved.error.has_value()) << resolved.error->text();
  EXPECT_EQ(sorted(resolved), want);

  // As listed, a file system that does not say leaves a type unknown; none is ever wrong.
  const DirListing listed = ListDirectory(dir.path());
  EXPECT_FALSE(listed.error.has_value()) << listed.error->text();
  std::vector<std::pair<std::string, Type>> got = sorted(listed);
  // Stops the test on a wrong count, since the loop below indexes want by positions in got.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].first, want[i].first);
    EXPECT_TRUE(got[i].second == want[i].second || got[i].second == Type::kUnknown) << got[i].first;
  }
}

// Even an empty directory may list "." and "..", so this also shows that they are dropped and that
// reaching the end is not an error.
TEST(ListDirectoryTest, EmptyDirectory) {
  testkit::TempDir dir("vesko-dir-test");
  const DirListing listing = ListDirectory(dir.path(), EntryTypes::kResolved);
  EXPECT_TRUE(listing.entries.empty());
  EXPECT_FALSE(listing.error.has_value());
}

// Both cases fail in opendir, before an entry is read: one path does not exist, the other names a
// regular file.
TEST(ListDirectoryTest, WhatCannotBeOpened) {
  testkit::TempDir dir("vesko-dir-test");
  const std::string file = dir.write("file", "x");
  const struct {
    std::string path;
    std::string error;
  } cases[] = {
      {dir.path("missing"), "open " + dir.path("missing") + ": no such file or directory"},
      {file, "open " + file + ": not a directory"},
  };
  for (const auto& c : cases) {
    const DirListing listing = ListDirectory(c.path);
    EXPECT_TRUE(listing.entries.empty()) << c.path;
    ASSERT_TRUE(listing.error.has_value()) << c.path;
    EXPECT_EQ(listing.error->text(), c.error);
  }
}

}  // namespace
}  // namespace vesko
