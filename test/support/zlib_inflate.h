// Raw deflate streams inflated with zlib, the reference the tests hold our own output to.
#pragma once

#include <zlib.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesko::testkit {

enum class InflateUntil {
  kStreamEnd,  // exactly one complete stream, no byte after it
  kInputEnd,   // as far as the bytes go: a stream still open at their end is fine
};

// What in inflates to, with no window before it; nothing when zlib finds it malformed, or
// (kStreamEnd) when it is not exactly one complete stream.
inline std::optional<std::string> ZlibInflate(std::string_view in,
                                              InflateUntil until = InflateUntil::kStreamEnd) {
  z_stream zs{};
  if (inflateInit2(&zs, -15) != Z_OK) return std::nullopt;
  const bool whole = until == InflateUntil::kStreamEnd;
  std::string out;
  std::vector<char> buf(1 << 16);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  int ret;
  do {
    zs.next_out = reinterpret_cast<Bytef*>(buf.data());
    zs.avail_out = static_cast<uInt>(buf.size());
    ret = inflate(&zs, whole ? Z_NO_FLUSH : Z_SYNC_FLUSH);
    out.append(buf.data(), buf.size() - zs.avail_out);
  } while (ret == Z_OK && (whole || zs.avail_in > 0 || zs.avail_out == 0));
  const bool complete = ret == Z_STREAM_END && zs.avail_in == 0;
  inflateEnd(&zs);
  if (whole ? !complete : ret != Z_OK && ret != Z_BUF_ERROR && ret != Z_STREAM_END) {
    return std::nullopt;
  }
  return out;
}

}  // namespace vesko::testkit
