// Terminal text styles (bold, faint, a 256-colour foreground) written as SGR sequences, as
// far as the terminal's colour capability allows.
#pragma once

#include <string>
#include <string_view>

namespace vesko::style {

// What the terminal on standard output can show.
enum class ColorProfile {
  kNone,     // not a colour terminal (or not a terminal at all): no sequences at all
  kANSI,     // 16 colours
  kANSI256,  // 256 colours
};

// The profile of the terminal on fd: kNone unless fd is a terminal whose TERM names one
// that is not "dumb"; kANSI256 when TERM mentions "256color" or COLORTERM says "truecolor"
// or "24bit"; kANSI otherwise. term and colorterm are the values of TERM and COLORTERM.
ColorProfile DetectProfile(bool is_terminal, std::string_view term, std::string_view colorterm);
// The same for the terminal on fd and this process's environment.
ColorProfile DetectProfile(int fd);

// A text style. Plain values: copies are independent, setters return a changed copy.
class Style {
 public:
  Style Bold() const;
  Style Faint() const;
  // color is a terminal colour number, 0 to 255.
  Style Foreground(int color) const;

  // The opening SGR sequence for profile, "" when it sets nothing there. Colours 0–7 are
  // written as 30–37, 8–15 as 90–97 and 16–255 as 38;5;N; with kANSI a colour past 15 is
  // dropped. Bold is 1, faint 2, joined with ";": "\x1b[1;95m".
  std::string Sequence(ColorProfile profile) const;

  // Every line of text wrapped in the sequence and a reset ("\x1b[0m"); line breaks stay
  // outside, and an empty line stays empty. Unchanged when the sequence is empty.
  std::string Render(std::string_view text, ColorProfile profile) const;

  bool operator==(const Style&) const = default;

 private:
  bool bold_ = false;
  bool faint_ = false;
  int foreground_ = -1;  // none
};

}  // namespace vesko::style
