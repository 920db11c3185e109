#include "http/body.h"

namespace vesko::http {

Status StringBody::Rewind() {
  reader_.Rewind();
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
