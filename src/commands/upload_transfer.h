// Handing a finished archive to the server and turning the result into a share code.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"
#include "base/file.h"
#include "base/io.h"
#include "env/env.h"
#include "progress/progress.h"
#include "service/client.h"

namespace vesko::commands {

// What travels with an upload besides its bytes.
struct TransferOptions {
  std::string checksum;        // checksum text of the file sent
  bool encrypted = false;      // the file is the encrypted archive
  std::string password;        // sent only when not empty
  std::string message;         // sent only when not empty
  std::string expiration;      // sent unchanged
  std::string download_count;  // sent unchanged
};

// Sends file (size bytes, read by position) with service.Upload (service's caller, the
// user id, on every request; metadata filename (a fresh random name), checksum, encrypted,
// expiration, maxDownloadCount, then password and message when not empty). bar, when
// given, is moved to each offset the server accepts; without one a bar "Uploading" is made
// on bar_out after the creation. Returns the share code (fetchUploadCode). Errors:
// service.Upload's and those of fetchUploadCode.
Result<std::string> uploadViaTus(const service::Client& service, const File& file, int64_t size,
                                 const TransferOptions& options, progress::Bar* bar,
                                 Writer& bar_out);

// The id the result lookup takes: the last element of the upload URL's path (trailing "/"
// dropped; "." for an empty path, "/" for a path of only "/"), query and fragment ignored.
// Error: the URL parser's, when upload_url is not a URL.
Result<std::string> uploadID(const std::string& upload_url);

// GET /upload-result?id=<id> through service (its caller's header, the user id, included);
// returns the trimmed body of a 2xx answer. Errors:
//   "Failure: Invalid upload URL from the server: <cause>"
//   "Failure: Cannot create the request for the server."
//   "Failure: Cannot access the server: <cause>"
//   "Failure: Invalid response from the server"        (the body could not be read)
//   "Failure: Invalid response from the server: body longer than 65536 bytes"  (a 2xx body
//                                                      longer than kMaxTextBody)
//   "Failure: STATUS: body longer than 65536 bytes"    (the same for any other status)
//   "Failure: The server sent an empty share code."    (a 2xx answer with a blank body)
//   "Failure: <ServerErrorMessage>"                    (any other status)
Result<std::string> fetchUploadCode(const service::Client& service, const std::string& upload_url);

// The lines printShareCode writes: "\nCode: CODE \033[33m[REMAINING left]\n\033[0m", CODE
// being code#key when a key text is given (through style::SafeText with line feeds
// escaped: the code is the server's; REMAINING the same way), then with a key the dim notice
// "\033[2mEncrypted: share the whole code, the part after # is the decryption key.\033[0m\n".
std::string shareCodeText(const std::string& code, const std::string& remaining,
                          const std::string& key_text);

// Writes shareCodeText to env.out, then copies the full code, in the form printed
// (style::SafeText, line feeds escaped too), to the primary selection and returns that
// copy's error unchanged ("no clipboard utilities available").
Status printShareCode(env::Env& env, const std::string& code, const std::string& remaining,
                      const std::string& key_text);

}  // namespace vesko::commands
