// Stands in until the explorer lands; that change deletes this file.
#include "internal/cli/commands/explore.h"

namespace vesko::commands {

Status RunExplore(Env&) {
  return Fail("explore is not available yet");
}

}  // namespace vesko::commands
