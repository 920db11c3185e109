/*
 * Feeds raw terminal bytes to KeyDecoder and checks the key names that come out. Feed takes bytes
 * with the time they arrived, Deadline tells when a held beginning must be settled, and Expire
 * settles it at the time passed in. The times are offsets from one fixed point, so no test sleeps.
 * A decoder keeps unfinished input between calls, so the order of calls and their times matter,
 * and each test or table row starts with a new decoder.
 */
#include "tui/keys.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vesko::tui {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace std::chrono_literals;

const Clock::time_point kT0 = Clock::time_point(1000s);

// Feeds the whole text at once, then settles what is left after the time-out.
std::vector<std::string> DecodeAll(const std::string& bytes) {
  KeyDecoder d;
  std::vector<std::string> keys = d.Feed(bytes, kT0);
  // Needed for input that ends in the middle of a sequence: a final ESC yields nothing from Feed
  // and becomes "esc" only here.
  for (auto& k : d.Expire(kT0 + kEscTimeout)) keys.push_back(k);
  return keys;
}

TEST(KeyDecoderTest, Names) {
  const struct {
    // A hex escape in a literal takes in all hex digits after it, so ESC followed by "a" is
    // written as two literals. A NUL needs an explicit length, as a plain literal would end there.
    std::string in;
    // In the rows with modifiers the second parameter is 1 plus shift 1, alt 2 and ctrl 4: "1;6C"
    // has 6 = 1 + 1 + 4, so ctrl+shift+right.
    std::vector<std::string> want;
  } cases[] = {
      {"q", {"q"}},
      {"docs", {"d", "o", "c", "s"}},
      {" ", {" "}},
      {"\r", {"enter"}},
      {"\n", {"ctrl+j"}},
      {"\t", {"tab"}},
      {"\x7f", {"backspace"}},
      {"\x08", {"ctrl+h"}},
      {"\x03", {"ctrl+c"}},
      {"\x01\x1a", {"ctrl+a", "ctrl+z"}},
      {std::string(1, '\0'), {"ctrl+@"}},
      {"\x1c\x1d\x1e\x1f", {"ctrl+\\", "ctrl+]", "ctrl+^", "ctrl+_"}},
      {"\x1b[A\x1b[B\x1b[C\x1b[D", {"up", "down", "right", "left"}},
      {"\x1bOA\x1bOB\x1bOC\x1bOD", {"up", "down", "right", "left"}},
      {"\x1b[H\x1b[F\x1b[1~\x1b[4~", {"home", "end", "home", "end"}},
      {"\x1b[2~\x1b[3~\x1b[5~\x1b[6~", {"insert", "delete", "pgup", "pgdown"}},
      {"\x1bOP\x1b[15~\x1b[24~", {"f1", "f5", "f12"}},
      {"\x1b[Z", {"shift+tab"}},
      {"\x1b[1;5A\x1b[1;3D\x1b[1;2B\x1b[1;6C",
       {"ctrl+up", "alt+left", "shift+down", "ctrl+shift+right"}},
      {"\x1b[3;5~", {"ctrl+delete"}},
      {"\x1b"
       "a",
       {"alt+a"}},
      {"\x1b\r", {"alt+enter"}},
      {"\x1b\x7f", {"alt+backspace"}},
      {"\x1bü", {"alt+ü"}},
      {"\x1b", {"esc"}},
      {"\x1b\x1b", {"esc", "esc"}},
      {"\x1b\x1b[A", {"esc", "up"}},
      {"\x1b[", {"alt+["}},
      {"\x1bO", {"alt+O"}},
      // Unknown sequences are dropped whole; what follows still counts.
      {"\x1b[99xq", {"q"}},
      {"\x1b[?1;2cq", {"q"}},
      // UTF-8: one character per key; bytes that are not UTF-8 are dropped.
      {"üé日😀", {"ü", "é", "日", "😀"}},
      {"a\xff"
       "b",
       {"a", "b"}},
      {"a\x80"
       "b",
       {"a", "b"}},
      {"a\xe6\x97", {"a"}},
      // Bracketed paste: one key, in brackets, whatever it holds.
      {"\x1b[200~hello world\x1b[201~", {"[hello world]"}},
      {"\x1b[200~q\r\x1b[A\x1b[201~x", {"[q\r\x1b[A]", "x"}},
      {"\x1b[200~\x1b[201~", {"[]"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    EXPECT_EQ(DecodeAll(c.in), c.want);
  }
}

TEST(KeyDecoderTest, SequencesSplitAcrossReadsAreJoined) {
  const std::string bytes =
      "\x1b[1;5A"
      "日\x1b[200~pa\x1b[201~\x1b"
      "b";
  KeyDecoder d;
  std::vector<std::string> keys;
  // The cuts fall inside the arrow sequence, the three bytes of "日" and both paste markers. The 25
  // bytes end at kT0 + 24 ms, and the last ESC waits 1 ms for its "b".
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Each byte 1 ms after the last: well inside the time-out.
    for (auto& k : d.Feed(bytes.substr(i, 1), kT0 + std::chrono::milliseconds(i)))
      keys.push_back(k);
  }
  EXPECT_THAT(keys, ElementsAre("ctrl+up", "日", "[pa]", "alt+b"));
  // With nothing held there is no deadline, which lets RunLoop poll without a time limit.
  EXPECT_EQ(d.Deadline(), std::nullopt);
}

TEST(KeyDecoderTest, LoneEscapeWaitsForItsTimeOut) {
  KeyDecoder d;
  EXPECT_THAT(d.Feed("\x1b", kT0), IsEmpty());
  EXPECT_EQ(d.Deadline(), kT0 + kEscTimeout);
  EXPECT_THAT(d.Expire(kT0 + kEscTimeout - 1ms), IsEmpty());
  // The bound is inclusive: 1 ms earlier gives nothing, the exact deadline gives the key.
  EXPECT_THAT(d.Expire(kT0 + kEscTimeout), ElementsAre("esc"));
  EXPECT_EQ(d.Deadline(), std::nullopt);
  EXPECT_THAT(d.Expire(kT0 + 10 * kEscTimeout), IsEmpty());
}

TEST(KeyDecoderTest, BytesInsideTheTimeOutContinueTheSequence) {
  KeyDecoder d;
  EXPECT_THAT(d.Feed("\x1b", kT0), IsEmpty());
  EXPECT_THAT(d.Feed("[", kT0 + 20ms), IsEmpty());
  // The wait is still counted from the ESC.
  EXPECT_EQ(d.Deadline(), kT0 + kEscTimeout);
  // Relies on kEscTimeout being longer than 40 ms.
  EXPECT_THAT(d.Feed("A", kT0 + 40ms), ElementsAre("up"));
}

TEST(KeyDecoderTest, BytesAfterTheTimeOutStartAfresh) {
  KeyDecoder d;
  EXPECT_THAT(d.Feed("\x1b", kT0), IsEmpty());
  // The loop did not call Expire in time; the ESC still counts alone.
  EXPECT_THAT(d.Feed("[A", kT0 + kEscTimeout + 5ms), ElementsAre("esc", "[", "A"));
}

TEST(KeyDecoderTest, EscapeThenLetterInsideTheTimeOutIsAlt) {
  KeyDecoder d;
  EXPECT_THAT(d.Feed("\x1b", kT0), IsEmpty());
  EXPECT_THAT(d.Feed("x", kT0 + 10ms), ElementsAre("alt+x"));
}

TEST(KeyDecoderTest, CutCharacterWaitsThenIsDropped) {
  KeyDecoder d;
  EXPECT_THAT(d.Feed("\xe6\x97", kT0), IsEmpty());
  EXPECT_THAT(d.Feed("\xa5", kT0 + 1ms), ElementsAre("日"));
  // A new first byte starts its own wait, hence the 2 ms added to the deadline below.
  EXPECT_THAT(d.Feed("\xe6", kT0 + 2ms), IsEmpty());
  // Unlike a lone ESC, a cut character names no key, so it vanishes and the later "q" decodes
  // normally.
  EXPECT_THAT(d.Expire(kT0 + 2ms + kEscTimeout), IsEmpty());
  EXPECT_THAT(d.Feed("q", kT0 + 1s), ElementsAre("q"));
}

TEST(KeyDecoderTest, PasteHasNoTimeOut) {
  KeyDecoder d;
  EXPECT_THAT(d.Feed("\x1b[200~first", kT0), IsEmpty());
  // Once the opening marker is complete, the text may pause for any length of time without being
  // split into keys.
  EXPECT_EQ(d.Deadline(), std::nullopt);
  EXPECT_THAT(d.Expire(kT0 + 10s), IsEmpty());
  // The closing marker is cut here; its first bytes must be held back and not counted as pasted
  // text.
  EXPECT_THAT(d.Feed(" second\x1b[20", kT0 + 20s), IsEmpty());
  EXPECT_THAT(d.Feed("1~", kT0 + 21s), ElementsAre("[first second]"));
}

// The terminal's suspend character, told to the decoder, becomes the suspend event where a
// key starts; everywhere else, or when it is not a usable control, bytes decode as before.
TEST(KeyDecoderTest, SuspendByte) {
  const struct {
    std::string name;
    // No value means no suspend character. The values 0x00, 0x1b and 'z' are given but not usable,
    // so those rows decode as if none were set.
    std::optional<unsigned char> suspend;
    std::string in;
    // In the cut sequence row, the held ESC, "[" and "1" come out as "alt+[" and "1" first, so the
    // suspend event keeps its place in the order.
    std::vector<std::string> want;
  } cases[] = {
      {"ctrl+z", 0x1a, "\x1a", {kSuspendKey}},
      {"between keys", 0x1a, "a\x1a\r", {"a", kSuspendKey, "enter"}},
      {"after a lone escape", 0x1a, "\x1b\x1a", {"esc", kSuspendKey}},
      {"inside a paste", 0x1a, "\x1b[200~x\x1ay\x1b[201~", {"[x\x1ay]"}},
      {"after a cut sequence", 0x1a, "\x1b[1\x1a", {"alt+[", "1", kSuspendKey}},
      {"another character", 0x19, "\x19\x1a", {kSuspendKey, "ctrl+z"}},
      {"none", std::nullopt, "\x1a", {"ctrl+z"}},
      {"disabled", 0x00, std::string("\0\x1a", 2), {"ctrl+@", "ctrl+z"}},
      {"escape", 0x1b, "\x1b[A", {"up"}},
      {"printable", 'z', "z", {"z"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KeyDecoder d;
    d.SetSuspendByte(c.suspend);
    std::vector<std::string> keys = d.Feed(c.in, kT0);
    for (auto& k : d.Expire(kT0 + kEscTimeout)) keys.push_back(k);
    EXPECT_EQ(keys, c.want);
  }
}

TEST(KeyDecoderTest, SuspendByteCanBeTurnedOff) {
  KeyDecoder d;
  d.SetSuspendByte(0x1a);
  EXPECT_THAT(d.Feed("\x1a", kT0), ElementsAre(kSuspendKey));
  // The change applies to the next Feed of the same decoder; RunLoop relies on this when it sets
  // the byte again after each suspend.
  d.SetSuspendByte(std::nullopt);
  EXPECT_THAT(d.Feed("\x1a", kT0), ElementsAre("ctrl+z"));
}

TEST(KeyDecoderTest, ShorterTimeOut) {
  KeyDecoder d(5ms);
  EXPECT_THAT(d.Feed("\x1b", kT0), IsEmpty());
  // The constructor's time-out replaces kEscTimeout, which would still be holding the ESC at 5 ms.
  EXPECT_THAT(d.Expire(kT0 + 5ms), ElementsAre("esc"));
}

}  // namespace
}  // namespace vesko::tui
