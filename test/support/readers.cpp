#include "test/support/readers.h"

#include <algorithm>
#include <cstring>

namespace vesko::testing {

Result<size_t> FailingReader::Read(std::span<std::byte> buf) {
  if (buf.empty()) return 0;
  if (pos_ == text_.size()) return Fail(error_);
  size_t n = std::min({buf.size(), step_, text_.size() - pos_});
  std::memcpy(buf.data(), text_.data() + pos_, n);
  pos_ += n;
  return n;
}

}  // namespace vesko::testing
