// The upload flow: what `vesko PATHS...` runs.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/file.h"
#include "commands/command.h"
#include "config/configuration.h"
#include "env/env.h"
#include "service/share_api.h"

namespace vesko::commands {

enum class Encryption { kOff, kOn };

// What the user asked to upload: the paths and the flag values.
struct UploadOptions {
  std::vector<std::string> paths;
  std::string expiration;      // the flag text when given, else empty: the configuration's
  std::string download_count;  // the flag text when given, else empty: the configuration's
  Encryption encrypt = Encryption::kOff;
  std::string password;  // empty: none
  std::string message;   // empty: none
};

// Uploads options.paths as one archive and prints the share code on env.out. No error on
// success or when the user declines; otherwise an error whose text is shown after
// "Error: ". Order: path checks, server limits, local limit checks, identity, summary and
// quota, confirmation on env.in, packing, encryption, checksum, size check, transfer,
// code. The temporary archive ("vesko-upload-*.zip") and encrypted archive
// ("vesko-upload-*.enc") exist only after the confirmation and are removed on every way
// out, by the interrupt cleanup too.
Status RunUpload(env::Env& env, const UploadOptions& options);

// ---- Steps of the flow, declared for tests. ----

// The checks made before anything is sent: the effective expiration and download count
// against the server's limits. Returns the failure text, or nothing when they pass.
//   "Failure: The max download count is limited to 1 because multiple downloads are
//    disabled on the server."
//   "Failure: The max download count is too large. The server only allows up to N downloads."
//   "Failure: The expiration is too large. The server only allows up to X."
std::optional<std::string> CheckLimits(const service::ServerLimits& limits,
                                       const std::string& expiration,
                                       const std::string& download_count);

// A download-count text as the local checks read it: a decimal integer with an optional
// sign in the signed 32-bit range; nothing for anything else.
std::optional<int32_t> ParseDownloadCount(std::string_view text);

}  // namespace vesko::commands
