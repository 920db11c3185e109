// Stands in until the logout and whoami commands land; that change deletes this file.
#include "internal/cli/commands/account.h"

namespace vesko::commands {

Status RunLogout(const Command&, const std::vector<std::string>&) {
  return Fail("logout is not available yet");
}

Status RunWhoami(const Command&, const std::vector<std::string>&) {
  return Fail("whoami is not available yet");
}

}  // namespace vesko::commands
