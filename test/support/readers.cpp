/*
 * Serves bytes from strings held in memory, each reader keeping its place in pos_ between calls.
 */
#include "test/support/readers.h"

#include <algorithm>
#include <cstring>

namespace vesko::testkit {

Result<size_t> FailingReader::Read(std::span<std::byte> buf) {
  if (buf.empty()) return 0;
  if (pos_ == text_.size()) return Fail(error_);
  size_t n = std::min({buf.size(), step_, text_.size() - pos_});
  std::memcpy(buf.data(), text_.data() + pos_, n);
  pos_ += n;
  return n;
}

Result<size_t> EndlessReader::Read(std::span<std::byte> buf) {
  for (size_t i = 0; i < buf.size(); ++i, ++pos_) {
    // With head "ab" and pattern "xyz", positions 2, 3 and 4 give x, y and z, and 5 gives x again.
    const char c = pos_ < head_.size() ? head_[pos_]
                                       : pattern_[(pos_ - head_.size()) % pattern_.size()];
    buf[i] = static_cast<std::byte>(c);
  }
  return buf.size();
}

}  // namespace vesko::testkit
