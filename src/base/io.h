// Streams: the one byte-stream abstraction every module uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vesko {

class Reader {
 public:
  virtual ~Reader() = default;
  // Reads up to buf.size() bytes. Returns how many were read; 0 only at the end of the
  // stream (or for an empty buf). Errors are returned as values; a reader may be called
  // again after an error only where its own contract says so.
  virtual Result<size_t> Read(std::span<std::byte> buf) = 0;
};

class Writer {
 public:
  virtual ~Writer() = default;
  // Writes all of data or fails. Returns data.size() on success.
  virtual Result<size_t> Write(std::span<const std::byte> data) = 0;
};

inline std::span<const std::byte> AsBytes(std::string_view s) {
  return std::as_bytes(std::span<const char>(s.data(), s.size()));
}
inline std::string_view AsText(std::span<const std::byte> b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

constexpr size_t kCopyBufferSize = 32 * 1024;

// Copies src to dst until src ends, through one fixed buffer. Returns the bytes copied.
// A read error comes back as it is; a write error as it is.
Result<uint64_t> Copy(Writer& dst, Reader& src);
// Same, with a caller-owned buffer (reused across calls on hot paths).
Result<uint64_t> CopyBuffer(Writer& dst, Reader& src, std::span<std::byte> buf);

// Reads until buf is full or the stream ends; returns the count (short only at the end).
Result<size_t> ReadFull(Reader& src, std::span<std::byte> buf);

// Reads the whole stream into a string. Only for streams of a known, small size (what the
// program wrote itself); anything from the network goes through the bounded form.
Result<std::string> ReadAll(Reader& src);

// The most a short text body may hold: a server's error text, a share code.
inline constexpr size_t kMaxTextBody = 64 * 1024;

// Reads the whole stream into a string of at most limit bytes. A stream that goes on past
// limit fails with "body longer than LIMIT bytes" (kind kTooLarge) as soon as the byte
// after the limit arrives; a read error comes back as it is.
Result<std::string> ReadAll(Reader& src, size_t limit);

// Writes every byte to each writer in turn; the first failure stops the write.
class MultiWriter final : public Writer {
 public:
  explicit MultiWriter(std::vector<Writer*> writers) : writers_(std::move(writers)) {}
  Result<size_t> Write(std::span<const std::byte> data) override;

 private:
  std::vector<Writer*> writers_;
};

// A reader over text in memory (tests, small request bodies).
class StringReader final : public Reader {
 public:
  explicit StringReader(std::string data) : data_(std::move(data)) {}
  Result<size_t> Read(std::span<std::byte> buf) override;
  size_t remaining() const { return data_.size() - pos_; }
  size_t size() const { return data_.size(); }
  // The next Read starts at the first byte again.
  void Rewind() { pos_ = 0; }

 private:
  std::string data_;
  size_t pos_ = 0;
};

// A writer that collects everything in memory.
class StringWriter final : public Writer {
 public:
  Result<size_t> Write(std::span<const std::byte> data) override;
  const std::string& str() const { return data_; }
  std::string& str() { return data_; }

 private:
  std::string data_;
};

// Counts and drops.
class DiscardWriter final : public Writer {
 public:
  Result<size_t> Write(std::span<const std::byte> data) override {
    count_ += data.size();
    return data.size();
  }
  uint64_t count() const { return count_; }

 private:
  uint64_t count_ = 0;
};

// Reads at most n bytes from another reader, then reports the end.
class LimitReader final : public Reader {
 public:
  LimitReader(Reader& src, uint64_t n) : src_(src), left_(n) {}
  Result<size_t> Read(std::span<std::byte> buf) override;

 private:
  Reader& src_;
  uint64_t left_;
};

}  // namespace vesko
