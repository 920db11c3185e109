#include "service/client.h"

#include <charconv>
#include <cstdint>
#include <limits>

#include "http/url.h"
#include "multipart/mediatype.h"
#include "multipart/multipart.h"
#include "service/errors.h"
#include "style/safe.h"

namespace vesko::service {

void Caller::Apply(http::Headers& headers) const {
  if (!name_.empty()) headers.Set(name_, value_);
}

http::Request Client::NewRequest(std::string method, std::string_view path, Sign sign) const {
  http::Request req;
  req.method = std::move(method);
  req.url = api_base_ + std::string(path);
  if (sign == Sign::kAsCaller) caller_.Apply(req.headers);
  return req;
}

Result<std::unique_ptr<http::Response>> Client::Send(http::Request req,
                                                     std::string_view what) const {
  req.deadline = http::Deadline::In(time_limit_);
  return send(std::move(req), what);
}

Result<std::unique_ptr<http::Response>> Client::send(http::Request req,
                                                     std::string_view what) const {
  auto resp = http_.Do(std::move(req));
  if (!resp) {
    if (what.empty())
      what = text("Failure: Cannot access the server", "failed to reach the server");
    return WrapFail(what, resp.error());
  }
  return resp;
}

Result<std::unique_ptr<http::Response>> Client::Call(http::Request req, int want) const {
  VESKO_ASSIGN_OR_RETURN(std::unique_ptr<http::Response> resp, Send(std::move(req)));
  return checked(std::move(resp), want);
}

Result<std::unique_ptr<http::Response>> Client::checked(std::unique_ptr<http::Response> resp,
                                                        int want) const {
  if (voice_ == Voice::kFailure) {
    if (resp->status_code < 200 || resp->status_code > 299) return Fail(FailedResponse(*resp));
  } else if (resp->status_code != want) {
    return Fail(UnexpectedStatus(*resp));
  }
  return resp;
}

Result<std::string> Client::Upload(const File& file, int64_t size, const tus::Metadata& metadata,
                                   const std::function<void()>& on_created,
                                   const tus::OffsetFunc& on_offset) const {
  http::Headers identity;
  caller_.Apply(identity);
  tus::Uploader uploader(http_, std::move(identity), tus::kChunkSize);
  auto upload_url = uploader.Create(api_base_ + "/upload/", size, metadata);
  if (!upload_url) {
    return WrapFail(text("Failure: Cannot start the upload", "cannot start the upload"),
                    upload_url.error());
  }
  if (on_created) on_created();
  if (Status sent = uploader.Transfer(*upload_url, file, size, on_offset); !sent) {
    return WrapFail(text("Failure: The upload failed", "the upload failed"), sent.error());
  }
  return upload_url;
}

Status Client::Receive(http::Request req, Verify verify, const TotalFunc& on_total,
                       const PartFunc& on_part) const {
  // An archive may take long to arrive: only the transport's stall limit applies.
  VESKO_ASSIGN_OR_RETURN(std::unique_ptr<http::Response> sent, send(std::move(req), ""));
  VESKO_ASSIGN_OR_RETURN(std::unique_ptr<http::Response> resp, checked(std::move(sent), 200));

  if (on_total) {
    const int64_t total = ParseTotalSize(resp->headers.Get("X-Total-Size").value_or(""));
    on_total(total > 0 ? total : 0);
  }

  auto media = multipart::ParseMediaType(resp->headers.Get("Content-Type").value_or(""));
  if (!media) {
    return WrapFail(text("Failure: invalid Content-Type header", "invalid response"),
                    media.error());
  }
  const std::string boundary = media->Param("boundary");
  // The explorer leaves an empty boundary to the multipart reader, which names it so.
  if (voice_ == Voice::kFailure && !media->params.contains("boundary")) {
    return Fail("Failure: missing multipart boundary in response");
  }
  const std::string expected = verify == Verify::kChecksum
                                   ? resp->headers.Get("X-Vesko-Checksum").value_or("")
                                   : "";

  multipart::PartsReader parts(*resp->body, boundary);
  for (;;) {
    VESKO_ASSIGN_OR_RETURN(multipart::Part * part, parts.Next());
    if (part == nullptr) return {};
    if (part->FormName() != "file") continue;  // read past by the following Next
    VESKO_RETURN_IF_ERROR(on_part(*part, expected));
  }
}

Error FailedResponse(http::Response& resp) {
  // A body that cannot be read whole gives the status line; one too long to be an error
  // text says so.
  std::string body;
  auto all = ReadAll(*resp.body, kMaxTextBody);
  if (!all && all.error().Is(ErrorKind::kTooLarge)) {
    return Error::Wrap("Failure: " + style::SafeText(resp.status), all.error());
  }
  if (all) body = std::move(*all);
  return Error("Failure: " + style::SafeText(ServerErrorMessage(body, resp.status)));
}

Status ParsableURL(const std::string& url) {
  if (auto parsed = http::ParseURL(url); !parsed) return Fail(parsed.error());
  return {};
}

Error UnexpectedStatus(const http::Response& resp) {
  // Over HTTP/1.1 the reason phrase could be the server's own text.
  return Error("server returned " + style::SafeText(resp.status));
}

int64_t ParseTotalSize(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
  }
  uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  constexpr uint64_t kMax = std::numeric_limits<int64_t>::max();
  if (ec == std::errc::result_out_of_range || magnitude > kMax) {
    return negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  }
  return negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
}

}  // namespace vesko::service
