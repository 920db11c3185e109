// Request bodies: one reader that also knows its length and whether, and how, it can start
// over. The client's redirects, the fallback transport's retry and libcurl's resend all
// rewind the same body instead of asking for a fresh copy.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/error.h"
#include "base/file.h"
#include "base/io.h"

namespace vesko::http {

class Body : public Reader {
 public:
  // Bytes the body holds in all, or -1 when that is not known (sent chunked over HTTP/1.1).
  virtual int64_t Length() const = 0;
  // Whether Rewind can start the body over after bytes were read from it.
  virtual bool Rewindable() const = 0;
  // Makes the next Read start at the first byte again. A body that cannot go back fails
  // with ErrorKind::kNotReplayable once any byte was read; before that it succeeds.
  virtual Status Rewind() = 0;
};

// A body held in memory.
class StringBody final : public Body {
 public:
  explicit StringBody(std::string data) : reader_(std::move(data)) {}
  Result<size_t> Read(std::span<std::byte> buf) override { return reader_.Read(buf); }
  int64_t Length() const override { return static_cast<int64_t>(reader_.size()); }
  bool Rewindable() const override { return true; }
  Status Rewind() override;

 private:
  StringReader reader_;
};

// Bytes [offset, offset + length) of a file, read with pread, so the chunk is never copied
// into memory and rewinding costs nothing. The file must outlive the body. A file shorter
// than the section fails the read ("read PATH: unexpected end of file").
class FileSectionBody final : public Body {
 public:
  FileSectionBody(const File& file, uint64_t offset, uint64_t length)
      : section_(file, offset, length) {}
  Result<size_t> Read(std::span<std::byte> buf) override { return section_.Read(buf); }
  int64_t Length() const override { return static_cast<int64_t>(section_.length()); }
  bool Rewindable() const override { return true; }
  Status Rewind() override;

 private:
  SectionReader section_;
};

// A body read once, from a stream that cannot go back: a request carrying it is never
// sent again once any byte left. length is -1 when unknown.
class StreamBody final : public Body {
 public:
  StreamBody(std::unique_ptr<Reader> stream, int64_t length)
      : stream_(std::move(stream)), length_(length) {}
  Result<size_t> Read(std::span<std::byte> buf) override;
  int64_t Length() const override { return length_; }
  bool Rewindable() const override { return false; }
  // Fails with "the request body cannot be sent again" (kNotReplayable) once read.
  Status Rewind() override;

 private:
  std::unique_ptr<Reader> stream_;
  int64_t length_;
  bool started_ = false;
};

}  // namespace vesko::http
