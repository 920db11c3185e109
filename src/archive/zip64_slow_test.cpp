// ZIP64 for one entry over 4 GiB, and for sizes on either side of the classic 32-bit
// fields' limit, packed by ToTemp from sparse files (no disk space used for the input; the
// archive itself is a few MiB). Labelled "slow": each case deflates about 4 GiB.
#include <gtest/gtest.h>
#include <zip.h>

#include "archive/archive.h"
#include "archive/extract.h"
#include "base/file.h"
#include "test/support/raw_zip.h"

namespace vesko::archive {
namespace {

using namespace vesko::archive::testkit;

TEST(Zip64Slow, EntryOver4GiB) {
  ScratchDir dir;
  SetTmpDir env(dir.str());
  const uint64_t size = (uint64_t{4} << 30) + 1;
  {
    auto f = File::Create(dir.str("sparse.bin"));
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->Seek(size - 1));
    ASSERT_TRUE(f->Write(AsBytes("x")));
  }
  int64_t last = 0, total = 0;
  auto packed = ToTemp(Scan({dir.str("sparse.bin")}), "",
                       [&](int64_t w, int64_t t) { last = w, total = t; });
  ASSERT_TRUE(packed) << packed.error().text();
  const std::string zip_path = packed->path();
  EXPECT_EQ(last, static_cast<int64_t>(size));
  EXPECT_EQ(total, static_cast<int64_t>(size));

  const std::string bytes = ReadFile(zip_path);
  RawArchive a = ParseZip(bytes);
  ASSERT_EQ(a.entries.size(), 1u);
  const RawEntry& e = a.entries[0];
  EXPECT_EQ(e.name, "sparse.bin");
  EXPECT_EQ(e.uncompressed, size);
  EXPECT_EQ(e.needed, 45);
  EXPECT_EQ(e.extra.size(), 4u + 16u);  // both sizes, no offset
  EXPECT_EQ(e.local_extra_len, 0);
  EXPECT_EQ(Le(e.descriptor, 0, 4), 0x08074b50u);
  EXPECT_EQ(Le(e.descriptor, 4, 4), e.crc32);
  EXPECT_EQ(Le(e.descriptor, 8, 8), e.compressed);
  EXPECT_EQ(Le(e.descriptor, 16, 8), size);
  // unzip -t below checks the CRC-32 and the size independently.
  CommandResult t = RunCommand("unzip -tq " + zip_path);
  EXPECT_EQ(t.status, 0) << t.output;
  EXPECT_EQ(t.output, "No errors detected in compressed data of " + zip_path + ".\n");
  CommandResult z = RunCommand("zipinfo " + zip_path + " sparse.bin");
  EXPECT_EQ(z.output, "-rw----     2.0 fat 4294967297 bX defN 80-000-00 00:00 sparse.bin\n");
}

// An uncompressed size fits the classic 32-bit fields up to 0xfffffffe; 0xffffffff is the
// marker, so from there on the directory record gives both sizes in a ZIP64 extra field
// and the data descriptor carries 8-byte sizes. One case per size, each a test of its own
// so that they can run side by side.
struct SizeCase {
  uint64_t size;
  bool zip64;
};

class Zip64SizeBoundary : public ::testing::TestWithParam<SizeCase> {};

TEST_P(Zip64SizeBoundary, WrittenAndReadBack) {
  const SizeCase c = GetParam();
  ScratchDir dir;
  SetTmpDir env(dir.str());
  {
    auto f = File::Create(dir.str("sparse.bin"));
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->Seek(c.size - 1));
    ASSERT_TRUE(f->Write(AsBytes("x")));
  }
  auto packed = ToTemp(Scan({dir.str("sparse.bin")}), "");
  ASSERT_TRUE(packed) << packed.error().text();
  const std::string zip_path = packed->path();

  const std::string bytes = ReadFile(zip_path);
  RawArchive a = ParseZip(bytes);
  ASSERT_EQ(a.entries.size(), 1u);
  const RawEntry& e = a.entries[0];
  EXPECT_EQ(e.uncompressed, c.size);
  EXPECT_LT(e.compressed, 0xffffffffu);
  EXPECT_EQ(e.needed, c.zip64 ? 45 : 20);
  EXPECT_EQ(e.extra.size(), c.zip64 ? 4u + 16u : 0u);
  // The classic size fields of the directory record, whose name is the last mention.
  const uint64_t record = bytes.rfind("sparse.bin") - 46;
  ASSERT_EQ(Le(bytes, record, 4), 0x02014b50u);
  EXPECT_EQ(Le(bytes, record + 20, 4), c.zip64 ? 0xffffffffu : e.compressed);
  EXPECT_EQ(Le(bytes, record + 24, 4), c.zip64 ? 0xffffffffu : c.size);
  EXPECT_EQ(e.local_extra_len, 0);
  EXPECT_EQ(Le(e.descriptor, 0, 4), 0x08074b50u);
  EXPECT_EQ(Le(e.descriptor, 4, 4), e.crc32);
  if (c.zip64) {
    ASSERT_EQ(e.descriptor.size(), 24u);
    EXPECT_EQ(Le(e.descriptor, 8, 8), e.compressed);
    EXPECT_EQ(Le(e.descriptor, 16, 8), c.size);
  } else {
    ASSERT_EQ(e.descriptor.size(), 16u);
    EXPECT_EQ(Le(e.descriptor, 8, 4), e.compressed);
    EXPECT_EQ(Le(e.descriptor, 12, 4), c.size);
    // The descriptor ends where the directory starts.
    EXPECT_EQ(Le(bytes, e.offset + 30 + e.local_name.size() + e.compressed + 16, 4), 0x02014b50u);
  }

  CommandResult t = RunCommand("unzip -tq " + zip_path);
  EXPECT_EQ(t.status, 0) << t.output;
  EXPECT_EQ(t.output, "No errors detected in compressed data of " + zip_path + ".\n");

  // Our extraction checks the CRC-32 and the size as it copies.
  auto tops = Extract(zip_path, dir.str("out"));
  ASSERT_TRUE(tops) << tops.error().text();
  EXPECT_EQ(*tops, std::vector<std::string>{"sparse.bin"});
  const fs::path out = dir.path() / "out" / "sparse.bin";
  EXPECT_EQ(fs::file_size(out), c.size);
  auto extracted = File::Open(out.string());
  ASSERT_TRUE(extracted);
  std::string last(1, '\0');
  ASSERT_EQ(
      extracted->ReadAt(std::as_writable_bytes(std::span(last.data(), 1)), c.size - 1).value(), 1u);
  EXPECT_EQ(last, "x");
}

INSTANTIATE_TEST_SUITE_P(Sizes, Zip64SizeBoundary,
                         ::testing::Values(SizeCase{0xfffffffeu, false},
                                           SizeCase{0xffffffffu, true},
                                           SizeCase{0x100000000u, true}),
                         [](const ::testing::TestParamInfo<SizeCase>& param_info) {
                           return "Size" + std::to_string(param_info.param.size);
                         });

}  // namespace
}  // namespace vesko::archive
