// The upload flow: what `vesko PATHS...` runs.
#pragma once

#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/cli/commands/command.h"

namespace vesko::commands {

enum class Encryption { kOff, kOn };

// Uploads paths as one archive and prints the share code. expiration and download_count
// are the flag texts when the user gave the flags and empty otherwise (then the loaded
// configuration's defaults apply). No error on success or when the user declines;
// otherwise an error whose text is shown after "Error: ".
Status RunUpload(const Command& cmd, const std::vector<std::string>& paths,
                 const std::string& expiration, const std::string& download_count,
                 Encryption encrypt, const std::string& password, const std::string& message);

}  // namespace vesko::commands
