// The one client of the service that both front ends use: it builds the requests (the API
// base, the caller's header), sends them, turns unwanted answers into errors, runs the tus
// upload and reads a multipart download part by part. What differs between the commands
// and the explorer (who the caller is, how errors are worded, what becomes of a part) is a
// parameter. The endpoints themselves are in share_api.h, account_api.h and group_api.h. Safe to
// use from several threads at once when the HTTP client is; it keeps no state of its own past its
// construction.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/file.h"
#include "base/io.h"
#include "http/http.h"
#include "tus/tus.h"

namespace vesko::service {

// How long an exchange with a small answer (JSON, a share code) may take as a whole, from
// the send to the answer's last byte: a server that drips blanks cannot hold a command for
// ever. Archive transfers have no such limit; the transport's stall limit ends theirs.
inline constexpr std::chrono::seconds kExchangeTimeLimit{30};

// Who the requests say they come from.
class Caller {
 public:
  // No header.
  static Caller Anonymous() { return Caller("", ""); }
  // "X-Vesko-User-ID: <id>", as the commands identify themselves.
  static Caller User(std::string user_id) { return Caller("X-Vesko-User-ID", std::move(user_id)); }
  // "Authorization: Bearer <token>", as the explorer does.
  static Caller Bearer(std::string token) {
    return Caller("Authorization", "Bearer " + std::move(token));
  }

  // Sets the caller's header on headers; nothing for an anonymous caller.
  void Apply(http::Headers& headers) const;

 private:
  Caller(std::string name, std::string value) : name_(std::move(name)), value_(std::move(value)) {}
  std::string name_;
  std::string value_;
};

// How errors are worded: the share commands' "Failure: Cannot access the server: <cause>",
// or the plain lower-case texts of the account commands and the explorer ("failed to reach
// the server: <cause>", "server returned 404 Not Found").
enum class Voice { kFailure, kPlain };

// Whether a request carries the caller's header.
enum class Sign { kAsCaller, kAnonymously };

// Whether Receive reads the answer's X-Vesko-Checksum for its parts.
enum class Verify { kChecksum, kNone };

// What Receive hands every form-data part named "file": the part's bytes and the answer's
// X-Vesko-Checksum (empty unless asked for, or when the answer has none).
using PartFunc = std::function<Status(Reader& part, std::string_view expected_checksum)>;

// Is given the answer's X-Total-Size (ParseTotalSize; 0 when there is none or it is not
// positive) once the status passed, before any part is read.
using TotalFunc = std::function<void(int64_t total)>;

// A caller's test of a request's URL before it is sent, with the caller's own refusal;
// empty: every URL is sent.
using URLCheck = std::function<Status(const std::string& url)>;

// A URLCheck that refuses what http::ParseURL refuses, with the parser's error.
Status ParsableURL(const std::string& url);

class Client {
 public:
  // api_base is the service's API root without a trailing "/" ("https://host/api/v1").
  // The HTTP client must outlive this one.
  Client(http::Client& http, std::string api_base, Caller caller = Caller::Anonymous(),
         Voice voice = Voice::kFailure)
      : http_(http), api_base_(std::move(api_base)), caller_(std::move(caller)), voice_(voice) {}

  // The same service and voice for another caller.
  Client As(Caller caller) const {
    Client other(http_, api_base_, std::move(caller), voice_);
    other.time_limit_ = time_limit_;
    return other;
  }
  // The same client with another limit than kExchangeTimeLimit for Send and Call (tests).
  Client WithTimeLimit(std::chrono::milliseconds limit) const {
    Client other = *this;
    other.time_limit_ = limit;
    return other;
  }

  // METHOD api_base + path (path taken as it is, query included), with the caller's header
  // unless sign says otherwise. The URL is not checked.
  http::Request NewRequest(std::string method, std::string_view path,
                           Sign sign = Sign::kAsCaller) const;

  // Sends req and returns whatever answer came, with kExchangeTimeLimit as req's deadline
  // (the answer's body included). No answer: "<what>: <cause>", what being "Failure: Cannot
  // access the server" or "failed to reach the server" by the voice unless given.
  Result<std::unique_ptr<http::Response>> Send(http::Request req, std::string_view what = "") const;

  // Send, then the status check of the voice. kFailure: any 2xx is the answer, else
  // FailedResponse. kPlain: only want is, else UnexpectedStatus (the body is not read).
  Result<std::unique_ptr<http::Response>> Call(http::Request req, int want = 200) const;

  // Creates a tus upload of size bytes at api_base + "/upload/" with metadata (sent in its
  // order) and the caller's header, then sends file in kChunkSize appends. on_created, when
  // set, runs once the creation succeeded; on_offset after every accepted append. Returns
  // the upload URL. Errors: "<start>: <cause>" for the creation and "<failed>: <cause>" for
  // any append or read of the file, where kFailure says "Failure: Cannot start the upload"
  // and "Failure: The upload failed", kPlain "cannot start the upload" and "the upload
  // failed".
  Result<std::string> Upload(const File& file, int64_t size, const tus::Metadata& metadata,
                             const std::function<void()>& on_created,
                             const tus::OffsetFunc& on_offset) const;

  // Sends req (GET /download) without Send's time limit, since an archive may take long, and
  // receives its multipart answer: every form-data part named "file" goes to on_part (with the
  // checksum header when verify asks for it), every other part is skipped. on_total, when set, runs
  // first. The status is checked as Call does with want 200. Errors: Call's; "<type>: <cause>" for
  // a Content-Type that does not parse
  // ("Failure: invalid Content-Type header" or "invalid response"); "Failure: missing
  // multipart boundary in response" or "the multipart boundary is empty" without a boundary;
  // the multipart reader's own; on_part's unchanged.
  Status Receive(http::Request req, Verify verify, const TotalFunc& on_total,
                 const PartFunc& on_part) const;

 private:
  std::string_view text(std::string_view failure, std::string_view plain) const {
    return voice_ == Voice::kFailure ? failure : plain;
  }

  // Send without touching req's deadline; the status check of Call.
  Result<std::unique_ptr<http::Response>> send(http::Request req, std::string_view what) const;
  Result<std::unique_ptr<http::Response>> checked(std::unique_ptr<http::Response> resp,
                                                  int want) const;

  http::Client& http_;
  std::string api_base_;
  Caller caller_;
  Voice voice_;
  std::chrono::milliseconds time_limit_ = kExchangeTimeLimit;
};

// "Failure: <ServerErrorMessage of the body>" of a failed answer, the body read up to
// kMaxTextBody; a longer body gives "Failure: STATUS: body longer than 65536 bytes", one
// that cannot be read the status line in place of its text. Server text passes through
// style::SafeText.
Error FailedResponse(http::Response& resp);

// "server returned STATUS" (the status line, "404 Not Found", terminal-safe).
Error UnexpectedStatus(const http::Response& resp);

// The X-Total-Size value as a progress total: base-10 with an optional sign, clamped to the
// 64-bit range; absent or malformed reads as 0. 0 or less means no total.
int64_t ParseTotalSize(std::string_view text);

}  // namespace vesko::service
