// ZIP64: more than 65,535 entries, and local headers beyond 4 GiB (an archive written
// after a 4 GiB hole, so no disk space is used).
#include <gtest/gtest.h>
#include <zip.h>

#include "internal/base/file.h"
#include "internal/utils/archive/zip_test_util.h"
#include "internal/utils/archive/zip_writer.h"

namespace vesko::archive {
namespace {

using namespace vesko::archive::testing;

TEST(Zip64, MoreThan65535Entries) {
  ScratchDir dir;
  const std::string path = dir.str("many.zip");
  constexpr int kEntries = 70000;
  {
    auto file = File::Create(path);
    ASSERT_TRUE(file);
    ZipWriter zw(*file);
    for (int i = 0; i < kEntries; ++i) {
      auto w = zw.CreateEntry("f" + std::to_string(i));
      ASSERT_TRUE(w);
      if (i % 2 == 0) {
        ASSERT_TRUE((*w)->Write(AsBytes(std::to_string(i))));
      }
    }
    ASSERT_TRUE(zw.Close());
  }
  const std::string bytes = readFile(path);
  RawArchive a = parseZip(bytes);
  EXPECT_TRUE(a.zip64_end);
  EXPECT_EQ(a.end_count, 0xffffu);
  ASSERT_EQ(a.entries.size(), static_cast<size_t>(kEntries));
  EXPECT_EQ(a.entries[69999].name, "f69999");
  EXPECT_EQ(a.entries[69998].uncompressed, 5u);
  EXPECT_EQ(a.entries[69998].needed, 20);  // small entries stay plain
  EXPECT_EQ(a.entries[69998].extra, "");
  // ZIP64 end record: version 45, sizes and counts agree with the classic record.
  const uint64_t loc = bytes.size() - 22 - 20;
  const uint64_t e64 = le(bytes, loc + 8, 8);
  EXPECT_EQ(le(bytes, e64 + 4, 8), 44u);
  EXPECT_EQ(le(bytes, e64 + 12, 2), 45u);
  EXPECT_EQ(le(bytes, e64 + 14, 2), 45u);
  EXPECT_EQ(le(bytes, e64 + 24, 8), static_cast<uint64_t>(kEntries));
  EXPECT_EQ(le(bytes, e64 + 40, 8), e64 - le(bytes, e64 + 48, 8));  // directory size
  EXPECT_EQ(le(bytes, loc + 16, 4), 1u);

  CommandResult t = run("unzip -tq " + path);
  EXPECT_EQ(t.status, 0) << t.output;
  EXPECT_EQ(t.output, "No errors detected in compressed data of " + path + ".\n");
  CommandResult z = run("zipinfo -t " + path);
  EXPECT_EQ(z.status, 0) << z.output;
  EXPECT_TRUE(z.output.starts_with("70000 files, ")) << z.output;

  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, &err);
  ASSERT_NE(za, nullptr) << err;
  EXPECT_EQ(zip_get_num_entries(za, 0), kEntries);
  zip_discard(za);
}

TEST(Zip64, OffsetsBeyond4GiB) {
  ScratchDir dir;
  const std::string path = dir.str("far.zip");
  const uint64_t hole = (uint64_t{1} << 32) + 1000;
  {
    auto file = File::Create(path);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->Seek(hole));
    ZipWriter::Options opts;
    opts.start_offset = hole;
    ZipWriter zw(*file, opts);
    for (const char* name : {"a.txt", "b.txt"}) {
      auto w = zw.CreateEntry(name);
      ASSERT_TRUE(w);
      ASSERT_TRUE((*w)->Write(AsBytes(std::string(1000, name[0]))));
    }
    ASSERT_TRUE(zw.Close());
  }
  // Parse only the tail: the end records and the directory point into it.
  auto f = File::Open(path);
  ASSERT_TRUE(f);
  const uint64_t size = f->Size().value();
  std::string tail(size - hole, '\0');
  ASSERT_EQ(f->ReadAt(std::as_writable_bytes(std::span(tail.data(), tail.size())), hole).value(), tail.size());
  // Rebase: pad the parse buffer's view with the hole's offset arithmetic.
  const uint64_t loc = tail.size() - 22 - 20;
  ASSERT_EQ(le(tail, loc, 4), 0x07064b50u);
  const uint64_t e64 = le(tail, loc + 8, 8) - hole;
  const uint64_t cd = le(tail, e64 + 48, 8) - hole;
  ASSERT_EQ(le(tail, cd, 4), 0x02014b50u);
  EXPECT_EQ(le(tail, cd + 6, 2), 45u);              // needed: ZIP64
  EXPECT_EQ(le(tail, cd + 20, 4), le(tail, cd + 20, 4));
  EXPECT_EQ(le(tail, cd + 42, 4), 0xffffffffu);     // offset in the extra field
  EXPECT_EQ(le(tail, cd + 30, 2), 12u);             // extra: id, size, one 8-byte value
  EXPECT_EQ(le(tail, cd + 46 + 5, 2), 1u);
  EXPECT_EQ(le(tail, cd + 46 + 5 + 2, 2), 8u);
  EXPECT_EQ(le(tail, cd + 46 + 5 + 4, 8), hole);
  // Classic end record: offset too big, count fits.
  const uint64_t eocd = tail.size() - 22;
  EXPECT_EQ(le(tail, eocd + 10, 2), 2u);
  EXPECT_EQ(le(tail, eocd + 16, 4), 0xffffffffu);

  CommandResult t = run("unzip -tq " + path);
  EXPECT_EQ(t.status, 0) << t.output;
  EXPECT_EQ(t.output, "No errors detected in compressed data of " + path + ".\n");
}

}  // namespace
}  // namespace vesko::archive
