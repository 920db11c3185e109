// Display width of terminal text and the block operations a full-screen view needs:
// cutting lines to a width in cells, and fitting a text to a number of lines.
#pragma once

#include <string>
#include <string_view>

namespace vesko::style {

// Cells cp takes on a terminal: 0 for combining marks, zero-width and format characters
// and controls, 2 for East Asian wide and full-width characters and emoji, 1 otherwise.
int CodePointWidth(char32_t cp);

// Cells text takes: escape sequences (CSI "\x1b[...X", OSC "\x1b]...BEL or ST", and other
// two-byte escapes) count 0; a byte that is not valid UTF-8 counts 1.
int DisplayWidth(std::string_view text);

// Every line of text cut to at most width cells. Escape sequences are kept whole, also
// past the cut, so a style's reset is never lost; a wide character that would straddle
// the limit is dropped whole; combining marks stay with the character they follow.
// A width of 0 or less leaves only the escape sequences.
std::string CutLines(std::string_view text, int width);

// The number of lines of text: line breaks plus one.
int CountLines(std::string_view text);

// text with empty lines added at the bottom until it has at least `lines` lines.
std::string PadLines(std::string_view text, int lines);
// text without everything after its lines-th line (the line break ending that line goes
// too). lines of 0 or less gives "".
std::string TakeLines(std::string_view text, int lines);
// Exactly `lines` lines: TakeLines of PadLines.
std::string FitLines(std::string_view text, int lines);

}  // namespace vesko::style
