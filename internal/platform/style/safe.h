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
//   invisible format characters (IsInvisibleFormat: direction embeddings, overrides and
//   isolates, zero-width and direction marks, line and paragraph separators, BOM, soft
//   hyphen, ...)                                       → "\u202e", "\u00ad", ...
//   bytes that are not part of valid UTF-8 (stray continuation bytes, overlong forms,
//   surrogates, values past U+10FFFF, cut sequences)   → "\xff", one per byte
// A backslash is left alone, so the result is for reading, not for decoding back.
// Pure; safe from any thread.
std::string SafeText(std::string_view text);

}  // namespace vesko::style
