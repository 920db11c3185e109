// UTF-8 decoding shared by everything that inspects names and texts byte by byte.
#pragma once

#include <cstddef>
#include <string_view>

namespace vesko {

// Decodes the sequence at the front of s: returns its length (1 for ASCII) and sets cp.
// Returns 0 when s is empty or does not start with valid UTF-8 (a truncated sequence,
// an overlong form, a surrogate or a value past U+10FFFF); cp is then unspecified.
size_t DecodeUTF8(std::string_view s, char32_t& cp);

}  // namespace vesko
