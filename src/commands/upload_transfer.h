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
#include "service/share_api.h"

namespace vesko::commands {

// Sends file (size bytes, read by position) with service::UploadShare (service's caller,
// the user id, on every request; upload's metadata under a fresh random filename). bar, when
// given, is moved to each offset the server accepts; without one a bar "Uploading" is made
// on bar_out after the creation. Returns the share code (FetchUploadCode). Errors:
// service.Upload's and those of FetchUploadCode.
Result<std::string> UploadViaTus(const service::Client& service, const File& file, int64_t size,
                                 const service::ShareUpload& upload, progress::Bar* bar,
                                 Writer& bar_out);

// The id the result lookup takes: the last element of the upload URL's path (trailing "/"
// dropped; "." for an empty path, "/" for a path of only "/"), query and fragment ignored.
// Error: the URL parser's, when upload_url is not a URL.
Result<std::string> UploadID(const std::string& upload_url);

// service::GetUploadResult for the upload's id (UploadID) through service (its caller's
// header, the user id, included). Errors: "Failure: Invalid upload URL from the server:
// <cause>", then service::GetUploadResult's.
Result<std::string> FetchUploadCode(const service::Client& service, const std::string& upload_url);

// The lines PrintShareCode writes: "\nCode: CODE \033[33m[REMAINING left]\n\033[0m", CODE
// being code#key when a key text is given (through style::SafeText with line feeds
// escaped: the code is the server's; REMAINING the same way), then with a key the dim notice
// "\033[2mEncrypted: share the whole code, the part after # is the decryption key.\033[0m\n".
std::string ShareCodeText(const std::string& code, const std::string& remaining,
                          const std::string& key_text);

// Writes ShareCodeText to env.out, then copies the full code, in the form printed
// (style::SafeText, line feeds escaped too), to the primary selection and returns that
// copy's error unchanged ("no clipboard utilities available").
Status PrintShareCode(env::Env& env, const std::string& code, const std::string& remaining,
                      const std::string& key_text);

}  // namespace vesko::commands
