// The terminal key decoder: however the bytes are cut into reads, as long as they all come
// within the Escape time-out they give the same keys; every key is a name, a whole UTF-8
// character or a paste; once the time-out has passed nothing is left waiting.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "fuzz/fuzz_support.h"
#include "tui/keys.h"

namespace {

using vesko::fuzz::Check;
using vesko::fuzz::Violated;
using vesko::tui::Clock;
using vesko::tui::KeyDecoder;

// Fixed instants instead of clock readings make a crashing input repeat exactly. The second
// between the two must be longer than the decoder's Escape time-out, or the last Expire in decode
// would come too early.
const Clock::time_point kStart = Clock::time_point{} + std::chrono::hours(1);
const Clock::time_point kLater = kStart + std::chrono::seconds(1);

// A prefix that matches without a known rest does not end the search. "ctrl+alt+up" passes as
// "ctrl+alt+" and "up", while "ctrl+tab" fails, because tab is not among the keys that take
// modifiers here.
bool knownName(std::string_view k) {
  for (std::string_view mod :
       {"ctrl+shift+", "ctrl+alt+shift+", "ctrl+alt+", "alt+shift+", "ctrl+", "alt+", "shift+"}) {
    if (k.starts_with(mod) && k.size() > mod.size()) {
      std::string_view rest = k.substr(mod.size());
      for (std::string_view nav :
           {"up",     "down",   "left", "right", "home", "end", "pgup", "pgdown",
            "insert", "delete", "f1",   "f2",    "f3",   "f4",  "f5",   "f6",
            "f7",     "f8",     "f9",   "f10",   "f11",  "f12"}) {
        if (rest == nav) return true;
      }
    }
  }
  for (std::string_view name :
       {"up",     "down",      "left",      "right",  "home",    "end",    "pgup",   "pgdown",
        "insert", "delete",    "shift+tab", "f1",     "f2",      "f3",     "f4",     "f5",
        "f6",     "f7",        "f8",        "f9",     "f10",     "f11",    "f12",    "enter",
        "tab",    "backspace", "esc",       "ctrl+@", "ctrl+\\", "ctrl+]", "ctrl+^", "ctrl+_"}) {
    if (k == name) return true;
  }
  // Five characters of "ctrl+" and one lower-case letter: "ctrl+a" passes, "ctrl+A" does not.
  if (k.size() == 6 && k.starts_with("ctrl+") && k[5] >= 'a' && k[5] <= 'z') return true;
  return false;
}

// Comparing n with the whole size refuses a second character or stray bytes after the first.
// Control codes below 0x20 and 0x7f are refused too, since such keys must come under a name, such
// as "tab".
bool oneCharacter(std::string_view k) {
  char32_t cp = 0;
  size_t n = vesko::DecodeUTF8(k, cp);
  return n > 0 && n == k.size() && cp >= 0x20 && cp != 0x7f;
}

void checkKey(const std::string& k) {
  // The size test keeps a lone "[" from passing as a paste; it goes on to oneCharacter. "[]" does
  // pass, and the text between the brackets is not examined.
  if (k.size() >= 2 && k.front() == '[' && k.back() == ']') return;  // a paste
  if (knownName(k) || oneCharacter(k)) return;
  // knownName takes alt+ just before navigation and function keys, so "alt+enter" or "alt+x" gets
  // here and is judged by what follows the prefix.
  if (k.starts_with("alt+")) {
    std::string_view rest = std::string_view(k).substr(4);
    if (rest == "[" || rest == "O" || knownName(rest) || oneCharacter(rest)) return;
  }
  Violated("a key is a name, a character or a paste", k);
}

// Each call starts a new decoder, so the two runs of one input share no state. A cut_seed of 0
// hands over the bytes in a single read.
std::vector<std::string> decode(std::string_view bytes, uint8_t cut_seed, bool& waiting) {
  KeyDecoder d;
  std::vector<std::string> keys;
  size_t pos = 0;
  uint32_t state = cut_seed;
  while (pos < bytes.size()) {
    size_t n = bytes.size() - pos;
    if (cut_seed != 0) {
      // Unsigned wrap-around keeps this generator well defined, and the same seed gives the same
      // cuts. Seed 1 gives state 1103527590, whose upper half is 16838; modulo 7 that is 3, so the
      // first piece has 4 bytes, or fewer if the input is shorter.
      state = state * 1103515245u + 12345u;
      n = std::min<size_t>(n, (state >> 16) % 7 + 1);
    }
    // Every piece carries the same time, so no time-out can run out between two pieces.
    for (auto& k : d.Feed(bytes.substr(pos, n), kStart)) keys.push_back(std::move(k));
    pos += n;
  }
  for (auto& k : d.Expire(kStart)) keys.push_back(std::move(k));  // not due yet: nothing
  for (auto& k : d.Expire(kLater)) keys.push_back(std::move(k));
  waiting = d.Deadline().has_value();
  return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // Zero means uncut to decode, so it becomes 1 here; otherwise both runs would be the same and
  // the comparison would prove nothing.
  const uint8_t cut_seed = data[0] == 0 ? 1 : data[0];
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  bool waiting_whole = false, waiting_cut = false;
  std::vector<std::string> whole = decode(bytes, 0, waiting_whole);
  std::vector<std::string> cut = decode(bytes, cut_seed, waiting_cut);
  Check(!waiting_whole && !waiting_cut, "nothing waits once the time-out has passed");
  // Checking the keys of one run is enough, as the next check demands that the other run gave the
  // same list.
  for (const auto& k : whole) checkKey(k);
  Check(whole == cut, "the same keys however the reads are cut");
  return 0;
}
