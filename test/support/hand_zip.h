// Tests only: zip archives laid out by hand, for the shapes our writer never makes (stored
// entries, data descriptors of every form, a central directory that disagrees with the
// local headers). Deflated bytes come from our writer; users link vesko_archive.
#pragma once

#include <cstdint>
#include <tuple>
#include <string>
#include <vector>

#include "archive/crc32.h"
#include "archive/zip_writer.h"
#include "base/io.h"
#include "test/support/raw_zip.h"

namespace vesko::archive::testkit {

struct HandEntry {
  enum class Descriptor { kNone, kSig32, kSig64, kBare32, kBare64 };

  std::string name{};
  std::string data{};
  uint16_t method = 8;  // 8: deflated by our writer; anything else: data stored as it is
  Descriptor descriptor = Descriptor::kSig32;
  uint16_t more_flags = 0;   // general-purpose bits besides the descriptor bit
  std::string central_name{};  // the name in the central directory; empty: name
  int central_points_at = -1;  // >= 0: the directory entry is that entry's, under this name
};

// The raw deflate stream of data and its CRC-32, as our writer makes them.
inline std::pair<std::string, uint32_t> Deflated(const std::string& data) {
  StringWriter out;
  {
    ZipWriter zw(out);
    auto w = zw.CreateEntry("x");
    EXPECT_TRUE(w);
    EXPECT_TRUE((*w)->Write(AsBytes(data)));
    EXPECT_TRUE(zw.Close());
  }
  const RawArchive raw = ParseZip(out.str());
  return {raw.entries.at(0).data, raw.entries.at(0).crc32};
}

inline std::string HandZip(const std::vector<HandEntry>& entries) {
  auto put = [](std::string& s, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
  };
  struct Written {
    uint64_t offset;
    uint16_t flags, method;
    uint32_t crc;
    uint64_t compressed, size;
  };
  std::vector<Written> written;
  std::string zip, central;
  for (const HandEntry& e : entries) {
    std::string body = e.data;
    uint32_t crc = Crc32(0, AsBytes(e.data));
    if (e.method == 8) std::tie(body, crc) = Deflated(e.data);
    const bool descriptor = e.descriptor != HandEntry::Descriptor::kNone;
    const uint16_t flags = static_cast<uint16_t>(e.more_flags | (descriptor ? 8 : 0));
    written.push_back({zip.size(), flags, e.method, crc, body.size(), e.data.size()});
    put(zip, 0x04034b50, 4);
    put(zip, 20, 2);
    put(zip, flags, 2);
    put(zip, e.method, 2);
    put(zip, 0, 4);  // time, date
    put(zip, descriptor ? 0 : crc, 4);
    put(zip, descriptor ? 0 : body.size(), 4);
    put(zip, descriptor ? 0 : e.data.size(), 4);
    put(zip, e.name.size(), 2);
    put(zip, 0, 2);
    zip += e.name + body;
    using D = HandEntry::Descriptor;
    if (e.descriptor == D::kSig32 || e.descriptor == D::kSig64) put(zip, 0x08074b50, 4);
    if (descriptor) put(zip, crc, 4);
    const int width = e.descriptor == D::kSig64 || e.descriptor == D::kBare64 ? 8 : 4;
    if (descriptor) {
      put(zip, body.size(), width);
      put(zip, e.data.size(), width);
    }
  }
  for (size_t i = 0; i < entries.size(); ++i) {
    const HandEntry& e = entries[i];
    const Written& w = written[e.central_points_at >= 0 ? static_cast<size_t>(e.central_points_at)
                                                       : i];
    const std::string& cname = e.central_name.empty() ? e.name : e.central_name;
    put(central, 0x02014b50, 4);
    put(central, 20, 2);
    put(central, 20, 2);
    put(central, w.flags, 2);
    put(central, w.method, 2);
    put(central, 0, 4);
    put(central, w.crc, 4);
    put(central, w.compressed, 4);
    put(central, w.size, 4);
    put(central, cname.size(), 2);
    put(central, 0, 8);  // extra and comment lengths, disk, internal attributes
    put(central, 0, 4);  // external attributes
    put(central, w.offset, 4);
    central += cname;
  }
  const uint64_t cd_offset = zip.size();
  zip += central;
  put(zip, 0x06054b50, 4);
  put(zip, 0, 4);
  put(zip, entries.size(), 2);
  put(zip, entries.size(), 2);
  put(zip, central.size(), 4);
  put(zip, cd_offset, 4);
  put(zip, 0, 2);
  return zip;
}

}  // namespace vesko::archive::testkit
