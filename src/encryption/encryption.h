// End-to-end encryption of shared archives: a fresh 32-byte key per upload, its text form in
// share codes, and the chunked secretbox stream.
//
// Stream: the plaintext in 64 KiB chunks, each sealed with NaCl secretbox (16-byte Poly1305
// tag, then the ciphertext) under the nonce of its position; the final chunk holds the last
// 0 to 65,535 bytes and carries the last-chunk mark, so a stream cut at a chunk boundary is
// told apart from a complete one. No header: L plaintext bytes give
// EncryptedSize(L) = L + 16 * (L / 65536 + 1) bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/io.h"

namespace vesko::encryption {

inline constexpr size_t kKeySize = 32;
inline constexpr size_t kChunkSize = 64 * 1024;
inline constexpr size_t kTagSize = 16;
inline constexpr size_t kSealedChunkSize = kChunkSize + kTagSize;
inline constexpr size_t kNonceSize = 24;
// Length of the key text form.
inline constexpr size_t kKeyTextSize = 43;

using Key = std::array<uint8_t, kKeySize>;

// A new key from the system's random source. Fails with "cannot generate key: <cause>".
Result<Key> NewKey();

// The key in unpadded URL-safe Base64: always 43 characters.
std::string EncodeKey(const Key& key);

// Reads the text form. Line feeds and carriage returns are skipped; any other character
// outside the URL-safe alphabet (a space, "=", "+", "/") fails with
// "invalid key encoding: illegal base64 data at input byte N" (N the 0-based position);
// a text that decodes to other than 32 bytes fails with
// "invalid key length: got N bytes, want 32".
Result<Key> DecodeKey(std::string_view text);

// Plaintext size -> size of its encrypted stream.
uint64_t EncryptedSize(uint64_t plaintext_size);

// Encrypts src to its end into dst, one write per sealed chunk, through one fixed buffer.
// Errors: "cannot read plaintext: <cause>", "cannot write ciphertext: <cause>". After a failure dst
// holds the chunks written so far and must be treated as garbage.
Status Encrypt(Writer& dst, Reader& src, const Key& key);

// Verifies and decrypts a stream to its end into dst, chunk by chunk; only verified
// plaintext is written. Errors: "ciphertext is truncated or corrupted" (the stream stops
// without a last chunk, an empty input included), "decryption failed: wrong key or corrupted
// data" (a chunk fails verification: wrong key, altered, moved, cut inside, or followed by
// extra bytes), "cannot read ciphertext: <cause>", "cannot write plaintext: <cause>". After a
// failure dst holds the plaintext verified so far and must be treated as garbage.
Status Decrypt(Writer& dst, Reader& src, const Key& key);

// Decrypt as a Writer, for a stream that arrives in pieces: each sealed chunk is opened as
// soon as it is whole (a full-size chunk is never the last) and its plaintext written to
// dst; Finish opens what is left as the last chunk. The first failure, with Decrypt's
// texts, comes back from that call and every later one; nothing more reaches dst.
class DecryptWriter final : public Writer {
 public:
  DecryptWriter(Writer& dst, const Key& key);
  ~DecryptWriter() override;
  DecryptWriter(const DecryptWriter&) = delete;
  DecryptWriter& operator=(const DecryptWriter&) = delete;

  Result<size_t> Write(std::span<const std::byte> data) override;
  // The stream ended. Errors: "ciphertext is truncated or corrupted", "decryption failed:
  // wrong key or corrupted data", "cannot write plaintext: <cause>".
  Status Finish();

 private:
  Status open(size_t n, bool last);

  Writer& dst_;
  Key key_;
  std::unique_ptr<uint8_t[]> buf_;  // one sealed chunk
  size_t have_ = 0;
  uint64_t counter_ = 0;
  std::optional<Error> error_;
};

// Internal, exposed for tests: the nonce of chunk `counter` — the counter big-endian in
// bytes 0-7, byte 8 set to 1 for the last chunk, the rest 0.
enum class LastChunk { kNo, kYes };
std::array<uint8_t, kNonceSize> MakeNonce(uint64_t counter, LastChunk last);

}  // namespace vesko::encryption
