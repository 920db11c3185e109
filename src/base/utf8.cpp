/*
 * Decodes the first code point of a string and returns its length in bytes, or 0 for empty or
 * invalid input, in which case cp may hold a partial value.
 */
#include "base/utf8.h"

namespace vesko {

size_t DecodeUTF8(std::string_view s, char32_t& cp) {
  if (s.empty()) return 0;
  const auto c0 = static_cast<unsigned char>(s[0]);
  if (c0 < 0x80) {
    cp = c0;
    return 1;
  }
  size_t len;
  char32_t min;
  if ((c0 & 0xe0) == 0xc0) {
    len = 2, cp = c0 & 0x1f, min = 0x80;
  } else if ((c0 & 0xf0) == 0xe0) {
    len = 3, cp = c0 & 0x0f, min = 0x800;
  } else if ((c0 & 0xf8) == 0xf0) {
    len = 4, cp = c0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // Keeps the loop below inside s when a sequence is cut short.
  if (len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    const auto c = static_cast<unsigned char>(s[k]);
    if ((c & 0xc0) != 0x80) return 0;
    cp = (cp << 6) | (c & 0x3f);
  }
  // min rejects overlong forms: c0 80 decodes to 0, below the 0x80 that two bytes require.
  if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
  return len;
}

}  // namespace vesko
