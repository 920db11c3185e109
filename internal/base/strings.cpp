/*
 * Compares, trims and escapes text byte by byte, without the locale. QuoteText is the one function
 * here that decodes UTF-8; it relies on IsInvisibleFormat to pick the printable-looking code
 * points that need escaping.
 */
#include "internal/base/strings.h"

#include <algorithm>
#include <cstdint>

#include "internal/base/utf8.h"

namespace vesko {
namespace {

constexpr char kHex[] = "0123456789abcdef";

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Writes the lowest digits nibbles of v, highest first: 0x1b with 2 digits gives shift 4 for "1",
// then shift 0 for "b".
void appendHex(std::string& out, std::string_view prefix, uint32_t v, int digits) {
  out += prefix;
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(v >> shift) & 0xf];
}

}  // namespace

bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return asciiLower(x) == asciiLower(y);
         });
}

bool HasASCIIControl(std::string_view text) {
  for (char ch : text) {
    // Where char is signed, a UTF-8 byte such as 0xc3 is negative and would pass as below 0x20
    // without this cast.
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

std::string TrimSpace(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\v\f";
  const size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return "";
  return std::string(text.substr(first, text.find_last_not_of(kSpace) - first + 1));
}

bool IsInvisibleFormat(char32_t cp) {
  return cp == 0xad || cp == 0x61c || (cp >= 0x200b && cp <= 0x200f) ||
         (cp >= 0x2028 && cp <= 0x202e) || (cp >= 0x2060 && cp <= 0x2064) ||
         (cp >= 0x2066 && cp <= 0x2069) || cp == 0xfeff || (cp >= 0xfff9 && cp <= 0xfffb);
}

std::string QuoteText(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    char32_t cp = 0;
    const size_t len = DecodeUTF8(text, cp);
    // A length of 0 means no valid sequence starts here. One byte is escaped and decoding resumes
    // at the next, so the loop always advances.
    if (len == 0) {
      appendHex(out, "\\x", static_cast<unsigned char>(text[0]), 2);
      text.remove_prefix(1);
      continue;
    }
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (cp < 0x20 || cp == 0x7f) {
          appendHex(out, "\\x", cp, 2);
        } else if ((cp >= 0x80 && cp < 0xa0) || IsInvisibleFormat(cp)) {
          // Four digits are enough: the largest value that gets here is 0xfffb.
          appendHex(out, "\\u", cp, 4);
        } else {
          out.append(text.substr(0, len));
        }
    }
    text.remove_prefix(len);
  }
  out += '"';
  return out;
}

}  // namespace vesko
