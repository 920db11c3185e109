/*
 * Converts between bytes and Base64 text by way of a 24-bit number per group: three bytes on one
 * side, four six-bit values on the other, high bits first. The encoder uses the standard alphabet
 * and cannot fail. The decoder looks characters up with urlSextet, which knows the URL-safe
 * alphabet, and turns a bad position into an error with illegalAt.
 */
#include "base/base64.h"

namespace vesko {
namespace {

int urlSextet(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

std::unexpected<Error> illegalAt(size_t pos) {
  return Fail("illegal base64 data at input byte " + std::to_string(pos));
}

}  // namespace

std::string EncodeBase64(std::string_view data) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters, padding included.
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    const uint32_t n = (uint32_t{static_cast<uint8_t>(data[i])} << 16) |
                       (uint32_t{static_cast<uint8_t>(data[i + 1])} << 8) |
                       uint32_t{static_cast<uint8_t>(data[i + 2])};
    out += kAlphabet[n >> 18];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  if (const size_t rest = data.size() - i; rest > 0) {
    // The missing low bytes count as zero: "f" (0x66) splits into 25 and 32, "Zg", and two "="
    // fill the group.
    uint32_t n = uint32_t{static_cast<uint8_t>(data[i])} << 16;
    if (rest == 2) n |= uint32_t{static_cast<uint8_t>(data[i + 1])} << 8;
    out += kAlphabet[n >> 18];
    out += kAlphabet[(n >> 12) & 63];
    out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

Result<std::vector<uint8_t>> DecodeRawURLBase64(std::string_view text) {
  std::vector<uint8_t> out;
  out.reserve(text.size() / 4 * 3 + 2);
  size_t si = 0;
  while (si < text.size()) {
    // One group of up to four characters.
    uint32_t q[4] = {0, 0, 0, 0};
    size_t n = 0;
    while (n < 4) {
      if (si == text.size()) {
        if (n == 0) return out;
        // The position reported for a lone last character counts back over the group's
        // data characters only, so skipped line breaks after it shift it.
        if (n == 1) return illegalAt(si - n);
        break;
      }
      unsigned char c = static_cast<unsigned char>(text[si++]);
      int v = urlSextet(c);
      if (v >= 0) {
        q[n++] = static_cast<uint32_t>(v);
        continue;
      }
      if (c == '\n' || c == '\r') continue;
      // si has already moved past c, so its position is one back.
      return illegalAt(si - 1);
    }
    uint32_t val = q[0] << 18 | q[1] << 12 | q[2] << 6 | q[3];
    out.push_back(static_cast<uint8_t>(val >> 16));
    // Two characters carry 12 bits, enough for one byte; three carry 18, enough for two.
    if (n >= 3) out.push_back(static_cast<uint8_t>(val >> 8));
    if (n == 4) out.push_back(static_cast<uint8_t>(val));
  }
  return out;
}

}  // namespace vesko
