// Tests only: readers that misbehave on purpose.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/io.h"

namespace vesko::testkit {

// Hands out text, at most `step` bytes per read, then fails every read with `error`
// instead of reporting the end.
class FailingReader final : public Reader {
 public:
  FailingReader(std::string text, std::string error, size_t step = SIZE_MAX)
      : text_(std::move(text)), error_(std::move(error)), step_(step) {}
  Result<size_t> Read(std::span<std::byte> buf) override;
  // Bytes handed out so far.
  size_t pos() const { return pos_; }

 private:
  std::string text_;
  std::string error_;
  size_t step_;
  size_t pos_ = 0;
};

// A stream without end: `head` once, then `pattern` again and again (an endless answer of a
// hostile server). Counts what it handed out.
class EndlessReader final : public Reader {
 public:
  explicit EndlessReader(std::string pattern, std::string head = "")
      : head_(std::move(head)), pattern_(std::move(pattern)) {}
  Result<size_t> Read(std::span<std::byte> buf) override;
  uint64_t pos() const { return pos_; }

 private:
  std::string head_;
  std::string pattern_;
  uint64_t pos_ = 0;
};

}  // namespace vesko::testkit
