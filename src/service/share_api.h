// The share endpoints of the service, each written once with its request and answer
// records: the settings and limits of GET /user-configure, POST /identify, GET /quota, the
// tus upload of a share and GET /upload-result, GET /download/info and GET /download.
// Callers bring the client (its caller and voice) and do their own flows and texts.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/file.h"
#include "base/io.h"
#include "service/client.h"
#include "tus/tus.h"

namespace vesko::service {

// ---- GET /user-configure ----

// The user's settings the server suggests; a key the answer leaves out (or sends as null)
// stays unset.
struct UserSettings {
  std::optional<std::string> server_url;          // "server_url"
  std::optional<std::string> default_expiration;  // "default_expiration"
  std::optional<int32_t> default_download_count;  // "default_download_count"
};

// The server's upload limits.
struct ServerLimits {
  int32_t max_file_size_mb = 0;           // "max_file_size_mb"; 0 or less: no limit
  std::string max_expiration;             // "max_expiration"; empty: no limit
  int32_t max_download_count = 0;         // "max_download_count"; 0 or less: no limit
  bool allow_multiple_downloads = false;  // "allow_multiple_downloads"
};

// GET /user-configure, no caller's header, answered with 200; each reads only its own keys.
// Errors: "Failed to fetch server configuration: <cause>", "Failed to decode server
// configuration: <cause>", "Server returned STATUS" with the status line.
Result<UserSettings> GetUserSettings(const Client& service);
Result<ServerLimits> GetServerLimits(const Client& service);

// ---- POST /identify ----

struct IdentifyResponse {
  std::string user_id;  // "user_id"
  std::string token;    // "token"
};

// POST /identify without the caller's header (Content-Type application/json, no body),
// answered with 201. The values are not checked. Errors: "failed to identify on the
// server: <cause>", "server returned STATUS", "failed to decode identify response: <cause>".
Result<IdentifyResponse> Identify(const Client& service);

// ---- GET /quota ----

// The JSON answer of GET /quota.
struct QuotaResponse {
  int64_t used_bytes = 0;  // "usedBytes"
  int64_t limit_mb = 0;    // "limitMb"; 0 or less: unlimited
};

// GET /quota through service, whose caller is the user. Errors: service.Send's, "quota
// request failed" for a status outside 200-299, or the decoder's.
Result<QuotaResponse> GetQuota(const Client& service);

// ---- the share upload (tus) and GET /upload-result ----

// What travels with an upload besides its bytes.
struct ShareUpload {
  std::string filename;            // a fresh random name
  std::string checksum;            // checksum text of the file sent
  bool encrypted = false;          // the file is the encrypted archive
  std::string expiration;          // sent unchanged
  std::string max_download_count;  // sent unchanged; not sent into a group
  std::string password;            // sent only when not empty
  std::string message;             // sent only when not empty
  std::string group_id;            // set: the share goes into this group
  std::string folder_id;           // with a group: its folder, "" for the group's root
};

// The tus metadata of upload, in the order each front end has always sent it. A personal
// share: filename, checksum, encrypted, expiration, maxDownloadCount, then password and
// message when not empty. Into a group: encrypted, filename, checksum, expiration,
// groupId, then folderId when not empty.
tus::Metadata ShareMetadata(const ShareUpload& upload);

// Sends file (size bytes) with service.Upload and ShareMetadata(upload); on_created and
// on_offset as there. Returns the upload URL. Errors: service.Upload's.
Result<std::string> UploadShare(const Client& service, const File& file, int64_t size,
                                const ShareUpload& upload, const std::function<void()>& on_created,
                                const tus::OffsetFunc& on_offset);

// GET /upload-result?id=<id> through service (its caller's header, the user id, included);
// returns the trimmed body of a 2xx answer. Errors:
//   "Failure: Cannot create the request for the server."
//   "Failure: Cannot access the server: <cause>"
//   "Failure: Invalid response from the server"        (the body could not be read)
//   "Failure: Invalid response from the server: body longer than 65536 bytes"  (a 2xx body
//                                                      longer than kMaxTextBody)
//   "Failure: STATUS: body longer than 65536 bytes"    (the same for any other status)
//   "Failure: The server sent an empty share code."    (a 2xx answer with a blank body)
//   "Failure: <ServerErrorMessage>"                    (any other status)
Result<std::string> GetUploadResult(const Client& service, const std::string& upload_id);

// ---- GET /download/info and GET /download ----

struct DownloadInfoItem {
  std::string name;
  bool is_folder = false;
  int64_t file_count = 0;
  int64_t size = 0;
};

// The answer of GET /download/info.
struct DownloadInfoResponse {
  std::vector<DownloadInfoItem> items;
  bool encrypted = false;
  bool password_protected = false;  // a password is needed that this lookup did not supply
  std::string message;
};

// Decodes the first JSON value of body into a fresh record: absent or null keys stay zero,
// unknown keys are ignored, a value of the wrong type fails (with the decoder's text).
Result<DownloadInfoResponse> DecodeDownloadInfo(Reader& body);

// What of the lookup's answer is read: the whole record (the download command), or only
// the items' names (the explorer, which shows nothing else; its answer may hold less).
enum class InfoFields { kAll, kItemNames };

// GET /download/info?code=CODE (the code as a query value) through service, with
// X-Vesko-Password only when password is not empty; check, when set, runs on the URL
// first and its error is returned. Errors: check's; service.Call's (in its voice);
// "Failure: Invalid response from the server" for a 2xx body that does not decode
// (": JSON value longer than 1048576 bytes" added when it is too long).
Result<DownloadInfoResponse> GetDownloadInfo(const Client& service, std::string_view code,
                                             const std::string& password, const URLCheck& check,
                                             InfoFields fields = InfoFields::kAll);

// GET /download?code=CODE (the code as a query value) through service.Receive, with
// X-Vesko-Password only when password is not empty; check as for GetDownloadInfo. Errors:
// check's and service.Receive's.
Status Download(const Client& service, std::string_view code, const std::string& password,
                const URLCheck& check, Verify verify, const TotalFunc& on_total,
                const PartFunc& on_part);

}  // namespace vesko::service
