/*
 * Compares, trims, checks and quotes text byte by byte, without the locale. QuoteText is the
 * largest piece: it walks the text with DecodeUTF8, asks IsInvisibleFormat about code points that
 * have no escape of their own, and writes numeric escapes through appendHex.
 */
#include "base/strings.h"

#include <algorithm>
#include <cstdint>

#include "base/utf8.h"

namespace vesko {
namespace {

constexpr char kHex[] = "0123456789abcdef";

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Writes exactly the given number of hex digits, highest first, padding with zeros; higher bits of
// v are dropped. For v = 0x9b and 4 digits the shifts 12, 8, 4, 0 give 009b.
void appendHex(std::string& out, std::string_view prefix, uint32_t v, int digits) {
  out += prefix;
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(v >> shift) & 0xf];
}

}  // namespace

bool EqualFold(std::string_view a, std::string_view b) {
  // The sizes must be compared first: this form of std::equal reads as many bytes from b as a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return asciiLower(x) == asciiLower(y);
         });
}

bool HasASCIIControl(std::string_view text) {
  for (char ch : text) {
    // Where char is signed, a byte such as 0xc3 would be negative and pass for a control character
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
  // A first non-space exists here, so the search from the end succeeds too. For "  a b \n" first
  // is 2 and the last is 4, so 3 characters are kept.
  return std::string(text.substr(first, text.find_last_not_of(kSpace) - first + 1));
}

bool IsInvisibleFormat(char32_t cp) {
  // Sorted ranges: every format (Cf) code point of Unicode 15.1, plus the characters that
  // are not Cf yet draw nothing: the combining grapheme joiner, the Hangul and Mongolian
  // fillers, variation selectors and the whole tag block.
  static constexpr struct {
    char32_t first, last;
  } kRanges[] = {
      {0x00ad, 0x00ad},   {0x034f, 0x034f},   {0x0600, 0x0605},   {0x061c, 0x061c},
      {0x06dd, 0x06dd},   {0x070f, 0x070f},   {0x0890, 0x0891},   {0x08e2, 0x08e2},
      {0x115f, 0x1160},   {0x180e, 0x180e},   {0x200b, 0x200f},   {0x2028, 0x202e},
      {0x2060, 0x206f},   {0x3164, 0x3164},   {0xfe00, 0xfe0f},   {0xfeff, 0xfeff},
      {0xffa0, 0xffa0},   {0xfff9, 0xfffb},   {0x110bd, 0x110bd}, {0x110cd, 0x110cd},
      {0x13430, 0x1343f}, {0x1bca0, 0x1bca3}, {0x1d173, 0x1d17a}, {0xe0000, 0xe007f},
      {0xe0100, 0xe01ef},
  };
  // Shortcut for ASCII and the C1 controls, which lie below the first range.
  if (cp < 0xad) return false;
  for (const auto& r : kRanges) {
    // Relies on the ranges being sorted: U+2070 is past 0x206f and below 0x3164, so the search
    // ends there.
    if (cp < r.first) return false;
    if (cp <= r.last) return true;
  }
  return false;
}

std::string QuoteText(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    char32_t cp = 0;
    const size_t len = DecodeUTF8(text, cp);
    // Bad input costs one byte, and decoding starts again at the next, so ed a0 80 becomes three
    // \x escapes. The byte comes from text, as cp may hold a partial value.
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
        // The controls with a short escape were taken by the cases above; the others get two
        // digits.
        if (cp < 0x20 || cp == 0x7f) {
          appendHex(out, "\\x", cp, 2);
        } else if ((cp >= 0x80 && cp < 0xa0) || IsInvisibleFormat(cp)) {
          if (cp > 0xffff) {
            appendHex(out, "\\U", cp, 8);
          } else {
            appendHex(out, "\\u", cp, 4);
          }
        } else {
          // Copies the original bytes, so nothing has to be encoded again.
          out.append(text.substr(0, len));
        }
    }
    text.remove_prefix(len);
  }
  out += '"';
  return out;
}

}  // namespace vesko
