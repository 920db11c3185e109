// Reading a tus Upload-Metadata header back in tests: "key base64,key base64,...", the
// values in standard padded Base64.
#pragma once

#include <map>
#include <string>

namespace vesko::testkit {

inline std::string DecodeStdBase64(const std::string& in) {
  static const std::string kChars =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  int val = 0, bits = -8;
  for (char c : in) {
    if (c == '=') break;
    val = (val << 6) + static_cast<int>(kChars.find(c));
    bits += 6;
    if (bits >= 0) {
      out.push_back(static_cast<char>((val >> bits) & 0xFF));
      bits -= 8;
    }
  }
  return out;
}

// Key to decoded value; a key without a value maps to "".
inline std::map<std::string, std::string> UploadMetadata(const std::string& header) {
  std::map<std::string, std::string> out;
  size_t start = 0;
  for (;;) {
    size_t comma = header.find(',', start);
    std::string pair = header.substr(
        start, comma == std::string::npos ? std::string::npos : comma - start);
    size_t space = pair.find(' ');
    out[pair.substr(0, space)] = space == std::string::npos
                                     ? ""
                                     : DecodeStdBase64(pair.substr(space + 1));
    if (comma == std::string::npos) return out;
    start = comma + 1;
  }
}

}  // namespace vesko::testkit
