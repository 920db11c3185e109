/*
 * Turns a stream of terminal input bytes into key names. New bytes are appended to a buffer and a
 * loop decodes from its front: a step names a key, drops bytes or waits for more, and what was
 * used is erased at the end. A waiting tail is ambiguous, since ESC alone may be the Escape key or
 * the start of a sequence, so it is settled once its time-out has passed. Pasted text bypasses key
 * decoding and is collected across calls until its end marker.
 */
#include "tui/keys.h"

#include <string>

#include "base/utf8.h"

namespace vesko::tui {
namespace {

constexpr std::string_view kPasteStart = "\x1b[200~";
constexpr std::string_view kPasteEnd = "\x1b[201~";

// What the front of some bytes holds.
struct Step {
  enum Kind { kKey, kSkip, kWait } kind;
  size_t length = 0;  // bytes used (kKey, kSkip)
  std::string key{};  // kKey
};

std::string controlName(unsigned char c) {
  switch (c) {
    case '\r': return "enter";
    case '\t': return "tab";
    case 0x7f: return "backspace";
    case 0x1b: return "esc";
    case 0x00: return "ctrl+@";
    case 0x1c: return "ctrl+\\";
    case 0x1d: return "ctrl+]";
    case 0x1e: return "ctrl+^";
    case 0x1f: return "ctrl+_";
    // What is left here lies in 0x01 to 0x1a, since the caller passes only C0 controls and DEL:
    // 0x08 gives 'a' + 7, so "ctrl+h".
    default: return std::string("ctrl+") + static_cast<char>('a' + c - 1);
  }
}

// Bytes a UTF-8 sequence starting with lead needs; 0 when lead cannot start one.
size_t utf8Length(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// One key that is not an escape sequence: a control or a character.
Step plainKey(std::string_view s) {
  const auto c = static_cast<unsigned char>(s[0]);
  if (c < 0x20 || c == 0x7f) return {Step::kKey, 1, controlName(c)};
  if (c < 0x80) return {Step::kKey, 1, std::string(1, static_cast<char>(c))};
  char32_t cp = 0;
  if (size_t n = DecodeUTF8(s, cp); n > 0) return {Step::kKey, n, std::string(s.substr(0, n))};
  // A character whose bytes have not all arrived waits; anything else is not UTF-8.
  size_t need = utf8Length(c);
  // E2 82 needs three bytes and has two, so it waits; E2 41 can never complete, so only E2 is
  // dropped and 0x41 is decoded next as "A".
  if (need > s.size()) {
    bool prefix = true;
    for (size_t i = 1; i < s.size(); ++i) {
      if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) prefix = false;
    }
    if (prefix) return {Step::kWait};
  }
  return {Step::kSkip, 1};
}

std::string modifiers(int m) {
  // xterm's modifier parameter: 1 + (shift 1, alt 2, ctrl 4).
  if (m < 2) return "";
  // m = 6 gives bits 5, that is 4 + 1, so "ctrl+shift+". Higher bits are ignored: m = 9 gives an
  // empty prefix.
  int bits = m - 1;
  std::string out;
  if (bits & 4) out += "ctrl+";
  if (bits & 2) out += "alt+";
  if (bits & 1) out += "shift+";
  return out;
}

// "1;5" → {1, 5}; absent numbers are 0.
void parseParams(std::string_view params, int& p1, int& p2) {
  p1 = 0;
  p2 = 0;
  int* cur = &p1;
  for (char c : params) {
    if (c == ';') {
      if (cur == &p2) return;
      cur = &p2;
    } else if (c >= '0' && c <= '9') {
      // Digits stop counting once the value reaches 100000, so it stays below 1000000 and a long
      // run of digits cannot overflow int.
      if (*cur < 100000) *cur = *cur * 10 + (c - '0');
    } else {
      return;
    }
  }
}

// The key a complete CSI sequence stands for; empty for sequences we do not know.
std::string csiKey(std::string_view params, char final) {
  int p1 = 0, p2 = 0;
  parseParams(params, p1, p2);
  switch (final) {
    case 'A': return modifiers(p2) + "up";
    case 'B': return modifiers(p2) + "down";
    case 'C': return modifiers(p2) + "right";
    case 'D': return modifiers(p2) + "left";
    case 'H': return modifiers(p2) + "home";
    case 'F': return modifiers(p2) + "end";
    case 'Z': return "shift+tab";
    case 'P': return modifiers(p2) + "f1";
    case 'Q': return modifiers(p2) + "f2";
    case 'R': return modifiers(p2) + "f3";
    case 'S': return modifiers(p2) + "f4";
    case '~': {
      std::string base;
      switch (p1) {
        case 1:
        case 7: base = "home"; break;
        case 2: base = "insert"; break;
        case 3: base = "delete"; break;
        case 4:
        case 8: base = "end"; break;
        case 5: base = "pgup"; break;
        case 6: base = "pgdown"; break;
        case 11:
        case 12:
        case 13:
        case 14:
        // The numbers have gaps, so the offset changes from group to group: 15 - 10 is f5, 17 - 11
        // is f6, 21 - 11 is f10 and 23 - 12 is f11.
        case 15: base = "f" + std::to_string(p1 - 10); break;
        case 17:
        case 18:
        case 19:
        case 20:
        case 21: base = "f" + std::to_string(p1 - 11); break;
        case 23:
        case 24: base = "f" + std::to_string(p1 - 12); break;
        default: return "";
      }
      return modifiers(p2) + base;
    }
    default: return "";
  }
}

std::string ss3Key(char c) {
  switch (c) {
    case 'A': return "up";
    case 'B': return "down";
    case 'C': return "right";
    case 'D': return "left";
    case 'H': return "home";
    case 'F': return "end";
    case 'P': return "f1";
    case 'Q': return "f2";
    case 'R': return "f3";
    case 'S': return "f4";
    default: return "";
  }
}

// The front of s, which starts with ESC. With settle, nothing waits.
Step escapeKey(std::string_view s, bool settle) {
  if (s.size() == 1) return settle ? Step{Step::kKey, 1, "esc"} : Step{Step::kWait};
  const char kind = s[1];
  if (kind == '[') {
    for (size_t i = 2; i < s.size(); ++i) {
      const auto c = static_cast<unsigned char>(s[i]);
      if (c >= 0x40 && c <= 0x7E) {
        // For ESC "[1;5A" the final byte is at i = 5: the parameters are the three bytes "1;5",
        // the length is 6 and the key is "ctrl+up".
        std::string key = csiKey(s.substr(2, i - 2), static_cast<char>(c));
        if (key.empty()) return {Step::kSkip, i + 1};
        return {Step::kKey, i + 1, key};
      }
      if (c < 0x20 || c > 0x7E) {
        // Not a CSI after all: ESC "[" was Alt with "[", and this byte starts anew.
        return {Step::kKey, 2, "alt+["};
      }
    }
    if (!settle) return {Step::kWait};
    if (s.size() == 2) return {Step::kKey, 2, "alt+["};
    return {Step::kSkip, s.size()};
  }
  if (kind == 'O') {
    if (s.size() == 2) return settle ? Step{Step::kKey, 2, "alt+O"} : Step{Step::kWait};
    std::string key = ss3Key(s[2]);
    if (key.empty()) return {Step::kSkip, 3};
    return {Step::kKey, 3, key};
  }
  // Only the first ESC is used, so the second can still open a sequence: ESC ESC "[A" gives "esc"
  // and then "up".
  if (kind == '\x1b') return {Step::kKey, 1, "esc"};
  Step next = plainKey(s.substr(1));
  if (next.kind == Step::kWait) {
    if (!settle) return next;
    return {Step::kKey, 1, "esc"};
  }
  if (next.kind == Step::kSkip) return {Step::kKey, 1, "esc"};
  return {Step::kKey, 1 + next.length, "alt+" + next.key};
}

}  // namespace

void KeyDecoder::decode(std::vector<std::string>& keys, bool settle) {
  size_t pos = 0;
  // A view into pending_, so pending_ must stay unchanged until the erase after the loop.
  std::string_view all = pending_;
  while (pos < all.size()) {
    std::string_view rest = all.substr(pos);
    if (in_paste_) {
      size_t end = rest.find(kPasteEnd);
      if (end == std::string_view::npos) {
        // Keep a tail that may be the start of the end marker.
        size_t keep = 0;
        // For "ab" ESC "[20" the longest tail that matches the marker's front has k = 4, so "ab"
        // joins the paste and four bytes stay pending. A whole marker would have been found above,
        // hence the limit of one byte less.
        for (size_t k = std::min(rest.size(), kPasteEnd.size() - 1); k > 0; --k) {
          if (kPasteEnd.starts_with(rest.substr(rest.size() - k))) {
            keep = k;
            break;
          }
        }
        paste_ += rest.substr(0, rest.size() - keep);
        pos += rest.size() - keep;
        break;
      }
      paste_ += rest.substr(0, end);
      keys.push_back("[" + paste_ + "]");
      paste_.clear();
      in_paste_ = false;
      pos += end + kPasteEnd.size();
      continue;
    }
    // Tested before escapeKey, which would drop the marker as an unknown sequence. A marker that
    // has only partly arrived waits in escapeKey like other unfinished sequences.
    if (rest.starts_with(kPasteStart)) {
      in_paste_ = true;
      pos += kPasteStart.size();
      continue;
    }
    if (suspend_ && rest[0] == *suspend_) {
      keys.push_back(kSuspendKey);
      pos += 1;
      continue;
    }
    // Without this case ESC and the suspend byte would decode as one "alt+" key; here only ESC is
    // used and the next turn finds the suspend byte.
    if (suspend_ && rest.size() >= 2 && rest[0] == '\x1b' && rest[1] == *suspend_) {
      keys.push_back("esc");
      pos += 1;
      continue;
    }
    Step step = rest[0] == '\x1b' ? escapeKey(rest, settle) : plainKey(rest);
    if (step.kind == Step::kWait) {
      if (!settle) break;
      step = {Step::kSkip, rest.size()};  // a cut character that never completed
    }
    if (step.kind == Step::kKey) keys.push_back(std::move(step.key));
    pos += step.length;
  }
  pending_.erase(0, pos);
}

std::vector<std::string> KeyDecoder::Feed(std::string_view bytes, Clock::time_point now) {
  std::vector<std::string> keys;
  if (!pending_.empty() && !in_paste_ && now - since_ >= esc_timeout_) decode(keys, true);
  // With ESC at 0 ms and "[" at 30 ms, two bytes stay pending, not fewer than 1 + 1, so since_ is
  // kept and the default time-out still falls at 50 ms. Had anything been consumed, the wait would
  // restart at now.
  const bool was_waiting = !pending_.empty();
  const size_t before = pending_.size();
  pending_ += bytes;
  decode(keys, false);
  // A tail left over from these bytes starts its own wait; one that was already waiting
  // and is still whole keeps its start.
  if (!(was_waiting && pending_.size() >= before + bytes.size())) since_ = now;
  return keys;
}

std::vector<std::string> KeyDecoder::Expire(Clock::time_point now) {
  std::vector<std::string> keys;
  if (pending_.empty() || in_paste_) return keys;
  // Settling begins exactly at the time Deadline returns, so a loop that wakes at that moment gets
  // the tail settled and need not wait again.
  if (now - since_ < esc_timeout_) return keys;
  decode(keys, true);
  return keys;
}

void KeyDecoder::SetSuspendByte(std::optional<unsigned char> byte) {
  suspend_.reset();
  if (byte && *byte != 0 && *byte < 0x20 && *byte != 0x1b) suspend_ = static_cast<char>(*byte);
}

std::optional<Clock::time_point> KeyDecoder::Deadline() const {
  if (pending_.empty() || in_paste_) return std::nullopt;
  return since_ + esc_timeout_;
}

}  // namespace vesko::tui
