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
// the soft hyphen U+00AD, the Arabic letter mark U+061C, zero-width and direction marks
// U+200B–U+200F, the line and paragraph separators U+2028–U+2029, the direction embeddings
// and overrides U+202A–U+202E, U+2060–U+2064, the direction isolates U+2066–U+2069, the
// byte order mark U+FEFF and the interlinear annotation marks U+FFF9–U+FFFB.
bool IsInvisibleFormat(char32_t cp);

// text in the quoted form error messages use for outside names: between double quotes,
// with \" and \\, \a \b \f \n \r \t \v, \xNN for other C0 controls, DEL and every byte that
// is not part of valid UTF-8, and \u00NN / \uNNNN for C1 controls and invisible format
// characters (IsInvisibleFormat). Everything else, printable Unicode included, is kept.
std::string QuoteText(std::string_view text);

}  // namespace vesko
