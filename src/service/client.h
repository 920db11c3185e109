// The one client of the service that both front ends use: it builds the requests (the API
// base, the caller's header), sends them, turns unwanted answers into errors, runs the tus
// upload and receives a multipart download into extracted archives. What differs between
// the commands and the explorer (who the caller is, how errors are worded, a progress bar,
// the checksum and decryption) is a parameter. Safe to use from several threads at once
// when the HTTP client is; it keeps no state of its own past its construction.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/extract.h"
#include "base/error.h"
#include "base/file.h"
#include "base/io.h"
#include "encryption/encryption.h"
#include "http/http.h"
#include "progress/progress.h"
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

// Whether a received archive is checked against the X-Vesko-Checksum of the answer.
enum class Verify { kChecksum, kNone };

// What Receive does with the multipart answer of GET /download.
struct ReceiveOptions {
  // Makes the bar every byte received moves, given the answer's X-Total-Size (ParseTotalSize,
  // 0 when there is none); no bar when empty.
  std::function<std::unique_ptr<progress::Bar>(int64_t total)> make_bar;
  Verify verify = Verify::kNone;
  // Set: every archive is decrypted with it before extraction.
  const encryption::Key* key = nullptr;
  // Where the temporary archives go; the system's temporary directory when empty.
  std::string temp_dir;
  // The extracted archives go under it.
  std::string dest_dir = ".";
};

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
  // receives its multipart answer: every form-data part named "file" goes to ReceiveArchive,
  // every other part is skipped. The status is checked as Call does with want 200. Returns
  // the top-level names written, in order, one list per archive joined (a name two archives
  // hold comes twice). Errors: Call's; "<type>: <cause>" for a Content-Type that does not
  // parse ("Failure: invalid Content-Type header" or "invalid response"); "Failure: missing
  // multipart boundary in response" or "the multipart boundary is empty" without a boundary;
  // the multipart reader's own; ReceiveArchive's.
  Result<std::vector<std::string>> Receive(http::Request req, const ReceiveOptions& options) const;

  // Streams one archive from part into a temporary "vesko-download-*.zip" (bar if any, hash,
  // then file, in one pass), checks it when asked against expected_checksum (when not
  // empty), decrypts it when a key is given and extracts it into options.dest_dir. The
  // temporary files are gone when it returns. Errors, worded by the voice: "Failure: Cannot
  // create temp archive: <cause>" / "cannot create temp archive: <cause>"; "Failure: Cannot
  // download the archive: <cause>" / "cannot download the archive: <cause>" (a read, a
  // write or the bar's count refused); "Failure: checksum mismatch, the downloaded file is
  // corrupted (expected X, got Y)"; DecryptToTemp's and archive::Extract's unchanged.
  // Returns Extract's names: the top-level names actually written.
  Result<std::vector<std::string>> ReceiveArchive(Reader& part, progress::Bar* bar,
                                                  std::string_view expected_checksum,
                                                  const ReceiveOptions& options) const;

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

// A folder a download writes to, and the room there (nullopt: unknown, nothing is refused).
struct Folder {
  std::string path;
  std::optional<archive::Room> room;
};

// Whether a download whose lookup lists listed bytes in all fits, told before anything is
// fetched: temp must hold the archive, twice when it is decrypted (the download and its
// plain copy stand there at once), and dest the extracted files; when both lie on one file
// system, all of it at once. The archive is taken to be as large as what it holds. The
// sizes are told as the listing tells them (archive::SizeText). Errors:
//   "Failure: Not enough free space in TEMP for the download: it needs N, M are free."
//   "Failure: Not enough free space in DEST for the files: they need N, M are free."
//   "Failure: Not enough free space in DEST for the download and the files (TEMP is on the
//    same file system): they need N, M are free."
Status CheckRoom(uint64_t listed, bool decrypted, const Folder& temp, const Folder& dest);

// CheckRoom for the folders of options (temp_dir empty: the system's temporary directory),
// their room asked now (archive::RoomOf); decrypted when options has a key.
Status CheckRoomFor(uint64_t listed, const ReceiveOptions& options);

// Decrypts the file at path into a new "vesko-decrypt-*.zip" in temp_dir, returned closed
// and still owned (removed when the owner goes). Errors: "Failure: Cannot open the
// download: <cause>", "Failure: Cannot create temp archive: <cause>", "Failure: Cannot
// decrypt the archive: <cause>", "Failure: Cannot finalize the decrypted archive: <cause>";
// the new file is gone after any.
Result<TempFile> DecryptToTemp(const std::string& path, const encryption::Key& key,
                               const std::string& temp_dir);

// The X-Total-Size value as a progress total: base-10 with an optional sign, clamped to the
// 64-bit range; absent or malformed reads as 0. 0 or less means no total.
int64_t ParseTotalSize(std::string_view text);

}  // namespace vesko::service
