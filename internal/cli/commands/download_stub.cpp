// Stands in until the download flow lands; that change deletes this file.
#include "internal/cli/commands/download.h"

namespace vesko::commands {

Status RunDownload(const Command&, const std::vector<std::string>&) {
  return Fail("download is not available yet");
}

}  // namespace vesko::commands
