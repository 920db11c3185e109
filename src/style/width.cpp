/*
 * Measures and cuts terminal text in cells rather than bytes. nextPiece splits off one escape
 * sequence or one character at a time, and both DisplayWidth and cutLine walk their text through
 * it, so measuring and cutting agree on what takes space. CutLines splits at line feeds and hands
 * each line to cutLine. The functions that count, pad and take lines look only at line feeds and
 * ignore width.
 */
#include "style/width.h"

#include <algorithm>
#include <array>
#include <utility>

#include "base/utf8.h"

namespace vesko::style {
namespace {

// Both ends are included. A table of these must stay sorted by lo and free of overlaps, because
// inRanges does a binary search on it.
struct Range {
  char32_t lo;
  char32_t hi;
};

// Combining marks, zero-width and format characters: they take no cell of their own.
constexpr Range kZeroWidth[] = {
    {0x0300, 0x036F},   {0x0483, 0x0489},   {0x0591, 0x05BD},   {0x05BF, 0x05BF},
    {0x05C1, 0x05C2},   {0x05C4, 0x05C5},   {0x05C7, 0x05C7},   {0x0610, 0x061A},
    {0x061C, 0x061C},   {0x064B, 0x065F},   {0x0670, 0x0670},   {0x06D6, 0x06DC},
    {0x06DF, 0x06E4},   {0x06E7, 0x06E8},   {0x06EA, 0x06ED},   {0x0711, 0x0711},
    {0x0730, 0x074A},   {0x07A6, 0x07B0},   {0x0900, 0x0902},   {0x093A, 0x093A},
    {0x093C, 0x093C},   {0x0941, 0x0948},   {0x094D, 0x094D},   {0x0951, 0x0957},
    {0x0962, 0x0963},   {0x0E31, 0x0E31},   {0x0E34, 0x0E3A},   {0x0E47, 0x0E4E},
    {0x1AB0, 0x1AFF},   {0x1DC0, 0x1DFF},   {0x200B, 0x200F},   {0x202A, 0x202E},
    {0x2060, 0x2064},   {0x2066, 0x206F},   {0x20D0, 0x20FF},   {0x302A, 0x302D},
    {0x3099, 0x309A},   {0xFE00, 0xFE0F},   {0xFE20, 0xFE2F},   {0xFEFF, 0xFEFF},
    {0x1D167, 0x1D169}, {0x1D17B, 0x1D182}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
    {0xE0100, 0xE01EF},
};

// East Asian wide and full-width characters, and the emoji shown two cells wide.
constexpr Range kWide[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},
    {0x23F0, 0x23F0},   {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},
    {0x2648, 0x2653},   {0x267F, 0x267F},   {0x2693, 0x2693},   {0x26A1, 0x26A1},
    {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},   {0x26CE, 0x26CE},
    {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
    {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},
    {0x2728, 0x2728},   {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},
    {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27B0, 0x27B0},   {0x27BF, 0x27BF},
    {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x2E80, 0x303E},
    {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},
    {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},
    {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x16FE0, 0x16FE4},
    {0x17000, 0x18AFF}, {0x1B000, 0x1B2FF}, {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF},
    {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F200, 0x1F251}, {0x1F300, 0x1F64F},
    {0x1F680, 0x1F6FF}, {0x1F7E0, 0x1F7EB}, {0x1F90C, 0x1F9FF}, {0x1FA70, 0x1FAFF},
    {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};

template <size_t N>
bool inRanges(const Range (&ranges)[N], char32_t cp) {
  // Finds the first range that starts past cp; only the one before it can hold cp. For 0x05C0 in
  // kZeroWidth that first range starts at 0x05C1, the step back lands on 0x05BF–0x05BF, and 0x05C0
  // is past its end, so the answer is false.
  const Range* it = std::upper_bound(std::begin(ranges), std::end(ranges), cp,
                                     [](char32_t c, const Range& r) { return c < r.lo; });
  if (it == std::begin(ranges)) return false;
  --it;
  return cp <= it->hi;
}

// Length of the escape sequence at the front of s (which starts with ESC); a sequence cut
// off by the end of s runs to the end.
size_t escapeLength(std::string_view s) {
  // Keeps s[1] below from reading past the end; a lone ESC is a sequence of length 1.
  if (s.size() < 2) return s.size();
  const char kind = s[1];
  if (kind == '[') {
    // CSI: parameter and intermediate bytes, then one final byte 0x40–0x7E.
    for (size_t i = 2; i < s.size(); ++i) {
      const auto c = static_cast<unsigned char>(s[i]);
      // In "\x1b[1;95m" the digits and the ';' are below 0x40 and the 'm' at index 6 ends the
      // sequence, so the length is 7.
      if (c >= 0x40 && c <= 0x7E) return i + 1;
    }
    return s.size();
  }
  if (kind == ']' || kind == 'P' || kind == '_' || kind == '^') {
    // OSC and friends: up to BEL or ST (ESC \).
    for (size_t i = 2; i < s.size(); ++i) {
      if (s[i] == '\a') return i + 1;
      if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '\\') return i + 2;
    }
    return s.size();
  }
  return 2;
}

// One piece of a line: an escape sequence (width -1), or a character with its width.
struct Piece {
  size_t length;
  int width;  // -1 for an escape sequence
};

// s must not be empty. The length returned is at least 1, also for a byte that doesn't decode, so
// the callers' loops keep moving forward.
Piece nextPiece(std::string_view s) {
  if (s[0] == '\x1b') return {escapeLength(s), -1};
  char32_t cp = 0;
  size_t n = DecodeUTF8(s, cp);
  if (n == 0) return {1, 1};
  return {n, CodePointWidth(cp)};
}

std::string cutLine(std::string_view line, int width) {
  std::string out;
  out.reserve(line.size());
  int used = 0;
  bool dropping = false;  // past the limit: only escape sequences are kept
  while (!line.empty()) {
    Piece p = nextPiece(line);
    std::string_view text = line.substr(0, p.length);
    line.remove_prefix(p.length);
    if (p.width < 0) {
      out += text;
      continue;
    }
    // Once one character didn't fit, later ones go too, even if they would: at width 3 "ab日c"
    // stops at "ab" and doesn't become "abc". A combining mark has width 0 and would otherwise
    // land on the wrong letter.
    if (dropping) continue;
    if (used + p.width > width) {
      dropping = true;
      continue;
    }
    used += p.width;
    out += text;
  }
  return out;
}

}  // namespace

int CodePointWidth(char32_t cp) {
  if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) return 0;
  // Both tables start at 0x300 or above, so plain Latin text skips the searches.
  if (cp < 0x300) return 1;
  // Must come before the wide test: the marks 0x302A–0x302D and 0x3099–0x309A also lie inside
  // ranges of kWide and would come out as 2.
  if (inRanges(kZeroWidth, cp)) return 0;
  if (inRanges(kWide, cp)) return 2;
  return 1;
}

int DisplayWidth(std::string_view text) {
  int width = 0;
  while (!text.empty()) {
    Piece p = nextPiece(text);
    text.remove_prefix(p.length);
    // An escape sequence carries -1, which must not be taken off the sum.
    if (p.width > 0) width += p.width;
  }
  return width;
}

std::string CutLines(std::string_view text, int width) {
  std::string out;
  out.reserve(text.size());
  size_t start = 0;
  for (;;) {
    size_t nl = text.find('\n', start);
    out += cutLine(text.substr(start, nl == std::string_view::npos ? text.npos : nl - start),
                   width);
    if (nl == std::string_view::npos) break;
    out += '\n';
    start = nl + 1;
  }
  return out;
}

int CountLines(std::string_view text) {
  return static_cast<int>(std::count(text.begin(), text.end(), '\n')) + 1;
}

std::string PadLines(std::string_view text, int lines) {
  std::string out(text);
  for (int have = CountLines(text); have < lines; ++have) out += '\n';
  return out;
}

std::string TakeLines(std::string_view text, int lines) {
  if (lines <= 0) return "";
  size_t pos = 0;
  for (int i = 0; i < lines; ++i) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) return std::string(text);
    // For "a\nb\nc\nd" and 2 lines, the second pass finds nl = 3, and the first 3 bytes, "a\nb",
    // are the result.
    if (i == lines - 1) return std::string(text.substr(0, nl));
    pos = nl + 1;
  }
  return std::string(text);
}

std::string FitLines(std::string_view text, int lines) {
  // Padding first makes sure there are enough lines, so TakeLines only has to cut the surplus.
  return TakeLines(PadLines(text, lines), lines);
}

}  // namespace vesko::style
