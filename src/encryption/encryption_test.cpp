/*
 * Checks that a stream is encrypted chunk by chunk and comes back intact, and that damage, a wrong
 * key or a failing reader or writer ends in an error with a fixed text. Plaintext made from a seed
 * is encrypted in memory; the sealed string is then measured, opened, altered or fed on in pieces.
 * The nonce depends only on a chunk's position and on whether it is the last, so the same text and
 * key give the same bytes and outputs can be compared directly. The test readers and writers
 * control how many bytes move at a time and when a failure strikes. The key's text form is tested
 * apart, with no stream involved.
 */
#include "encryption/encryption.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test/support/readers.h"

namespace vesko::encryption {
namespace {

// Takes the low byte of one 64-bit draw per character. The standard fixes the output of
// mt19937_64, so the same size and seed give the same text on every run, and a failure can be
// reproduced.
std::string randomText(size_t n, uint64_t seed) {
  std::string s(n, '\0');
  std::mt19937_64 rng(seed);
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// Fills the key with consecutive byte values, so fixedKey(1) is 1, 2, up to 32. The cast wraps
// past 255, and different first values give different keys.
Key fixedKey(uint8_t first) {
  Key k;
  for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(first + i);
  return k;
}

std::string encrypt(const std::string& plain, const Key& key) {
  StringReader r(plain);
  StringWriter w;
  auto st = Encrypt(w, r, key);
  // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that returns
  // a value. After a failure the caller still gets whatever was written, and its own checks run on
  // that.
  EXPECT_TRUE(st.has_value()) << st.error().text();
  return w.str();
}

// Hands out the text a few bytes at a time, so chunks must be filled from many reads.
class TrickleReader final : public Reader {
 public:
  explicit TrickleReader(std::string data) : data_(std::move(data)) {}
  Result<size_t> Read(std::span<std::byte> buf) override {
    // The third bound grows with the position and wraps at 4093: reads from position 0, 1, 3 and 7
    // give at most 1, 2, 4 and 8 bytes. It is at least 1, so a read returns 0 only when the buffer
    // is empty or the data has run out, which is how the end is signalled.
    size_t n = std::min({buf.size(), data_.size() - pos_, size_t{1 + (pos_ % 4093)}});
    std::memcpy(buf.data(), data_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  std::string data_;
  size_t pos_ = 0;
};

// Gives `good` bytes, then fails.
testkit::FailingReader failingAfter(size_t good) {
  return testkit::FailingReader(std::string(good, 'p'), "read /tmp/in: input/output error");
}

// Records each write's size; fails from write number `fail_at` on (0 = never).
class RecordingWriter final : public Writer {
 public:
  explicit RecordingWriter(size_t fail_at = 0) : fail_at_(fail_at) {}
  Result<size_t> Write(std::span<const std::byte> data) override {
    // The write in progress has number sizes.size() + 1. With fail_at 2 the first write is
    // recorded and the second fails. A failed write is not recorded, so the count stays put and
    // later writes fail too.
    if (fail_at_ != 0 && sizes.size() + 1 >= fail_at_)
      return Fail("write /tmp/out: no space left on device");
    sizes.push_back(data.size());
    return data.size();
  }
  std::vector<size_t> sizes;

 private:
  size_t fail_at_;
};

TEST(Encryption, MakeNonceLayout) {
  auto n = MakeNonce(0x0102030405060708, LastChunk::kYes);
  // The counter fills bytes 0 to 7 with the most significant byte first, byte 8 is 1 for the last
  // chunk, and the initializer leaves the other 15 bytes zero.
  std::array<uint8_t, 24> want{1, 2, 3, 4, 5, 6, 7, 8, 1};
  EXPECT_EQ(n, want);
  want = {};
  // Counter 1 lands in byte 7, the lowest of the big-endian eight. Byte 8 stays 0 because the
  // chunk is not the last.
  want[7] = 1;
  EXPECT_EQ(MakeNonce(1, LastChunk::kNo), want);
}

TEST(Encryption, RoundTripsAndSizes) {
  const Key key = fixedKey(1);
  // Every chunk costs 16 bytes for its tag, and a stream always ends in a chunk marked last that
  // is shorter than a full one. A text of exactly kChunkSize therefore becomes one full sealed
  // chunk plus an empty last one, kSealedChunkSize + 16, while one byte less fits in a single last
  // chunk.
  struct Case {
    size_t size;
    uint64_t want_encrypted;
  } cases[] = {
      {0, 16},
      {1, 17},
      {kChunkSize - 1, kChunkSize - 1 + 16},
      {kChunkSize, kSealedChunkSize + 16},
      {kChunkSize + 1, kSealedChunkSize + 17},
      {3 * kChunkSize, 3 * kSealedChunkSize + 16},
      {3 * kChunkSize + 12345, 3 * kSealedChunkSize + 12345 + 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("size " + std::to_string(c.size));
    std::string plain = randomText(c.size, c.size);
    std::string sealed = encrypt(plain, key);
    EXPECT_EQ(sealed.size(), c.want_encrypted);
    // EncryptedSize must predict the length from the plaintext size alone, so it is held to the
    // same figure as the real output.
    EXPECT_EQ(EncryptedSize(c.size), c.want_encrypted);

    StringReader r(sealed);
    StringWriter w;
    auto st = Decrypt(w, r, key);
    ASSERT_TRUE(st.has_value()) << st.error().text();
    EXPECT_EQ(w.str(), plain);

    // Short reads on either side change nothing.
    TrickleReader trickle(plain);
    StringWriter w2;
    ASSERT_TRUE(Encrypt(w2, trickle, key).has_value());
    // Comparing ciphertexts works because nothing random enters the stream. It also shows that
    // chunk borders follow the plaintext offset and not the sizes of the reads.
    EXPECT_EQ(w2.str(), sealed);
    TrickleReader trickle2(sealed);
    StringWriter w3;
    ASSERT_TRUE(Decrypt(w3, trickle2, key).has_value());
    EXPECT_EQ(w3.str(), plain);
  }
}

// Opens each sealed chunk with libsodium directly: the format, independent of Decrypt.
TEST(Encryption, StreamIsSecretboxChunksUnderPositionalNonces) {
  const Key key = fixedKey(7);
  std::string plain = randomText(2 * kChunkSize + 100, 5);
  std::string sealed = encrypt(plain, key);
  // Two full chunks, then the remaining 100 bytes with their 16-byte tag: 116.
  ASSERT_EQ(sealed.size(), 2 * kSealedChunkSize + 116);
  struct Chunk {
    size_t offset, length;
    uint64_t counter;
    LastChunk last;
  } chunks[] = {{0, kSealedChunkSize, 0, LastChunk::kNo},
                {kSealedChunkSize, kSealedChunkSize, 1, LastChunk::kNo},
                {2 * kSealedChunkSize, 116, 2, LastChunk::kYes}};
  std::string opened;
  for (const Chunk& c : chunks) {
    SCOPED_TRACE("chunk " + std::to_string(c.counter));
    // The tag stands in front of the ciphertext in each sealed chunk, so the plaintext is 16 bytes
    // shorter: the last chunk's 116 bytes open to 100.
    std::vector<uint8_t> out(c.length - 16);
    auto nonce = MakeNonce(c.counter, c.last);
    // Returns 0 only when the tag matches under this key and nonce, so a wrong counter or last
    // flag stops the test here.
    ASSERT_EQ(crypto_secretbox_open_easy(out.data(),
                                         reinterpret_cast<const uint8_t*>(sealed.data() + c.offset),
                                         c.length, nonce.data(), key.data()),
              0);
    opened.append(reinterpret_cast<const char*>(out.data()), out.size());
  }
  EXPECT_EQ(opened, plain);

  // An empty plaintext is one empty last chunk: the tag alone.
  std::string empty = encrypt("", key);
  uint8_t tag[16];
  auto nonce = MakeNonce(0, LastChunk::kYes);
  crypto_secretbox_easy(tag, nullptr, 0, nonce.data(), key.data());
  EXPECT_EQ(empty, std::string(reinterpret_cast<const char*>(tag), 16));
}

TEST(Encryption, EachSealedChunkIsOneWrite) {
  std::string plain = randomText(2 * kChunkSize + 5, 9);
  StringReader r(plain);
  RecordingWriter w;
  ASSERT_TRUE(Encrypt(w, r, fixedKey(3)).has_value());
  // The final 5 bytes plus a 16-byte tag make 21. A writer that got the tag and the ciphertext
  // separately, or several chunks joined, would record another list.
  EXPECT_EQ(w.sizes, (std::vector<size_t>{kSealedChunkSize, kSealedChunkSize, 21}));
}

TEST(Encryption, TamperedStreamsFail) {
  const Key key = fixedKey(1);
  const std::string plain = randomText(2 * kChunkSize + 100, 1);
  const std::string sealed = encrypt(plain, key);
  const std::string aligned_plain = randomText(kChunkSize, 2);
  const std::string aligned = encrypt(aligned_plain, key);  // one full chunk + empty last
  constexpr char kTruncated[] = "ciphertext is truncated or corrupted";
  constexpr char kFailed[] = "decryption failed: wrong key or corrupted data";

  // Takes the string by value, so the sealed stream shared by the other cases stays unchanged.
  auto flip = [](std::string s, size_t pos) {
    s[pos] = static_cast<char>(s[pos] ^ 0x01);
    return s;
  };
  // Chunk 1 now comes first and is opened under the nonce for position 0, so it fails although its
  // own bytes are intact. Nothing is written before that.
  std::string swapped = sealed.substr(kSealedChunkSize, kSealedChunkSize) +
                        sealed.substr(0, kSealedChunkSize) + sealed.substr(2 * kSealedChunkSize);
  const std::string* plain_src = &plain;
  const std::string* aligned_src = &aligned_plain;
  // Two rules choose the error. A stream that ends exactly where another chunk should start is
  // truncated; this covers the empty input. Leftover bytes that don't open as the last chunk are a
  // failed decryption, even 10 bytes that can't hold a tag. Cutting the stream to kSealedChunkSize
  // + 1000 thus opens chunk 0, then fails on the 1000 bytes.
  struct Case {
    const char* name;
    std::string stream;
    Key key;
    std::string want_error;
    const std::string* source;  // the plaintext the stream was made from
    size_t want_plain;          // its leading bytes written before the failure
  } cases[] = {
      {"empty input", "", key, kTruncated, plain_src, 0},
      {"final chunk removed", sealed.substr(0, 2 * kSealedChunkSize), key, kTruncated, plain_src,
       2 * kChunkSize},
      {"empty last chunk removed", aligned.substr(0, kSealedChunkSize), key, kTruncated,
       aligned_src, kChunkSize},
      {"last byte removed", sealed.substr(0, sealed.size() - 1), key, kFailed, plain_src,
       2 * kChunkSize},
      {"one byte appended", sealed + "x", key, kFailed, plain_src, 2 * kChunkSize},
      {"tag appended after the empty last chunk", aligned + aligned.substr(0, 16), key, kFailed,
       aligned_src, kChunkSize},
      {"cut inside a full chunk", sealed.substr(0, kSealedChunkSize + 1000), key, kFailed,
       plain_src, kChunkSize},
      {"last chunk shorter than a tag", sealed.substr(0, 2 * kSealedChunkSize + 10), key, kFailed,
       plain_src, 2 * kChunkSize},
      {"full chunks swapped", swapped, key, kFailed, plain_src, 0},
      {"first tag bit flipped", flip(sealed, 0), key, kFailed, plain_src, 0},
      {"ciphertext bit flipped", flip(sealed, kSealedChunkSize + 500), key, kFailed, plain_src,
       kChunkSize},
      {"last byte flipped", flip(sealed, sealed.size() - 1), key, kFailed, plain_src,
       2 * kChunkSize},
      {"wrong key", sealed, fixedKey(2), kFailed, plain_src, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StringReader r(c.stream);
    StringWriter w;
    auto st = Decrypt(w, r, c.key);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().text(), c.want_error);
    // Chunks opened before the damage have already been written, so a caller of Decrypt must treat
    // its output as incomplete until the call succeeds. No byte of the failing chunk may appear.
    EXPECT_EQ(w.str(), c.source->substr(0, c.want_plain));

    // The same stream written in pieces fails the same way, with the same plaintext out.
    StringWriter pieces;
    DecryptWriter dw(pieces, c.key);
    std::optional<Error> failed;
    // An empty stream makes no Write at all, so its error can come only from Finish. The loop
    // stops at the first error, and Finish is then not called.
    for (size_t at = 0; at < c.stream.size() && !failed; at += 1000) {
      auto wrote = dw.Write(AsBytes(std::string_view(c.stream).substr(at, 1000)));
      if (!wrote) failed = wrote.error();
    }
    if (!failed) {
      if (Status done = dw.Finish(); !done) failed = done.error();
    }
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->text(), c.want_error);
    EXPECT_EQ(pieces.str(), c.source->substr(0, c.want_plain));
  }
}

TEST(Encryption, DecryptWriterTakesAnyPieces) {
  const Key key = fixedKey(4);
  for (size_t size : {size_t{0}, size_t{1}, kChunkSize, kChunkSize + 1, 3 * kChunkSize + 5}) {
    const std::string plain = randomText(size, 5);
    const std::string sealed = encrypt(plain, key);
    // Pieces of 7 bytes split tags and chunks, pieces of kSealedChunkSize meet the borders
    // exactly, and one byte more shifts the cut further into each following chunk.
    for (size_t piece : {size_t{7}, kSealedChunkSize, kSealedChunkSize + 1}) {
      SCOPED_TRACE(testing::Message() << size << " in pieces of " << piece);
      StringWriter out;
      DecryptWriter dw(out, key);
      for (size_t at = 0; at < sealed.size(); at += piece) {
        ASSERT_TRUE(dw.Write(AsBytes(std::string_view(sealed).substr(at, piece))));
      }
      // Only Finish tells the writer that no more bytes will come, so the output is compared after
      // it.
      ASSERT_TRUE(dw.Finish());
      EXPECT_EQ(out.str(), plain);
    }
  }
}

TEST(Encryption, StreamErrorsAreWrapped) {
  const Key key = fixedKey(1);
  {
    // The first chunk is full and gets sealed and written. The 10 bytes after it are dropped when
    // the read fails, instead of being sealed as a last chunk that would make a cut text look
    // complete.
    auto r = failingAfter(kChunkSize + 10);
    RecordingWriter w;
    auto st = Encrypt(w, r, key);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().text(), "cannot read plaintext: read /tmp/in: input/output error");
    EXPECT_EQ(w.sizes, std::vector<size_t>{kSealedChunkSize});
  }
  {
    StringReader r(randomText(2 * kChunkSize, 4));
    // The first chunk's write succeeds and the second one fails, so the error arises in the middle
    // of the stream.
    RecordingWriter w(2);
    auto st = Encrypt(w, r, key);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().text(),
              "cannot write ciphertext: write /tmp/out: no space left on device");
  }
  {
    // The failure strikes inside the first chunk. It must be reported as a read error, not as 100
    // bytes that fail to decrypt.
    auto r = failingAfter(100);
    StringWriter w;
    auto st = Decrypt(w, r, key);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().text(), "cannot read ciphertext: read /tmp/in: input/output error");
  }
  {
    StringReader r(encrypt("hello", key));
    RecordingWriter w(1);
    auto st = Decrypt(w, r, key);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().text(), "cannot write plaintext: write /tmp/out: no space left on device");
  }
}

TEST(Encryption, NewKeyEncodeDecode) {
  auto a = NewKey();
  auto b = NewKey();
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_NE(*a, *b);
  std::string text = EncodeKey(*a);
  EXPECT_EQ(text.size(), kKeyTextSize);
  // The text uses the URL-safe base64 alphabet and has no "=" padding.
  EXPECT_EQ(
      text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
      std::string::npos)
      << text;
  auto back = DecodeKey(text);
  ASSERT_TRUE(back.has_value()) << back.error().text();
  EXPECT_EQ(*back, *a);

  Key all_ones;
  all_ones.fill(0xff);
  // 256 one bits give 42 characters of six ones, "_", and leave four. Padded with two zeros they
  // are 111100, or 60, which is "8". All zero bits give 43 times "A".
  EXPECT_EQ(EncodeKey(all_ones), std::string(42, '_') + "8");
  EXPECT_EQ(EncodeKey(Key{}), std::string(43, 'A'));
}

TEST(Encryption, DecodeKeyErrors) {
  const std::string valid = EncodeKey(fixedKey(0));
  // Each character carries six bits. 42 characters decode to 31 bytes and 44 to 33, so those fail
  // on length. 41 leave a single character that can't fill a byte, so that is an encoding error at
  // its offset, 40. Offsets count from 0. Carriage returns and newlines are skipped, but spaces,
  // padding and the standard alphabet's "+" and "/" are refused.
  struct Case {
    const char* name;
    std::string text;
    std::string want;  // empty: decodes to fixedKey(0)
  } cases[] = {
      {"valid", valid, ""},
      {"line breaks skipped", "\n" + valid.substr(0, 20) + "\r\n" + valid.substr(20) + "\n", ""},
      {"42 characters", valid.substr(0, 42), "invalid key length: got 31 bytes, want 32"},
      {"44 characters", valid + "A", "invalid key length: got 33 bytes, want 32"},
      {"empty", "", "invalid key length: got 0 bytes, want 32"},
      {"41 characters", valid.substr(0, 41),
       "invalid key encoding: illegal base64 data at input byte 40"},
      {"padding", valid + "=", "invalid key encoding: illegal base64 data at input byte 43"},
      {"plus", valid.substr(0, 5) + "+" + valid.substr(6),
       "invalid key encoding: illegal base64 data at input byte 5"},
      {"slash", valid.substr(0, 30) + "/" + valid.substr(31),
       "invalid key encoding: illegal base64 data at input byte 30"},
      {"leading space", " " + valid, "invalid key encoding: illegal base64 data at input byte 0"},
      {"trailing space", valid + " ", "invalid key encoding: illegal base64 data at input byte 43"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = DecodeKey(c.text);
    if (c.want.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().text();
      EXPECT_EQ(*got, fixedKey(0));
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().text(), c.want);
    }
  }
}

}  // namespace
}  // namespace vesko::encryption
