/*
 * Turns a duration text into signed nanoseconds and builds the quoted error texts. Parse strips
 * the sign, then consumes the text term by term: LeadingInt and LeadingFraction read the number
 * and shorten the view, UnitValue gives the factor, and the product is added to an unsigned total.
 * The sign is applied last, because the negative range reaches one further than the positive one.
 */
#include "duration/duration.h"

#include <array>
#include <utility>

namespace vesko::duration {
namespace {

// The largest magnitude accepted while parsing. It fits only a negative result, so Parse refuses
// it at the end for a positive one.
constexpr uint64_t kTwoTo63 = uint64_t{1} << 63;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

constexpr std::string_view kUnitList = "(use ns, us, ms, s, m or h)";

// Takes the whole original text, since the view Parse works on has already lost its front.
Error Invalid(std::string_view orig) { return Error(Quote(orig) + ": not a duration"); }

// Leading [0-9]*; false when the value passes 2^63.
bool LeadingInt(std::string_view& s, uint64_t& x) {
  x = 0;
  size_t i = 0;
  for (; i < s.size() && IsDigit(s[i]); ++i) {
    // Tested before multiplying, so x cannot wrap: from 922337203685477580 the next digit gives at
    // most 9223372036854775809, which still fits uint64_t and is then caught by the second test if
    // it passes 2^63.
    if (x > kTwoTo63 / 10) return false;
    x = x * 10 + static_cast<uint64_t>(s[i] - '0');
    if (x > kTwoTo63) return false;
  }
  s.remove_prefix(i);
  return true;
}

// Leading [0-9]* after the point. Digits past what 63 bits can hold only lose precision.
void LeadingFraction(std::string_view& s, uint64_t& x, double& scale) {
  // The fraction is x / scale: ".425" gives x = 425 and scale = 1000.
  x = 0;
  scale = 1;
  bool overflow = false;
  size_t i = 0;
  for (; i < s.size() && IsDigit(s[i]); ++i) {
    // Surplus digits are still consumed, so that the unit starts at the right place.
    if (overflow) continue;
    if (x > (kTwoTo63 - 1) / 10) {
      overflow = true;
      continue;
    }
    uint64_t y = x * 10 + static_cast<uint64_t>(s[i] - '0');
    if (y > kTwoTo63) {
      overflow = true;
      continue;
    }
    x = y;
    scale *= 10;
  }
  s.remove_prefix(i);
}

bool UnitValue(std::string_view u, uint64_t& unit) {
  static constexpr std::array<std::pair<std::string_view, int64_t>, 8> kUnits = {{
      {"ns", kNanosecond},
      {"us", kMicrosecond},
      {"\u00b5s", kMicrosecond},  // micro sign
      {"\u03bcs", kMicrosecond},  // Greek small letter mu
      {"ms", kMillisecond},
      {"s", kSecond},
      {"m", kMinute},
      {"h", kHour},
  }};
  for (const auto& [name, value] : kUnits) {
    if (name == u) {
      unit = static_cast<uint64_t>(value);
      return true;
    }
  }
  return false;
}

}  // namespace

std::string Quote(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (char ch : text) {
    // Without the cast, a byte from 0x80 up could be negative where char is signed, and would miss
    // the range test.
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c >= 0x80) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
      continue;
    }
    if (c == '"' || c == '\\') out += '\\';
    out += ch;
  }
  out += '"';
  return out;
}

Result<int64_t> Parse(std::string_view text) {
  std::string_view s = text;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // Compared after the sign is removed, so "-0" and "+0" pass too.
  if (s == "0") return 0;
  if (s.empty()) return Fail(Invalid(text));

  uint64_t d = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || IsDigit(s[0]))) return Fail(Invalid(text));

    size_t before = s.size();
    uint64_t v = 0;
    if (!LeadingInt(s, v)) return Fail(Invalid(text));
    bool pre = s.size() != before;

    uint64_t f = 0;
    double scale = 1;
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      size_t at = s.size();
      LeadingFraction(s, f, scale);
      post = s.size() != at;
    }
    if (!pre && !post) return Fail(Invalid(text));  // ".s", "-.s"

    // The unit runs up to the next digit or point, so a space becomes part of it: "1h 30m" reports
    // the unit "h ".
    size_t i = 0;
    while (i < s.size() && s[i] != '.' && !IsDigit(s[i])) ++i;
    if (i == 0) {
      return Fail(Error(Quote(text) + ": a unit is missing " + std::string(kUnitList)));
    }
    std::string_view u = s.substr(0, i);
    s.remove_prefix(i);
    uint64_t unit = 0;
    if (!UnitValue(u, unit)) {
      return Fail(Error(Quote(text) + ": unknown unit " + Quote(u) + " " + std::string(kUnitList)));
    }

    // Dividing avoids an overflowing product: for hours the limit is 2562047, so "2562048h" stops
    // here.
    if (v > kTwoTo63 / unit) return Fail(Invalid(text));
    v *= unit;
    // For "1.5h", f = 5 and scale = 10, so 5 * (3.6e12 / 10) = 1.8e12 ns, the half hour. The cast
    // drops any part below a nanosecond.
    if (f > 0) {
      // Double keeps fractions of an hour exact to the nanosecond (at most 3.6e12 here).
      v += static_cast<uint64_t>(static_cast<double>(f) * (static_cast<double>(unit) / scale));
      if (v > kTwoTo63) return Fail(Invalid(text));
    }
    // Checked before adding: two terms near 2^63 would otherwise wrap around to a small sum.
    if (v > kTwoTo63 - d) return Fail(Invalid(text));
    d += v;
  }
  // Negated while unsigned, because 2^63 has no positive int64_t to negate.
  if (neg) return static_cast<int64_t>(~d + 1);  // -2^63 included
  if (d > kTwoTo63 - 1) return Fail(Invalid(text));
  return static_cast<int64_t>(d);
}

}  // namespace vesko::duration
