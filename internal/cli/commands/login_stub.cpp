// Stands in until the login command lands; that change deletes this file.
#include "internal/cli/commands/login.h"

namespace vesko::commands {

Status RunLogin(const Command&, const std::vector<std::string>&) {
  return Fail("login is not available yet");
}

}  // namespace vesko::commands
