// Tests only: the archive tests' fixtures on the shared ones, running tools, and a raw
// parse of zip headers that trusts nothing but the bytes.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "test/support/scoped.h"
#include "test/support/temp_dir.h"

namespace vesko::archive::testkit {

namespace fs = std::filesystem;

// The archive tests' names for the shared fixtures.
class ScratchDir {
 public:
  const fs::path& path() const { return path_; }
  std::string str(const std::string& rel = "") const {
    return rel.empty() ? path_.string() : (path_ / rel).string();
  }

 private:
  // Declared before path_, whose initializer reads it; members are built in this order.
  vesko::testkit::TempDir dir_{"vesko-archive-test"};
  fs::path path_{dir_.path()};
};

using ChangeDir = vesko::testkit::ScopedCurrentDir;

// Points TMPDIR at a directory for the life of the object.
class SetTmpDir {
 public:
  explicit SetTmpDir(const std::string& dir) : env_("TMPDIR", dir) {}

 private:
  vesko::testkit::ScopedEnv env_;
};

inline void WriteFile(const fs::path& p, const std::string& data) {
  vesko::testkit::WriteFile(p.string(), data);
}

inline std::string ReadFile(const fs::path& p) {
  return vesko::testkit::ReadFile(p.string()).value_or("");
}

struct CommandResult {
  // The exit code, or -1 when popen failed or the shell did not exit normally.
  int status;
  std::string output;  // stdout and stderr together
};

inline CommandResult RunCommand(const std::string& cmd) {
  CommandResult r{-1, ""};
  FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  int st = ::pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// Builds a little-endian number of n bytes from the highest byte down: bytes 34 12 give 0x12, then
// 0x1234. at() throws past the end of b, so a truncated archive ends the parse with an exception
// instead of a stray read.
inline uint64_t Le(const std::string& b, uint64_t off, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i)
    v = (v << 8) | static_cast<unsigned char>(b.at(off + static_cast<uint64_t>(i)));
  return v;
}
inline uint16_t Le16(const std::string& b, uint64_t off) {
  return static_cast<uint16_t>(Le(b, off, 2));
}
inline uint32_t Le32(const std::string& b, uint64_t off) {
  return static_cast<uint32_t>(Le(b, off, 4));
}

// Keeps the central and the local copy of the header fields apart so that a test can compare them;
// they may differ, for example when the sizes follow the data in a descriptor.
struct RawEntry {
  // Central directory.
  uint16_t made_by, needed, flags, method, time, date;
  uint32_t crc32;
  uint64_t compressed, uncompressed, offset;  // ZIP64 values applied
  std::string name;
  std::string extra;
  uint16_t comment_len, disk, internal_attr;
  uint32_t external_attr;
  // Local header at offset.
  uint16_t local_needed, local_flags, local_method, local_time, local_date, local_extra_len;
  uint32_t local_crc32, local_compressed, local_uncompressed;
  std::string local_name;
  // Data and the descriptor after it.
  std::string data;
  std::string descriptor;
};

struct RawArchive {
  std::vector<RawEntry> entries;
  bool zip64_end = false;
  uint64_t end_count = 0;  // from the classic end record
  uint64_t comment_len = 0;
};

// Parses a whole archive held in memory (start = bytes of file before the archive).
inline RawArchive ParseZip(const std::string& b) {
  RawArchive a;
  // The end record is taken to be the last 22 bytes, so the archive must be at least that long and
  // carry no archive comment. A failed EXPECT does not stop the parse, which goes on with what it
  // read.
  const uint64_t eocd = b.size() - 22;
  EXPECT_EQ(Le(b, eocd, 4), 0x06054b50u);
  a.end_count = Le(b, eocd + 10, 2);
  a.comment_len = Le(b, eocd + 20, 2);
  uint64_t count = a.end_count, cd_off = Le(b, eocd + 16, 4);
  // A ZIP64 locator, when present, is the 20 bytes right before the end record. The record it
  // points to then supplies the count and the directory offset, while end_count keeps the classic
  // value.
  if (eocd >= 20 && Le(b, eocd - 20, 4) == 0x07064b50u) {
    a.zip64_end = true;
    const uint64_t e64 = Le(b, eocd - 20 + 8, 8);
    EXPECT_EQ(Le(b, e64, 4), 0x06064b50u);
    count = Le(b, e64 + 32, 8);
    cd_off = Le(b, e64 + 48, 8);
  }
  uint64_t p = cd_off;
  for (uint64_t i = 0; i < count; ++i) {
    RawEntry e{};
    EXPECT_EQ(Le(b, p, 4), 0x02014b50u);
    e.made_by = Le16(b, p + 4);
    e.needed = Le16(b, p + 6);
    e.flags = Le16(b, p + 8);
    e.method = Le16(b, p + 10);
    e.time = Le16(b, p + 12);
    e.date = Le16(b, p + 14);
    e.crc32 = Le32(b, p + 16);
    e.compressed = Le(b, p + 20, 4);
    e.uncompressed = Le(b, p + 24, 4);
    const uint64_t name_len = Le(b, p + 28, 2), extra_len = Le(b, p + 30, 2);
    e.comment_len = Le16(b, p + 32);
    e.disk = Le16(b, p + 34);
    e.internal_attr = Le16(b, p + 36);
    e.external_attr = Le32(b, p + 38);
    e.offset = Le(b, p + 42, 4);
    e.name = b.substr(p + 46, name_len);
    e.extra = b.substr(p + 46 + name_len, extra_len);
    if (!e.extra.empty()) {
      EXPECT_EQ(Le(e.extra, 0, 2), 1u);  // ZIP64 only
      // Skips the field's id and length. Only values whose 32-bit slot is all ones are read, in
      // this fixed order: if just the offset is, q goes from 4 to 12 and the field must be 12
      // bytes long.
      uint64_t q = 4;
      if (e.uncompressed == 0xffffffff) e.uncompressed = Le(e.extra, q, 8), q += 8;
      if (e.compressed == 0xffffffff) e.compressed = Le(e.extra, q, 8), q += 8;
      if (e.offset == 0xffffffff) e.offset = Le(e.extra, q, 8), q += 8;
      EXPECT_EQ(q, e.extra.size());
    }
    p += 46 + name_len + extra_len + e.comment_len;

    const uint64_t l = e.offset;
    EXPECT_EQ(Le(b, l, 4), 0x04034b50u);
    e.local_needed = Le16(b, l + 4);
    e.local_flags = Le16(b, l + 6);
    e.local_method = Le16(b, l + 8);
    e.local_time = Le16(b, l + 10);
    e.local_date = Le16(b, l + 12);
    e.local_crc32 = Le32(b, l + 14);
    e.local_compressed = Le32(b, l + 18);
    e.local_uncompressed = Le32(b, l + 22);
    const uint64_t lname = Le(b, l + 26, 2);
    e.local_extra_len = Le16(b, l + 28);
    e.local_name = b.substr(l + 30, lname);
    // Uses the local name and extra lengths, which may differ from the central ones: a header at
    // 100 with a 5-byte name and no extra puts the data at 135.
    const uint64_t data_off = l + 30 + lname + e.local_extra_len;
    e.data = b.substr(data_off, e.compressed);
    const bool big = e.compressed >= 0xffffffff || e.uncompressed >= 0xffffffff;
    // Signature, CRC and two sizes: 4 + 4 + 4 + 4 bytes, or 4 + 4 + 8 + 8 with 64-bit sizes. The
    // flags are not consulted, so an entry with no descriptor gets the bytes that come next.
    e.descriptor = b.substr(data_off + e.compressed, big ? 24 : 16);
    a.entries.push_back(std::move(e));
  }
  return a;
}

}  // namespace vesko::archive::testkit
