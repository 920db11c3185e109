// The encrypted stream. The first byte picks the mode:
//   even: the rest of the input is a stream, decrypted with a fixed key;
//   odd:  the rest describes a plaintext, which is encrypted with the fixed key, then a list
//         of edits (flip, cut, insert, delete, swap, drop or repeat a chunk) is applied.
// Properties: a stream that is not exactly the encryption of something fails with one of
// the two texts about damage, and every plaintext byte written before the failure belongs to
// a whole chunk found, sealed under its own position, at the same place in the input; the
// untouched stream gives back its plaintext, and fails under another key with nothing written.
#include <sodium.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "encryption/encryption.h"
#include "fuzz/fuzz_support.h"

namespace {

using vesko::fuzz::Check;
using vesko::fuzz::PieceReader;
namespace enc = vesko::encryption;

constexpr char kCorrupted[] = "decryption failed: wrong key or corrupted data";
constexpr char kTruncated[] = "ciphertext is truncated or corrupted";

enc::Key fixedKey(uint8_t salt) {
  enc::Key k;
  for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(i * 7 + 3 + salt);
  return k;
}

std::string encrypt(const std::string& plain, const enc::Key& key) {
  vesko::StringReader src(plain);
  vesko::StringWriter dst;
  auto done = enc::Encrypt(dst, src, key);
  Check(done.has_value(), "Encrypt into memory succeeds");
  Check(dst.str().size() == enc::EncryptedSize(plain.size()), "EncryptedSize is exact");
  return dst.str();
}

// Decrypts stream read in pieces; checks the error text and that what was written is whole
// chunks sealed at their own place in stream. Returns whether it succeeded.
bool decryptChecked(std::string_view stream, size_t step, const enc::Key& key, std::string& out) {
  PieceReader src(stream, step);
  vesko::StringWriter dst;
  auto done = enc::Decrypt(dst, src, key);
  out = dst.str();
  if (done) return true;
  const std::string& err = done.error().text();
  Check(err == kCorrupted || err == kTruncated, "a damaged stream fails with a damage text", err);
  Check(out.size() % enc::kChunkSize == 0, "only whole chunks are written before a failure");
  std::string sealed(enc::kSealedChunkSize, '\0');
  for (size_t k = 0; k * enc::kChunkSize < out.size(); ++k) {
    auto nonce = enc::MakeNonce(k, enc::LastChunk::kNo);
    crypto_secretbox_easy(reinterpret_cast<unsigned char*>(sealed.data()),
                          reinterpret_cast<const unsigned char*>(out.data()) + k * enc::kChunkSize,
                          enc::kChunkSize, nonce.data(), key.data());
    Check(stream.substr(k * enc::kSealedChunkSize, enc::kSealedChunkSize) == sealed,
          "each written chunk was sealed at that place in the input");
  }
  return false;
}

uint32_t take(const uint8_t*& p, const uint8_t* end) { return p < end ? *p++ : 0; }

void randomStream(const uint8_t* data, size_t size) {
  std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string out;
  const enc::Key key = fixedKey(0);
  if (decryptChecked(stream, data[0] >> 1, key, out)) {
    Check(encrypt(out, key) == stream, "a stream that decrypts is the encryption of its plaintext");
  }
}

void editedStream(const uint8_t* data, size_t size) {
  const uint8_t* p = data + 1;
  const uint8_t* end = data + size;
  const size_t length = (take(p, end) | take(p, end) << 8 | take(p, end) << 16) %
                        (3 * enc::kChunkSize + 64);
  const uint32_t fill = take(p, end);
  const size_t step = take(p, end) * 257u;
  std::string plain(length, '\0');
  for (size_t i = 0; i < length; ++i) plain[i] = static_cast<char>(i * 131 + fill + (i >> 16));
  const enc::Key key = fixedKey(0);
  const std::string valid = encrypt(plain, key);

  std::string s = valid;
  while (end - p >= 4) {
    const uint32_t op = take(p, end);
    const uint32_t a = take(p, end), b = take(p, end), c = take(p, end);
    const size_t at = (a | b << 8 | c << 16) % (s.size() + 1);
    const size_t chunks = s.size() / enc::kSealedChunkSize + 1;
    const size_t i = a % chunks, j = b % chunks;
    auto chunkAt = [&](size_t n) {
      return s.substr(std::min(s.size(), n * enc::kSealedChunkSize), enc::kSealedChunkSize);
    };
    switch (op % 7) {
      case 0:
        if (!s.empty()) s[at % s.size()] = static_cast<char>(s[at % s.size()] ^ (1 << (op >> 5)));
        break;
      case 1: s.resize(at); break;
      case 2: s.insert(at, 1, static_cast<char>(op)); break;
      case 3:
        if (!s.empty()) s.erase(at % s.size(), 1);
        break;
      case 4:
        if (i != j && i + 1 < chunks && j + 1 < chunks) {
          std::string ci = chunkAt(i), cj = chunkAt(j);
          s.replace(i * enc::kSealedChunkSize, ci.size(), cj);
          s.replace(j * enc::kSealedChunkSize, cj.size(), ci);
        }
        break;
      case 5:
        if (i * enc::kSealedChunkSize < s.size())
          s.erase(i * enc::kSealedChunkSize, enc::kSealedChunkSize);
        break;
      case 6:
        if (i * enc::kSealedChunkSize <= s.size()) s.insert(i * enc::kSealedChunkSize, chunkAt(i));
        break;
    }
  }

  std::string out;
  const bool ok = decryptChecked(s, step, key, out);
  if (s == valid) {
    Check(ok && out == plain, "the untouched stream gives back its plaintext");
    std::string other;
    Check(!decryptChecked(s, step, fixedKey(1), other) && other.empty(),
          "another key fails before writing anything");
  } else {
    Check(!ok, "an edited stream never decrypts");
    Check(std::string_view(plain).substr(0, out.size()) == out,
          "what is written before the failure is the plaintext's start");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (sodium_init() < 0) __builtin_trap();
  if (data[0] & 1) {
    editedStream(data, size);
  } else {
    randomStream(data, size);
  }
  return 0;
}
