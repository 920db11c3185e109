// Stands in until the upload flow lands; that change deletes this file.
#include "internal/cli/commands/upload.h"

namespace vesko::commands {

Status RunUpload(const Command&, const std::vector<std::string>&, const std::string&,
                 const std::string&, Encryption, const std::string&, const std::string&) {
  return Fail("upload is not available yet");
}

}  // namespace vesko::commands
