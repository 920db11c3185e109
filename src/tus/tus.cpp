#include "tus/tus.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <memory>

#include "base/base64.h"
#include "http/url.h"

namespace vesko::tus {
namespace {

// Reads what is left of a short answer so the connection can carry the next request.
void drain(http::Response& resp) {
  std::array<std::byte, 4096> sink;
  for (int i = 0; i < 16; ++i) {
    auto n = resp.body->Read(sink);
    if (!n || *n == 0) return;
  }
}

// Creation knows no offsets, so 409 is only special for appends.
enum class Step { kCreate, kAppend };

Error statusError(int code, Step step) {
  if (code == 409 && step == Step::kAppend) return Error("upload offset mismatch.");
  switch (code) {
    case 412: return Error("protocol version mismatch.");
    case 413: return Error("upload body is to large.");
    default: return Error(fmt::format("unexpected status code: {}", code));
  }
}

std::optional<int64_t> parseOffset(std::string_view text) {
  int64_t v = 0;
  if (text.empty() || text[0] == '+' || text[0] == '-') return std::nullopt;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

}  // namespace

std::string EncodeMetadata(const Metadata& metadata) {
  std::string out;
  for (const auto& [key, value] : metadata) {
    if (!out.empty()) out += ',';
    out += key;
    out += ' ';
    out += EncodeBase64(value);
  }
  return out;
}

void Uploader::AddHeaders(http::Request& req) const {
  req.headers.Set("Tus-Resumable", std::string(kVersion));
  // The service may name another host for the upload; who the caller is stays with the
  // service, as it would across a redirect.
  bool elsewhere = false;
  if (service_) {
    auto to = http::ParseURL(req.url);
    elsewhere = !to || to->Origin() != *service_;
  }
  for (const auto& [name, value] : extra_.entries()) {
    if (elsewhere && http::IsCredentialHeader(name)) continue;
    req.headers.Set(name, value);
  }
}

Result<std::string> Uploader::Create(const std::string& creation_url, int64_t size,
                                     const Metadata& metadata) {
  auto service = http::ParseURL(creation_url);
  if (service) service_ = service->Origin();
  http::Request req;
  req.method = "POST";
  req.url = creation_url;
  req.headers.Set("Content-Length", "0");
  req.headers.Set("Upload-Length", std::to_string(size));
  req.headers.Set("Upload-Metadata", EncodeMetadata(metadata));
  AddHeaders(req);
  VESKO_ASSIGN_OR_RETURN(std::unique_ptr<http::Response> resp, client_.Do(std::move(req)));
  drain(*resp);
  if (resp->status_code != 201) return Fail(statusError(resp->status_code, Step::kCreate));
  std::optional<std::string> location = resp->headers.Get("Location");
  if (!location || location->empty()) return Fail("missing Location header");
  // RFC 3986 reference resolution, as for a redirect.
  auto url = http::ResolveReference(creation_url, *location, http::Fragment::kKeep);
  if (!url) return WrapFail(fmt::format("invalid Location header \"{}\"", *location), url.error());
  // The appends carry the user id and the archive: an https service may hand them to
  // another https host, never to plain http.
  auto from = http::ParseURL(creation_url);
  auto to = http::ParseURL(*url);
  if (from && from->scheme == "https" && (!to || to->scheme != "https")) {
    return Fail(fmt::format("insecure upload URL \"{}\": the service uses https", *url));
  }
  return url;
}

Result<int64_t> Uploader::Append(const std::string& upload_url, const File& file, int64_t offset,
                                 int64_t size) {
  const int64_t length = std::min(chunk_size_, size - offset);
  http::Request req;
  req.method = "PATCH";
  req.url = upload_url;
  req.headers.Set("Content-Type", "application/offset+octet-stream");
  req.headers.Set("Content-Length", std::to_string(length));
  req.headers.Set("Upload-Offset", std::to_string(offset));
  AddHeaders(req);
  // Read by position straight from the file: no copy of the chunk in memory, and nothing
  // to redo but the position whenever the transport has to send the body again.
  req.body = std::make_shared<http::FileSectionBody>(file, static_cast<uint64_t>(offset),
                                                     static_cast<uint64_t>(length));
  VESKO_ASSIGN_OR_RETURN(std::unique_ptr<http::Response> resp, client_.Do(std::move(req)));
  drain(*resp);
  if (resp->status_code != 204) return Fail(statusError(resp->status_code, Step::kAppend));
  const std::string text = resp->headers.Get("Upload-Offset").value_or("");
  std::optional<int64_t> next = parseOffset(text);
  if (!next) return Fail(fmt::format("invalid Upload-Offset header \"{}\"", text));
  return *next;
}

Status Uploader::Transfer(const std::string& upload_url, const File& file, int64_t size,
                          const OffsetFunc& on_offset) {
  int64_t offset = 0;
  int stalled = 0;
  const int64_t chunks = size / chunk_size_ + (size % chunk_size_ != 0 ? 1 : 0);
  const int64_t max_appends = chunks * kMaxAppendsPerChunk;
  for (int64_t appends = 0; offset < size; ++appends) {
    if (appends >= max_appends) {
      return Fail(
          fmt::format("upload offset did not reach {} within {} appends", size, max_appends));
    }
    VESKO_ASSIGN_OR_RETURN(int64_t next, Append(upload_url, file, offset, size));
    if (next > size) {
      return Fail(fmt::format("upload offset {} is beyond the upload size {}", next, size));
    }
    stalled = next > offset ? 0 : stalled + 1;
    if (stalled >= kMaxStalledAppends) {
      return Fail(fmt::format("upload offset stopped advancing at {}", next));
    }
    offset = next;
    if (on_offset) on_offset(offset);
  }
  return {};
}

}  // namespace vesko::tus
