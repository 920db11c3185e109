/*
 * Seals and opens a stream in fixed-size chunks with libsodium's secretbox, and makes, encodes and
 * decodes the keys for it. Encrypt and Decrypt pull from a reader, while DecryptWriter is fed
 * pieces and keeps its position between calls. The two sides agree through MakeNonce: each counts
 * chunks from 0 and derives the last-chunk mark from the chunk's length, so neither is stored in
 * the stream. A moved chunk or a cut stream therefore fails to open.
 */
#include "encryption/encryption.h"

#include <sodium.h>
#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "base/base64.h"

namespace vesko::encryption {

namespace {

// The secretbox calls take key and nonce as bare pointers without lengths, so a mismatch here
// would make them read past the arrays.
static_assert(crypto_secretbox_KEYBYTES == kKeySize);
static_assert(crypto_secretbox_NONCEBYTES == kNonceSize);
static_assert(crypto_secretbox_MACBYTES == kTagSize);

// libsodium picks its fastest implementations here; safe to call from any thread, repeatedly.
Status initSodium() {
  // sodium_init returns 1 when the library was already initialised, hence >= 0. The result is kept
  // for the life of the process, a failure included.
  static const bool kOk = sodium_init() >= 0;
  if (!kOk) return Fail("cannot initialise libsodium");
  return {};
}

// One chunk buffer: the tag slot, then room for a whole plaintext chunk. Sealing and opening
// run in place, so the sealed chunk is the whole buffer and the plaintext sits at +16.
// The buffer is wiped when it goes, since it held plaintext.
class ChunkBuffer {
 public:
  ChunkBuffer() : data_(std::make_unique_for_overwrite<uint8_t[]>(kSealedChunkSize)) {}
  // sodium_memzero is used because a plain memset just before the memory is freed may be optimised
  // away.
  ~ChunkBuffer() { sodium_memzero(data_.get(), kSealedChunkSize); }
  ChunkBuffer(const ChunkBuffer&) = delete;
  ChunkBuffer& operator=(const ChunkBuffer&) = delete;

  uint8_t* sealed() { return data_.get(); }
  uint8_t* plain() { return data_.get() + kTagSize; }
  std::span<std::byte> SealedSpan() {
    return {reinterpret_cast<std::byte*>(sealed()), kSealedChunkSize};
  }
  std::span<std::byte> PlainSpan() { return {reinterpret_cast<std::byte*>(plain()), kChunkSize}; }

 private:
  std::unique_ptr<uint8_t[]> data_;
};

std::span<const std::byte> bytes(const uint8_t* p, size_t n) {
  return {reinterpret_cast<const std::byte*>(p), n};
}

}  // namespace

// Counter 258 (0x0102) puts 1 in byte 6 and 2 in byte 7. Counting restarts at 0 for each stream,
// so a key must serve one stream only: a second one would repeat its nonces.
std::array<uint8_t, kNonceSize> MakeNonce(uint64_t counter, LastChunk last) {
  std::array<uint8_t, kNonceSize> nonce{};
  for (size_t i = 0; i < 8; ++i) nonce[i] = static_cast<uint8_t>(counter >> (56 - 8 * i));
  nonce[8] = last == LastChunk::kYes ? 1 : 0;
  return nonce;
}

// The + 1 is the final chunk, present even when it is empty: 65,535 bytes need one tag (65,551 in
// total), 65,536 need two (65,568).
uint64_t EncryptedSize(uint64_t plaintext_size) {
  return plaintext_size + kTagSize * (plaintext_size / kChunkSize + 1);
}

Result<Key> NewKey() {
  Key key;
  size_t got = 0;
  // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop
  // continues from what it already has.
  while (got < key.size()) {
    ssize_t n = ::getrandom(key.data() + got, key.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return WrapFail("cannot generate key", ErrnoError("getrandom", errno));
    }
    got += static_cast<size_t>(n);
  }
  return key;
}

std::string EncodeKey(const Key& key) {
  constexpr int kVariant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  // The macro counts the terminating NUL, giving 44; the string takes the 43 characters before it.
  char text[sodium_base64_ENCODED_LEN(kKeySize, kVariant)];
  sodium_bin2base64(text, sizeof text, key.data(), key.size(), kVariant);
  return std::string(text, kKeyTextSize);
}

Result<Key> DecodeKey(std::string_view text) {
  auto decoded = DecodeRawURLBase64(text);
  if (!decoded) return WrapFail("invalid key encoding", std::move(decoded.error()));
  if (decoded->size() != kKeySize) {
    size_t got = decoded->size();
    sodium_memzero(decoded->data(), decoded->size());
    return Fail(fmt::format("invalid key length: got {} bytes, want {}", got, kKeySize));
  }
  Key key;
  std::copy(decoded->begin(), decoded->end(), key.begin());
  // The key now lives in the array, so the decoded copy is wiped, as it is on the wrong-length
  // path.
  sodium_memzero(decoded->data(), decoded->size());
  return key;
}

Status Encrypt(Writer& dst, Reader& src, const Key& key) {
  VESKO_RETURN_IF_ERROR(initSodium());
  ChunkBuffer buf;
  for (uint64_t counter = 0;; ++counter) {
    auto got = ReadFull(src, buf.PlainSpan());
    if (!got) return WrapFail("cannot read plaintext", std::move(got.error()));
    size_t n = *got;
    // A short fill (even an empty one) means the input ended: this is the last chunk.
    LastChunk last = n < kChunkSize ? LastChunk::kYes : LastChunk::kNo;
    auto nonce = MakeNonce(counter, last);
    crypto_secretbox_easy(buf.sealed(), buf.plain(), n, nonce.data(), key.data());
    auto wrote = dst.Write(bytes(buf.sealed(), n + kTagSize));
    if (!wrote) return WrapFail("cannot write ciphertext", std::move(wrote.error()));
    if (last == LastChunk::kYes) return {};
  }
}

Status Decrypt(Writer& dst, Reader& src, const Key& key) {
  VESKO_RETURN_IF_ERROR(initSodium());
  ChunkBuffer buf;
  for (uint64_t counter = 0;; ++counter) {
    auto got = ReadFull(src, buf.SealedSpan());
    if (!got) return WrapFail("cannot read ciphertext", std::move(got.error()));
    size_t n = *got;
    // A full chunk is never the last: a last chunk is at most 65,551 bytes.
    if (n == 0) return Fail("ciphertext is truncated or corrupted");
    LastChunk last = n < kSealedChunkSize ? LastChunk::kYes : LastChunk::kNo;
    auto nonce = MakeNonce(counter, last);
    // The length is tested first: n - kTagSize below would wrap around for a shorter piece.
    if (n < kTagSize ||
        crypto_secretbox_open_easy(buf.plain(), buf.sealed(), n, nonce.data(), key.data()) != 0) {
      return Fail("decryption failed: wrong key or corrupted data");
    }
    auto wrote = dst.Write(bytes(buf.plain(), n - kTagSize));
    if (!wrote) return WrapFail("cannot write plaintext", std::move(wrote.error()));
    if (last == LastChunk::kYes) return {};
  }
}

DecryptWriter::DecryptWriter(Writer& dst, const Key& key)
    : dst_(dst), key_(key), buf_(std::make_unique_for_overwrite<uint8_t[]>(kSealedChunkSize)) {
  // A constructor cannot return a Status, so the failure is kept and comes back from the first
  // Write or Finish.
  if (Status ok = initSodium(); !ok) error_ = ok.error();
}

DecryptWriter::~DecryptWriter() {
  sodium_memzero(buf_.get(), kSealedChunkSize);
  sodium_memzero(key_.data(), key_.size());
}

Status DecryptWriter::open(size_t n, bool last) {
  const auto nonce = MakeNonce(counter_++, last ? LastChunk::kYes : LastChunk::kNo);
  // Reset before the outcome is known, so Write has room for the next chunk.
  have_ = 0;
  if (n < kTagSize ||
      crypto_secretbox_open_easy(buf_.get() + kTagSize, buf_.get(), n, nonce.data(),
                                 key_.data()) != 0) {
    return Fail("decryption failed: wrong key or corrupted data");
  }
  auto wrote = dst_.Write(bytes(buf_.get() + kTagSize, n - kTagSize));
  if (!wrote) return WrapFail("cannot write plaintext", std::move(wrote.error()));
  return {};
}

Result<size_t> DecryptWriter::Write(std::span<const std::byte> data) {
  for (size_t at = 0; at < data.size() && !error_;) {
    // have_ is below a full chunk here, so n is at least 1 and the loop advances. A first write of
    // 70,000 bytes opens one chunk of 65,552 and leaves 4,448 waiting.
    const size_t n = std::min(kSealedChunkSize - have_, data.size() - at);
    std::memcpy(buf_.get() + have_, data.data() + at, n);
    have_ += n;
    at += n;
    if (have_ == kSealedChunkSize) {
      if (Status opened = open(have_, false); !opened) error_ = opened.error();
    }
  }
  if (error_) return Fail(*error_);
  return data.size();
}

// Must be called exactly once, after the last Write. Without it a cut stream goes unreported, as
// the destructor only wipes; a second call finds the buffer empty and reports truncation.
Status DecryptWriter::Finish() {
  if (error_) return Fail(*error_);
  // Every full chunk was opened as it came: an empty rest means no last chunk came.
  if (have_ == 0) error_ = Error("ciphertext is truncated or corrupted");
  else if (Status opened = open(have_, true); !opened) error_ = opened.error();
  if (error_) return Fail(*error_);
  return {};
}

}  // namespace vesko::encryption
