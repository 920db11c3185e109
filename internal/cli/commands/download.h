// The download flow: what `vesko` without paths runs. It asks for a share code, looks the
// share up, asks for its password when it has one, lists what it holds, and on
// confirmation downloads, verifies, decrypts and extracts it into the current directory.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/file.h"
#include "internal/base/io.h"
#include "internal/cli/commands/command.h"
#include "internal/cli/env/env.h"
#include "internal/platform/http/http.h"
#include "internal/platform/progress/progress.h"
#include "internal/platform/term/linereader.h"
#include "internal/share/encryption/encryption.h"

namespace vesko::commands {

// Asks for a share code on env.in, shows the share on env.out and downloads it into the
// current directory. Prompts and answers read successive lines of env.in (the password
// from the terminal instead when env.in reads one). No error on success or when the user
// declines; otherwise an error whose text is shown after "Error: ". Texts that came from
// the server reach the terminal only through style::SafeText. A code that carries a key is
// only ever extracted after decryption: when the lookup says the share is not encrypted,
// it fails before the confirmation with "Failure: This code carries a decryption key, but
// the server says the share is not encrypted; nothing was downloaded." A password with an
// ASCII control character is refused before it is sent: "Failure: The password cannot
// contain control characters."
Status RunDownload(Env& env);

// ---- Steps of the flow, declared for tests. ----

// A share code as typed: the code part before the first "#", and the key after it.
struct SplitCode {
  std::string code;
  bool has_key = false;
  encryption::Key key{};  // all zero without a key
};

// Splits at the first "#". No "#": the whole text, no key. Otherwise the key part must
// decode (encryption::DecodeKey), else "Failure: Invalid decryption key in the code: %w".
// Trims nothing.
Result<SplitCode> splitCode(std::string_view text);

struct downloadInfoItem {
  std::string Name;
  bool IsFolder = false;
  int64_t FileCount = 0;
  int64_t Size = 0;
};

// The answer of GET /download/info.
struct downloadInfoResponse {
  std::vector<downloadInfoItem> Items;
  bool Encrypted = false;
  bool PasswordProtected = false;  // a password is needed that this lookup did not supply
  std::string Message;
};

// Decodes the first JSON value of body into a fresh record: absent or null keys stay zero,
// unknown keys are ignored, a value of the wrong type fails (with the decoder's text).
Result<downloadInfoResponse> decodeDownloadInfo(Reader& body);

// GET /download/info?code=CODE (the code appended as it is) through client,
// with X-Vesko-Password only when password is not empty. Errors:
//   "Failure: Cannot create the request for the server."   the URL cannot be sent
//   "Failure: Cannot access the server: %w"                 no response
//   "Failure: Invalid response from the server"             a 2xx body that does not decode
//                                                           (": JSON value longer than 1048576
//                                                           bytes" added when it is too long)
//   "Failure: %s"                                           another status, serverErrorMessage
//                                                           of a body of at most kMaxTextBody
//                                                           bytes, else "Failure: STATUS: body
//                                                           longer than 65536 bytes"
Result<downloadInfoResponse> fetchDownloadInfo(http::Client& client, const std::string& api_base,
                                               const std::string& code, const std::string& password);

// Asks for the password on out. From the terminal without echo when in reads one (then
// writes the line feed; a failed read gives "Failure: Cannot read the password: %w"),
// else the next line of in, whose read error counts as an empty line. Returns it trimmed.
Result<std::string> promptPassword(term::LineReader& in, Writer& out);

// What printDownloadInfo shows: the sender's message, then the items or
// "This code holds no files.". Server texts pass through style::SafeText.
std::string downloadInfoText(const downloadInfoResponse& info);
void printDownloadInfo(Writer& out, const downloadInfoResponse& info);

// What the download says once the archive is extracted: nothing when every name written
// (the cleaned top-level names Extract reports) is one the listing showed; otherwise the
// line "Extracted (not as listed): " with every name written, joined by ", ", so an entry
// such as "holiday.jpg/../.bashrc" under a listing of holiday.jpg is seen as .bashrc.
std::string extractedText(const downloadInfoResponse& info, const std::vector<std::string>& written);

// Whether the archive must be decrypted before extraction.
enum class ShareEncryption { kPlain, kEncrypted };

// The X-Total-Size value as a progress total: base-10 with an optional sign, clamped to the
// 64-bit range; absent or malformed reads as 0. 0 or less means no total.
int64_t parseTotalSize(std::string_view text);

// Where a download's files and its bar go.
struct DownloadPlaces {
  std::string temp_dir;  // the temporary archives
  std::string work_dir;  // what is extracted
  Writer& bars;          // the "Downloading" bar
};

// Sends req through client and handles the multipart answer: every form-data
// part named "file" goes to downloadArchive, every other part is skipped, all behind one
// "Downloading" bar on places.bars. Errors: "Failure: Cannot access the server: %w",
// "Failure: %s" (status outside 2xx), "Failure: invalid Content-Type header: %w",
// "Failure: missing multipart boundary in response", the multipart reader's own error,
// or downloadArchive's. Returns the top-level names written, each once, in order.
// Temporary files go to places.temp_dir, the archives' contents to places.work_dir.
Result<std::vector<std::string>> doDownloadRequest(http::Client& client, http::Request req,
                                                   ShareEncryption encryption, const encryption::Key& key,
                                                   const DownloadPlaces& places);

// Streams part into a temporary "vesko-download-*.zip" in temp_dir in one pass (bar, then hash, then
// file), checks the checksum when expected is not empty, decrypts when asked, and extracts
// into work_dir. Both temporary files are gone when it returns. Errors:
//   "Failure: Cannot create temp archive: %w"
//   "Failure: Cannot download the archive: %w"   read, write, or the bar's count refused
//   "Failure: checksum mismatch, the downloaded file is corrupted (expected %s, got %s)"
//   decryptToTemp's and archive::Extract's errors unchanged. Returns Extract's names: the
// top-level names actually written.
Result<std::vector<std::string>> downloadArchive(Reader& part, progress::Bar& bar,
                                                 std::string_view expected_checksum, ShareEncryption encryption,
                                                 const encryption::Key& key, const std::string& temp_dir,
                                                 const std::string& work_dir);

// Decrypts the file at path into a new "vesko-decrypt-*.zip" in temp_dir, returned closed and
// still owned (removed when the owner goes). Errors: "Failure: Cannot open the download: %w",
// "Failure: Cannot create temp archive: %w", "Failure: Cannot decrypt the archive: %w",
// "Failure: Cannot finalize the decrypted archive: %w"; the new file is gone after any.
Result<TempFile> decryptToTemp(const std::string& path, const encryption::Key& key,
                               const std::string& temp_dir);

}  // namespace vesko::commands
