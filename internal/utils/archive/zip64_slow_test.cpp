// ZIP64 for one entry over 4 GiB, packed by ToTemp from a sparse file (no disk space used
// for the input; the archive itself is a few MiB). Labelled "slow": it deflates 4 GiB.
#include <gtest/gtest.h>
#include <zip.h>

#include "internal/base/file.h"
#include "internal/utils/archive/archive.h"
#include "internal/utils/archive/zip_test_util.h"

namespace vesko::archive {
namespace {

using namespace vesko::archive::testing;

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
  auto packed = ToTemp(Scan({dir.str("sparse.bin")}), "", [&](int64_t w, int64_t t) { last = w, total = t; });
  ASSERT_TRUE(packed) << packed.error().text();
  const std::string zip_path = packed->path();
  EXPECT_EQ(last, static_cast<int64_t>(size));
  EXPECT_EQ(total, static_cast<int64_t>(size));

  const std::string bytes = readFile(zip_path);
  RawArchive a = parseZip(bytes);
  ASSERT_EQ(a.entries.size(), 1u);
  const RawEntry& e = a.entries[0];
  EXPECT_EQ(e.name, "sparse.bin");
  EXPECT_EQ(e.uncompressed, size);
  EXPECT_EQ(e.needed, 45);
  EXPECT_EQ(e.extra.size(), 4u + 16u);  // both sizes, no offset
  EXPECT_EQ(e.local_extra_len, 0);
  EXPECT_EQ(le(e.descriptor, 0, 4), 0x08074b50u);
  EXPECT_EQ(le(e.descriptor, 4, 4), e.crc32);
  EXPECT_EQ(le(e.descriptor, 8, 8), e.compressed);
  EXPECT_EQ(le(e.descriptor, 16, 8), size);
  // unzip -t below checks the CRC-32 and the size independently.
  CommandResult t = run("unzip -tq " + zip_path);
  EXPECT_EQ(t.status, 0) << t.output;
  EXPECT_EQ(t.output, "No errors detected in compressed data of " + zip_path + ".\n");
  CommandResult z = run("zipinfo " + zip_path + " sparse.bin");
  EXPECT_EQ(z.output, "-rw----     2.0 fat 4294967297 bX defN 80-000-00 00:00 sparse.bin\n");
}

}  // namespace
}  // namespace vesko::archive
