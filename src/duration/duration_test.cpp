/*
 * Runs Parse over two tables, one of texts it must accept with their exact nanoseconds and one of
 * texts it must refuse with the full error message. Both lean on the edges of the int64 range,
 * where the order of the overflow checks decides the outcome. The messages also exercise Quote,
 * which has no test of its own here.
 */
#include "duration/duration.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace vesko::duration {
namespace {

TEST(ParseTest, AcceptsGoDurations) {
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  // "9007199254740993ns" is 2^53 + 1, which a double cannot hold, so it shows that whole numbers
  // stay in integer arithmetic. "0.3333333333333333333h" falls about 1.2e-7 ns short of 20
  // minutes, too little for a double near 1.2e12 to show. "0.100000000000000000000h" has more
  // digits than fit: reading stops at x = 10^18 with scale = 10^19, still a tenth.
  struct Case {
    std::string in;
    int64_t want;
  } cases[] = {
      {"0", 0},
      {"-0", 0},
      {"+0", 0},
      {"0s", 0},
      {"5s", 5 * kSecond},
      {"-5s", -5 * kSecond},
      {"+5s", 5 * kSecond},
      {"1478s", 1478 * kSecond},
      {"5.0s", 5 * kSecond},
      {"5.6s", 5 * kSecond + 600 * kMillisecond},
      {"5.s", 5 * kSecond},
      {"1.s", kSecond},
      {".5s", 500 * kMillisecond},
      {"1.004s", kSecond + 4 * kMillisecond},
      {"100.00100s", 100 * kSecond + kMillisecond},
      {"10ns", 10},
      {"11us", 11 * kMicrosecond},
      {"12\u00b5s", 12 * kMicrosecond},
      {"12\u03bcs", 12 * kMicrosecond},
      {"13ms", 13 * kMillisecond},
      {"15m", 15 * kMinute},
      {"16h", 16 * kHour},
      {"1.5h", 90 * kMinute},
      {"1h30m", 90 * kMinute},
      {"3h30m", 3 * kHour + 30 * kMinute},
      {"10.5s4m", 4 * kMinute + 10 * kSecond + 500 * kMillisecond},
      {"-2m3.4s", -(2 * kMinute + 3 * kSecond + 400 * kMillisecond)},
      {"1h2m3s4ms5us6ns",
       kHour + 2 * kMinute + 3 * kSecond + 4 * kMillisecond + 5 * kMicrosecond + 6},
      {"39h9m14.425s", 39 * kHour + 9 * kMinute + 14 * kSecond + 425 * kMillisecond},
      {"0.3333333333333333333h", 20 * kMinute},
      {"0.100000000000000000000h", 6 * kMinute},
      {"0.830103483285477580700h", 49 * kMinute + 48 * kSecond + 372539827},
      {"9007199254740993ns", (int64_t{1} << 53) + 1},
      {"9223372036854775807ns", kMax},
      {"9223372036854775.807us", kMax},
      {"9223372036s854ms775us807ns", kMax},
      {"2562047h", 2562047 * kHour},
      {"-9223372036854775808ns", kMin},
      {"-9223372036854775.808us", kMin},
      {"-2562047h47m16.854775808s", kMin},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    Result<int64_t> got = Parse(c.in);
    // Stops before *got is read, which needs a value.
    ASSERT_TRUE(got.has_value()) << got.error().text();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(ParseTest, RejectsNamingTheText) {
  // Neighbouring limits fail at different checks. "9223372036854775808ns" is read and summed, then
  // refused for lack of a minus sign; "9223372036854775810ns" already fails in LeadingInt. In
  // "2562047h48m" each term fits, but only 2836854775808 ns are left after the hours and 48
  // minutes take 2880000000000. Literals such as "\xff" "ff" are split because a hex escape would
  // otherwise swallow the letters after it.
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"", R"("": not a duration)"},
      {"-", R"("-": not a duration)"},
      {"+", R"("+": not a duration)"},
      {"3", R"("3": a unit is missing (use ns, us, ms, s, m or h))"},
      {"-1", R"("-1": a unit is missing (use ns, us, ms, s, m or h))"},
      {"1.2.3s", R"("1.2.3s": a unit is missing (use ns, us, ms, s, m or h))"},
      {"s", R"("s": not a duration)"},
      {".", R"(".": not a duration)"},
      {"-.", R"("-.": not a duration)"},
      {".s", R"(".s": not a duration)"},
      {"+.s", R"("+.s": not a duration)"},
      {" 10m", R"(" 10m": not a duration)"},
      {"--5s", R"("--5s": not a duration)"},
      {"1d", R"("1d": unknown unit "d" (use ns, us, ms, s, m or h))"},
      {"7d", R"("7d": unknown unit "d" (use ns, us, ms, s, m or h))"},
      {"1h 30m", R"("1h 30m": unknown unit "h " (use ns, us, ms, s, m or h))"},
      {"1S", R"("1S": unknown unit "S" (use ns, us, ms, s, m or h))"},
      {"1\"x", R"("1\"x": unknown unit "\"x" (use ns, us, ms, s, m or h))"},
      {"1\xc2\xb5x", R"("1\xc2\xb5x": unknown unit "\xc2\xb5x" (use ns, us, ms, s, m or h))"},
      {"\x85\x85", R"("\x85\x85": not a duration)"},
      {"\xff"
       "ff",
       R"("\xffff": not a duration)"},
      {"hello \xff"
       "ff world",
       R"("hello \xffff world": not a duration)"},
      {"\t5s", R"("\x095s": not a duration)"},
      {"9223372036854775808ns", R"("9223372036854775808ns": not a duration)"},
      {"9223372036854775810ns", R"("9223372036854775810ns": not a duration)"},
      {"-9223372036854775809ns", R"("-9223372036854775809ns": not a duration)"},
      {"9223372036854775.808us", R"("9223372036854775.808us": not a duration)"},
      {"99999999999999999999ns", R"("99999999999999999999ns": not a duration)"},
      {"2562048h", R"("2562048h": not a duration)"},
      {"3000000h", R"("3000000h": not a duration)"},
      {"2562047h48m", R"("2562047h48m": not a duration)"},
      // Two terms whose sum passes 2^64 must not wrap around to a small value.
      {"9223372036854775808ns9223372036854775808ns",
       R"("9223372036854775808ns9223372036854775808ns": not a duration)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    Result<int64_t> got = Parse(c.in);
    ASSERT_FALSE(got.has_value()) << *got;
    // Compares the entire message, so the wording and the quoting are fixed along with the
    // refusal.
    EXPECT_EQ(got.error().text(), c.want);
  }
}

}  // namespace
}  // namespace vesko::duration
