// ZIP64: more than 65,535 entries, and local headers beyond 4 GiB (an archive written
// after a 4 GiB hole, so no disk space is used); the entry counts and offsets on either side
// of the classic fields' limits, read back by unzip and by our own extraction.
#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>

#include "archive/crc32.h"
#include "archive/extract.h"
#include "archive/zip_writer.h"
#include "base/file.h"
#include "test/support/raw_zip.h"

namespace vesko::archive {
namespace {

using namespace vesko::archive::testkit;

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
  const std::string bytes = ReadFile(path);
  RawArchive a = ParseZip(bytes);
  EXPECT_TRUE(a.zip64_end);
  EXPECT_EQ(a.end_count, 0xffffu);
  ASSERT_EQ(a.entries.size(), static_cast<size_t>(kEntries));
  EXPECT_EQ(a.entries[69999].name, "f69999");
  EXPECT_EQ(a.entries[69998].uncompressed, 5u);
  EXPECT_EQ(a.entries[69998].needed, 20);  // small entries stay plain
  EXPECT_EQ(a.entries[69998].extra, "");
  // ZIP64 end record: version 45, sizes and counts agree with the classic record.
  const uint64_t loc = bytes.size() - 22 - 20;
  const uint64_t e64 = Le(bytes, loc + 8, 8);
  EXPECT_EQ(Le(bytes, e64 + 4, 8), 44u);
  EXPECT_EQ(Le(bytes, e64 + 12, 2), 45u);
  EXPECT_EQ(Le(bytes, e64 + 14, 2), 45u);
  EXPECT_EQ(Le(bytes, e64 + 24, 8), static_cast<uint64_t>(kEntries));
  EXPECT_EQ(Le(bytes, e64 + 40, 8), e64 - Le(bytes, e64 + 48, 8));  // directory size
  EXPECT_EQ(Le(bytes, loc + 16, 4), 1u);

  CommandResult t = RunCommand("unzip -tq " + path);
  EXPECT_EQ(t.status, 0) << t.output;
  EXPECT_EQ(t.output, "No errors detected in compressed data of " + path + ".\n");
  CommandResult z = RunCommand("zipinfo -t " + path);
  EXPECT_EQ(z.status, 0) << z.output;
  EXPECT_TRUE(z.output.starts_with("70000 files, ")) << z.output;

  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, &err);
  ASSERT_NE(za, nullptr) << err;
  EXPECT_EQ(zip_get_num_entries(za, 0), kEntries);
  zip_discard(za);
}

// Many entries with names of every length from 1 to 300 bytes (and one of the longest
// allowed), a few spanning several compression blocks: while the workers lag behind, the
// writer holds the names of entries not yet written out; every local header and directory
// record must still carry its own entry's name, flags, checksum, sizes and offset.
TEST(Zip64, EveryEntryKeepsItsOwnRecords) {
  constexpr int kEntries = 70000;
  auto name_for = [](int i) {
    std::string name = "n" + std::to_string(i) + "-";
    const size_t len = i == 40000 ? 65535 : static_cast<size_t>(1 + i % 300);
    // Some names want the UTF-8 flag, so a flag that went to another entry shows.
    if (i % 7 == 0) name += "\xc3\xa9";
    name.resize(std::max(len, name.size()), static_cast<char>('a' + i % 26));
    return name;
  };
  auto data_for = [](int i) {
    return i % 5000 == 1 ? std::string(300 * 1024 + static_cast<size_t>(i), 'x')
                         : std::string(static_cast<size_t>(i % 4), static_cast<char>(i));
  };
  for (unsigned workers : {1u, 4u}) {
    SCOPED_TRACE(workers);
    ScratchDir dir;
    const std::string path = dir.str("many.zip");
    {
      auto file = File::Create(path);
      ASSERT_TRUE(file);
      ZipWriter zw(*file, {.workers = workers});
      for (int i = 0; i < kEntries; ++i) {
        const std::string data = data_for(i);
        auto w = zw.CreateEntry(name_for(i), data.size());
        ASSERT_TRUE(w);
        ASSERT_TRUE((*w)->Write(AsBytes(data)));
      }
      ASSERT_TRUE(zw.Close());
    }
    const std::string bytes = ReadFile(path);
    RawArchive a = ParseZip(bytes);
    ASSERT_EQ(a.entries.size(), static_cast<size_t>(kEntries));
    uint64_t at = 0;  // where the next local header must start
    for (int i = 0; i < kEntries; ++i) {
      const RawEntry& e = a.entries[static_cast<size_t>(i)];
      const std::string name = name_for(i), data = data_for(i);
      const uint16_t flags = NeedsUTF8Flag(name) ? 0x0808 : 0x0008;
      if (e.name != name || e.local_name != name || e.flags != flags || e.local_flags != flags ||
          e.offset != at || e.uncompressed != data.size() || e.crc32 != Crc32(0, AsBytes(data)) ||
          Le32(e.descriptor, 4) != e.crc32 || Le32(e.descriptor, 8) != e.compressed ||
          Le32(e.descriptor, 12) != data.size()) {
        FAIL() << "entry " << i << ": name " << e.name.substr(0, 20) << " (" << e.name.size()
               << " bytes), local name " << e.local_name.substr(0, 20) << ", flags " << e.flags
               << "/" << e.local_flags << ", offset " << e.offset << " (want " << at << ")";
      }
      at += 30 + name.size() + e.compressed + 16;
    }
    // The directory follows the last entry.
    EXPECT_EQ(Le(bytes, at, 4), 0x02014b50u);
  }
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
  ASSERT_EQ(f->ReadAt(std::as_writable_bytes(std::span(tail.data(), tail.size())), hole).value(),
            tail.size());
  // Rebase: pad the parse buffer's view with the hole's offset arithmetic.
  const uint64_t loc = tail.size() - 22 - 20;
  ASSERT_EQ(Le(tail, loc, 4), 0x07064b50u);
  const uint64_t e64 = Le(tail, loc + 8, 8) - hole;
  const uint64_t cd = Le(tail, e64 + 48, 8) - hole;
  ASSERT_EQ(Le(tail, cd, 4), 0x02014b50u);
  EXPECT_EQ(Le(tail, cd + 6, 2), 45u);  // needed: ZIP64
  // a.txt's data and its 16-byte descriptor fill the space between its local header (at the
  // hole, 30 bytes and the name) and b.txt's, which the next directory record names.
  const uint64_t cd_b = cd + 46 + 5 + 12;
  ASSERT_EQ(Le(tail, cd_b, 4), 0x02014b50u);
  const uint64_t local_b = Le(tail, cd_b + 46 + 5 + 4, 8) - hole;
  const uint64_t compressed_a = local_b - (30 + 5) - 16;
  EXPECT_EQ(Le(tail, local_b - 16, 4), 0x08074b50u);
  EXPECT_EQ(Le(tail, local_b - 16 + 8, 4), compressed_a);
  EXPECT_EQ(Le(tail, cd + 20, 4), compressed_a);
  EXPECT_EQ(Le(tail, cd + 42, 4), 0xffffffffu);  // offset in the extra field
  EXPECT_EQ(Le(tail, cd + 30, 2), 12u);          // extra: id, size, one 8-byte value
  EXPECT_EQ(Le(tail, cd + 46 + 5, 2), 1u);
  EXPECT_EQ(Le(tail, cd + 46 + 5 + 2, 2), 8u);
  EXPECT_EQ(Le(tail, cd + 46 + 5 + 4, 8), hole);
  // Classic end record: offset too big, count fits.
  const uint64_t eocd = tail.size() - 22;
  EXPECT_EQ(Le(tail, eocd + 10, 2), 2u);
  EXPECT_EQ(Le(tail, eocd + 16, 4), 0xffffffffu);

  CommandResult t = RunCommand("unzip -tq " + path);
  EXPECT_EQ(t.status, 0) << t.output;
  EXPECT_EQ(t.output, "No errors detected in compressed data of " + path + ".\n");
}

// The classic end record counts entries in 16 bits, and 0xffff there means "see the ZIP64
// record": 65,534 entries fit, from 65,535 on the ZIP64 end records carry the count.
TEST(Zip64, EntryCountBoundaries) {
  struct {
    uint64_t entries;
    bool zip64_end;
    uint64_t classic_count;
  } cases[] = {
      {65534, false, 65534},
      {65535, true, 0xffff},
      {65536, true, 0xffff},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entries);
    ScratchDir dir;
    const std::string path = dir.str("count.zip");
    {
      auto file = File::Create(path);
      ASSERT_TRUE(file);
      ZipWriter zw(*file);
      for (uint64_t i = 0; i < c.entries; ++i) {
        auto w = zw.CreateEntry("d/f" + std::to_string(i));
        ASSERT_TRUE(w);
        if (i % 4096 == 0 || i + 1 == c.entries) {
          ASSERT_TRUE((*w)->Write(AsBytes(std::to_string(i))));
        }
      }
      ASSERT_TRUE(zw.Close());
    }
    const std::string bytes = ReadFile(path);
    RawArchive a = ParseZip(bytes);
    EXPECT_EQ(a.zip64_end, c.zip64_end);
    EXPECT_EQ(a.end_count, c.classic_count);
    EXPECT_EQ(Le(bytes, bytes.size() - 22 + 8, 2), c.classic_count);  // on this disk
    ASSERT_EQ(a.entries.size(), c.entries);
    EXPECT_EQ(a.entries.back().name, "d/f" + std::to_string(c.entries - 1));
    if (c.zip64_end) {
      const uint64_t e64 = Le(bytes, bytes.size() - 22 - 20 + 8, 8);
      EXPECT_EQ(Le(bytes, e64 + 24, 8), c.entries);  // on this disk
      EXPECT_EQ(Le(bytes, e64 + 32, 8), c.entries);  // in all
    }

    CommandResult t = RunCommand("unzip -tq " + path);
    EXPECT_EQ(t.status, 0) << t.output;
    EXPECT_EQ(t.output, "No errors detected in compressed data of " + path + ".\n");
    CommandResult z = RunCommand("zipinfo -t " + path);
    EXPECT_TRUE(z.output.starts_with(std::to_string(c.entries) + " files, ")) << z.output;

    auto tops = Extract(path, dir.str("out"));
    ASSERT_TRUE(tops) << tops.error().text();
    EXPECT_EQ(*tops, std::vector<std::string>{"d"});
    const fs::path out = dir.path() / "out" / "d";
    EXPECT_EQ(static_cast<uint64_t>(std::distance(fs::directory_iterator(out), {})), c.entries);
    EXPECT_EQ(ReadFile(out / "f4096"), "4096");
    EXPECT_EQ(ReadFile(out / "f4097"), "");
    const std::string last = std::to_string(c.entries - 1);
    EXPECT_EQ(ReadFile(out / ("f" + last)), last);
  }
}

// A local header offset fits the classic 32-bit field up to 0xfffffffe; 0xffffffff is the
// marker, so from there on the directory record gives it in a ZIP64 extra field. The
// archive starts after a hole of that many bytes, so no disk space is used.
TEST(Zip64, OffsetBoundaries) {
  struct {
    uint64_t offset;
    bool zip64_offset;
  } cases[] = {
      {0xfffffffeu, false},
      {0xffffffffu, true},
      {0x100000000u, true},
  };
  const std::string text(1000, 'a');
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    ScratchDir dir;
    const std::string path = dir.str("far.zip");
    {
      auto file = File::Create(path);
      ASSERT_TRUE(file);
      ASSERT_TRUE(file->Seek(c.offset));
      ZipWriter::Options opts;
      opts.start_offset = c.offset;
      ZipWriter zw(*file, opts);
      auto w = zw.CreateEntry("a.txt");
      ASSERT_TRUE(w);
      ASSERT_TRUE((*w)->Write(AsBytes(text)));
      ASSERT_TRUE(zw.Close());
    }
    auto f = File::Open(path);
    ASSERT_TRUE(f);
    const uint64_t size = f->Size().value();
    std::string tail(size - c.offset, '\0');
    ASSERT_EQ(
        f->ReadAt(std::as_writable_bytes(std::span(tail.data(), tail.size())), c.offset).value(),
        tail.size());
    ASSERT_EQ(Le(tail, 0, 4), 0x04034b50u);  // the local header sits right at the offset

    // The directory starts past 0xffffffff in every case, so the ZIP64 end records are there.
    const uint64_t loc = tail.size() - 22 - 20;
    ASSERT_EQ(Le(tail, loc, 4), 0x07064b50u);
    const uint64_t e64 = Le(tail, loc + 8, 8) - c.offset;
    ASSERT_EQ(Le(tail, e64, 4), 0x06064b50u);
    const uint64_t cd = Le(tail, e64 + 48, 8) - c.offset;
    ASSERT_EQ(Le(tail, cd, 4), 0x02014b50u);
    EXPECT_EQ(Le(tail, tail.size() - 22 + 16, 4), 0xffffffffu);  // classic directory offset
    EXPECT_EQ(Le(tail, cd + 6, 2), c.zip64_offset ? 45u : 20u);
    EXPECT_EQ(Le(tail, cd + 42, 4), c.zip64_offset ? 0xffffffffu : c.offset);
    EXPECT_EQ(Le(tail, cd + 30, 2), c.zip64_offset ? 12u : 0u);
    if (c.zip64_offset) {
      EXPECT_EQ(Le(tail, cd + 46 + 5, 2), 1u);
      EXPECT_EQ(Le(tail, cd + 46 + 5 + 2, 2), 8u);
      EXPECT_EQ(Le(tail, cd + 46 + 5 + 4, 8), c.offset);
    }

    CommandResult t = RunCommand("unzip -tq " + path);
    EXPECT_EQ(t.status, 0) << t.output;
    EXPECT_EQ(t.output, "No errors detected in compressed data of " + path + ".\n");
    auto tops = Extract(path, dir.str("out"));
    ASSERT_TRUE(tops) << tops.error().text();
    EXPECT_EQ(*tops, std::vector<std::string>{"a.txt"});
    EXPECT_EQ(ReadFile(dir.path() / "out" / "a.txt"), text);
  }
}

// A name with a control character comes back as stored when the ZIP64 end records locate
// the directory too.
TEST(Zip64, ControlCharacterNamesPastTheZip64EndRecords) {
  ScratchDir dir;
  const std::string path = dir.str("far.zip");
  const uint64_t offset = 0x100000000u;
  const std::string names[] = {"a\001b.txt", "caf\xc3\xa9\x1b"};
  {
    auto file = File::Create(path);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->Seek(offset));
    ZipWriter::Options opts;
    opts.start_offset = offset;
    ZipWriter zw(*file, opts);
    for (const auto& name : names) {
      auto w = zw.CreateEntry(name);
      ASSERT_TRUE(w);
      ASSERT_TRUE((*w)->Write(AsBytes(name)));
    }
    ASSERT_TRUE(zw.Close());
  }
  auto tops = Extract(path, dir.str("out"));
  ASSERT_TRUE(tops) << tops.error().text();
  EXPECT_EQ(*tops, (std::vector<std::string>{names[0], names[1]}));
  for (const auto& name : names) EXPECT_EQ(ReadFile(dir.path() / "out" / name), name);
}

}  // namespace
}  // namespace vesko::archive
