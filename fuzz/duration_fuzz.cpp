// Duration texts: every failure is one of the documented texts about the whole input, a
// sign mirrors the value, and two terms written one after the other add up.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "duration/duration.h"
#include "fuzz/fuzz_support.h"

namespace {

using vesko::duration::Parse;
using vesko::duration::Quote;
using vesko::fuzz::Check;

void checkError(std::string_view text, const std::string& err) {
  const std::string quoted = Quote(text);
  const std::string units = " (use ns, us, ms, s, m or h)";
  if (err == quoted + ": not a duration") return;
  if (err == quoted + ": a unit is missing" + units) return;
  const std::string head = quoted + ": unknown unit \"";
  Check(err.starts_with(head) && err.ends_with("\"" + units) &&
            err.size() > head.size() + 1 + units.size(),
        "documented error text", err);
}

bool signed_(std::string_view t) { return !t.empty() && (t[0] == '+' || t[0] == '-'); }

// Parses text, checking the error form and the sign rules; true with the value when it parses.
bool parseChecked(std::string_view text, int64_t& value) {
  auto got = Parse(text);
  if (!got) {
    checkError(text, got.error().text());
    return false;
  }
  value = *got;
  auto again = Parse(std::to_string(value) + "ns");
  Check(again && *again == value, "value as nanoseconds parses back");
  if (!signed_(text)) {
    auto plus = Parse("+" + std::string(text));
    Check(plus && *plus == value, "plus sign changes nothing");
    auto minus = Parse("-" + std::string(text));
    Check(minus && *minus == -value, "minus sign negates");
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  int64_t whole = 0;
  parseChecked(in, whole);

  // "A\nB": when A and B parse on their own, unsigned, and B is not the bare "0", AB
  // is their sum.
  size_t nl = in.find('\n');
  if (nl == std::string_view::npos) return 0;
  std::string_view a = in.substr(0, nl), b = in.substr(nl + 1);
  int64_t va = 0, vb = 0, sum = 0;
  if (!parseChecked(a, va) || !parseChecked(b, vb)) return 0;
  if (signed_(a) || signed_(b) || b == "0") return 0;
  if (__builtin_add_overflow(va, vb, &sum)) return 0;
  std::string joined = std::string(a) + std::string(b);
  auto got = Parse(joined);
  Check(got && *got == sum, "terms add up", joined);
  return 0;
}
