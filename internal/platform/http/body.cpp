#include "internal/platform/http/body.h"

#include <algorithm>
#include <cstring>

namespace vesko::http {

Result<size_t> StringBody::Read(std::span<std::byte> buf) {
  const size_t n = std::min(buf.size(), data_.size() - pos_);
  std::memcpy(buf.data(), data_.data() + pos_, n);
  pos_ += n;
  return n;
}

Status StringBody::Rewind() {
  pos_ = 0;
  return {};
}

Status FileSectionBody::Rewind() {
  section_.Rewind();
  return {};
}

Result<size_t> StreamBody::Read(std::span<std::byte> buf) {
  // An empty read moves nothing, so it leaves the body rewindable.
  if (!buf.empty()) started_ = true;
  return stream_->Read(buf);
}

Status StreamBody::Rewind() {
  if (started_) return Fail("the request body cannot be sent again", ErrorKind::kNotReplayable);
  return {};
}

}  // namespace vesko::http
