// Key texts: a text that decodes is the key's own text (but for the unused low bits of
// its last character, and skipped line breaks), and every failure is one of the two
// documented texts.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "encryption/encryption.h"
#include "fuzz/fuzz_support.h"

namespace {

using vesko::fuzz::Check;
namespace enc = vesko::encryption;

bool urlAlphabet(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string stripped;
  for (char c : in) {
    if (c != '\n' && c != '\r') stripped += c;
  }

  auto key = enc::DecodeKey(in);
  if (key) {
    Check(stripped.size() == enc::kKeyTextSize, "a key text is 43 characters", stripped);
    std::string text = enc::EncodeKey(*key);
    Check(text.size() == enc::kKeyTextSize, "EncodeKey gives 43 characters", text);
    Check(text.substr(0, 42) == stripped.substr(0, 42), "same text but the last character", text);
    auto back = enc::DecodeKey(text);
    Check(back && *back == *key, "EncodeKey text decodes back");
  } else {
    const std::string& err = key.error().text();
    const bool all_alphabet = std::all_of(stripped.begin(), stripped.end(), urlAlphabet);
    std::string want_length;
    if (all_alphabet && stripped.size() % 4 != 1) {
      want_length = "invalid key length: got " + std::to_string(stripped.size() * 3 / 4) +
                    " bytes, want 32";
    }
    if (!want_length.empty()) {
      Check(err == want_length, "length error names the decoded size", err);
    } else {
      const std::string prefix = "invalid key encoding: illegal base64 data at input byte ";
      Check(err.starts_with(prefix), "encoding error text", err);
      const std::string pos = err.substr(prefix.size());
      Check(!pos.empty() && pos.size() < 20 &&
                std::all_of(pos.begin(), pos.end(), [](char c) { return c >= '0' && c <= '9'; }),
            "encoding error position is a number", err);
      Check(std::stoull(pos) < in.size(), "encoding error position inside the text", err);
    }
  }

  // Any 32 bytes make a key whose text decodes back to it.
  enc::Key raw{};
  std::copy_n(data, std::min(size, raw.size()), raw.begin());
  auto round = enc::DecodeKey(enc::EncodeKey(raw));
  Check(round && *round == raw, "EncodeKey of any key decodes back");
  return 0;
}
