// A tus 1.0.0 resumable-upload client on the project's HTTP client: creation with
// Upload-Length and Upload-Metadata, then PATCH appends read by position from an open
// file. Nothing is remembered between uploads, so a failed transfer is never resumed.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/file.h"
#include "http/http.h"
#include "http/url.h"

namespace vesko::tus {

inline constexpr std::string_view kVersion = "1.0.0";
inline constexpr int64_t kChunkSize = 16 * 1024 * 1024;
// Appends in a row that the server answers without moving past the chunk's start before
// the transfer gives up (a server that never advances would otherwise loop forever).
inline constexpr int kMaxStalledAppends = 3;
// Appends a transfer may take per chunk its size needs: room for a server that keeps only
// part of each chunk, and an end for one whose offset goes up and down without arriving.
inline constexpr int64_t kMaxAppendsPerChunk = 4;

// Upload metadata pairs, sent in this order.
using Metadata = std::vector<std::pair<std::string, std::string>>;

// The Upload-Metadata header value: "key base64(value)" pairs joined by ",", each value
// in standard padded Base64.
std::string EncodeMetadata(const Metadata& metadata);

// Called with the server's new offset after every accepted append.
using OffsetFunc = std::function<void(int64_t offset)>;

// One uploader per transfer. Every request carries Tus-Resumable: 1.0.0 and the extra
// headers given here, except that once Create has named the service, credential headers
// (http::IsCredentialHeader) go only to the creation URL's origin: an upload URL on
// another host gets the archive without them. Not safe for concurrent use; the HTTP
// client must outlive it.
class Uploader {
 public:
  Uploader(http::Client& client, http::Headers extra_headers, int64_t chunk_size = kChunkSize)
      : client_(client), extra_(std::move(extra_headers)), chunk_size_(chunk_size) {}

  // POST creation_url without a body, announcing size and metadata. On 201 returns the
  // Location header resolved as a URI reference against creation_url. Errors: the HTTP
  // client's error; "protocol version mismatch." (412); "upload body is to large." (413);
  // "unexpected status code: N" (any other status); "missing Location header";
  // "invalid Location header "X": reason"; "insecure upload URL "X": the service uses
  // https" when an https creation_url names an upload URL that is not https (another https
  // host is accepted).
  Result<std::string> Create(const std::string& creation_url, int64_t size,
                             const Metadata& metadata);

  // PATCHes bytes [offset, offset + min(chunk, size - offset)) of file, read with pread
  // (the body can be replayed), and returns the server's Upload-Offset. Errors: the HTTP
  // client's error (a read failure of the file included); "upload offset mismatch." (409);
  // "protocol version mismatch." (412); "upload body is to large." (413); "unexpected
  // status code: N"; "invalid Upload-Offset header "X"" when the 204 answer's offset is
  // not a decimal number.
  Result<int64_t> Append(const std::string& upload_url, const File& file, int64_t offset,
                         int64_t size);

  // Appends from offset 0 until the server's offset reaches size, each chunk starting where
  // the server said the last one ended; on_offset (may be empty) runs on this thread after
  // every accepted append. A size of 0 sends nothing. Errors: those of Append; "upload
  // offset N is beyond the upload size M"; "upload offset stopped advancing at N" after
  // kMaxStalledAppends appends in a row that moved nothing past their start; "upload
  // offset did not reach M within N appends" after kMaxAppendsPerChunk appends per chunk
  // of the size.
  Status Transfer(const std::string& upload_url, const File& file, int64_t size,
                  const OffsetFunc& on_offset);

 private:
  void AddHeaders(http::Request& req) const;

  http::Client& client_;
  http::Headers extra_;
  // The creation URL's origin, once Create ran.
  std::optional<http::Origin> service_;
  int64_t chunk_size_;
};

}  // namespace vesko::tus
