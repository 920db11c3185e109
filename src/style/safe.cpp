#include "style/safe.h"
#include "base/strings.h"
#include "base/utf8.h"

#include <cstdint>

namespace vesko::style {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendByteEscape(std::string& out, unsigned char c) {
  out += "\\x";
  out += kHex[c >> 4];
  out += kHex[c & 0xf];
}

// "\u202e"; past U+FFFF (tag characters, say) "\U000e0041".
void appendCodePointEscape(std::string& out, char32_t cp) {
  const int digits = cp > 0xffff ? 8 : 4;
  out += digits == 8 ? "\\U" : "\\u";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(cp >> shift) & 0xf];
}

}  // namespace

std::string SafeText(std::string_view text, LineFeeds line_feeds) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (c == '\n' && line_feeds == LineFeeds::kEscape) {
        out += "\\n";
      } else if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7f) {
        appendByteEscape(out, c);
      } else {
        out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    char32_t cp = 0;
    const size_t len = DecodeUTF8(text.substr(i), cp);
    if (len == 0) {
      appendByteEscape(out, c);
      ++i;
    } else if (cp <= 0x9f || IsInvisibleFormat(cp)) {
      // C1: CSI (U+009B) and friends act like ESC sequences. Format characters print
      // nothing yet can hide text or reverse what follows them on screen.
      appendCodePointEscape(out, cp);
      i += len;
    } else {
      out.append(text.substr(i, len));
      i += len;
    }
  }
  return out;
}

}  // namespace vesko::style
