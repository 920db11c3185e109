// Small text helpers shared by every module: case-insensitive comparison, trimming and the
// quoted form of outside text in error messages.
#pragma once

#include <string>
#include <string_view>

namespace vesko {

// Whether a and b are equal when ASCII letters are compared without regard to case. Bytes
// outside ASCII must match exactly; the locale plays no part (header names, schemes and
// yes/no answers are ASCII).
bool EqualFold(std::string_view a, std::string_view b);

// text without leading and trailing ASCII white space (space, \t, \n, \r, \v, \f).
std::string TrimSpace(std::string_view text);

// Whether text holds an ASCII control character (below 0x20, or DEL).
bool HasASCIIControl(std::string_view text);

// Whether cp is an invisible format character that can hide or reorder text on a screen:
// every format (Cf) code point (the soft hyphen U+00AD, direction marks, embeddings,
// overrides and isolates, zero-width characters, U+2060–U+206F, the byte order mark, the
// interlinear annotation marks, the tag characters U+E0000–U+E007F, ...), the line and
// paragraph separators U+2028–U+2029, and what draws nothing without being Cf: the
// combining grapheme joiner U+034F, the fillers U+115F, U+1160, U+3164, U+FFA0 and the
// variation selectors U+FE00–U+FE0F and U+E0100–U+E01EF.
bool IsInvisibleFormat(char32_t cp);

// text in the quoted form error messages use for outside names: between double quotes,
// with \" and \\, \a \b \f \n \r \t \v, \xNN for other C0 controls, DEL and every byte that
// is not part of valid UTF-8, and \u00NN / \uNNNN (\UNNNNNNNN past U+FFFF) for C1
// controls and invisible format characters (IsInvisibleFormat). Everything else,
// printable Unicode included, is kept.
std::string QuoteText(std::string_view text);

}  // namespace vesko
