// Stands in until the explorer lands; that change deletes this file.
#include "internal/cli/commands/explore.h"

namespace vesko::commands {

Status RunExplore(const Command&, const std::vector<std::string>&) {
  return Fail("explore is not available yet");
}

}  // namespace vesko::commands
