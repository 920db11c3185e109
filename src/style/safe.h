// Text from outside the program (the server's item names, messages, error texts, share
// codes) made safe to write to a terminal.
#pragma once

#include <string>
#include <string_view>

namespace vesko::style {

// text with every character that could drive a terminal written in a visible escaped form;
// everything else passes unchanged, printable Unicode included. Escaped:
//   C0 controls other than line feed and tab, and DEL  → "\x1b", "\x7f", "\x0d", ...
//   C1 controls U+0080–U+009F encoded as UTF-8          → "\u009b", ...
//   invisible format characters (IsInvisibleFormat: every Unicode format character, so
//   direction embeddings, overrides and isolates, zero-width and direction marks, BOM,
//   soft hyphen and tag characters; line and paragraph separators, fillers, variation
//   selectors, ...)                                    → "\u202e", "\u00ad", "\U000e0041"
//   bytes that are not part of valid UTF-8 (stray continuation bytes, overlong forms,
//   surrogates, values past U+10FFFF, cut sequences)   → "\xff", one per byte
// A backslash is left alone, so the result is for reading, not for decoding back.
// Pure; safe from any thread.
//
// Line feeds pass in texts printed as several lines on purpose (a sender's message); a
// one-line text (an error line) escapes them as "\n" too, so no server text can start a
// line of its own.
enum class LineFeeds { kKeep, kEscape };
std::string SafeText(std::string_view text, LineFeeds line_feeds = LineFeeds::kKeep);

}  // namespace vesko::style
