// Base64 (RFC 4648): the standard padded encoding tus metadata uses, and the unpadded
// URL-safe decoding of key texts with the error positions their other readers report.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vesko {

// Standard Base64: "+" and "/", "=" padding to a multiple of four characters. Pure.
std::string EncodeBase64(std::string_view data);

// Decodes URL-safe Base64 ("-" and "_") without padding. "\n" and "\r" are skipped
// anywhere; the unused low bits of the last character are ignored. Anything else outside
// the alphabet, or a single character left in a final group, fails with
// "illegal base64 data at input byte N" (N counted from 0).
Result<std::vector<uint8_t>> DecodeRawURLBase64(std::string_view text);

}  // namespace vesko
