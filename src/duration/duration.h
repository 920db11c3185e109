// Duration texts such as "1h30m", "1.5s" or "-250ms": a sum of signed decimal terms with
// units, the form the service writes its limits in, so limits compare the same way on both
// sides.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vesko::duration {

constexpr int64_t kNanosecond = 1;
constexpr int64_t kMicrosecond = 1000 * kNanosecond;
constexpr int64_t kMillisecond = 1000 * kMicrosecond;
constexpr int64_t kSecond = 1000 * kMillisecond;
constexpr int64_t kMinute = 60 * kSecond;
constexpr int64_t kHour = 60 * kMinute;

// Parses an optional sign and one or more terms "<number><unit>", where the number may have
// a fraction ("1.5h", ".5s", "1.s") and the unit is one of ns, us, µs (U+00B5), μs (U+03BC),
// ms, s, m, h. "0" alone (with or without a sign) is zero; no other text without a unit is
// accepted. Returns nanoseconds. Errors:
//   "X": not a duration                                empty, malformed, or outside the
//                                                      int64 range
//   "X": a unit is missing (use ns, us, ms, s, m or h)
//   "X": unknown unit "u" (use ns, us, ms, s, m or h)
// where X is the whole text and u the unit, both quoted by Quote.
Result<int64_t> Parse(std::string_view text);

// The quoting of the error texts above: the text between double quotes, '"' and '\'
// escaped with a backslash, and every byte below 0x20 or above 0x7f written as \xNN.
std::string Quote(std::string_view text);

}  // namespace vesko::duration
