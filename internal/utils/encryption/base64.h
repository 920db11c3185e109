// Unpadded URL-safe Base64 decoding that reports errors at the same input positions as the
// key texts' other readers do.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

namespace vesko::encryption {

// Decodes RFC 4648 URL-safe Base64 without padding. "\n" and "\r" are skipped anywhere; the
// unused low bits of the last character are ignored. Anything else outside the alphabet,
// or a single character left in a final group, fails with
// "illegal base64 data at input byte N".
Result<std::vector<uint8_t>> DecodeRawURLBase64(std::string_view text);

}  // namespace vesko::encryption
