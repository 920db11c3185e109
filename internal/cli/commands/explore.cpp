/*
 * Gets the credentials through an anonymous client, then runs the explorer on a copy of that
 * client whose caller is the token's bearer.
 */
#include "internal/cli/commands/explore.h"

#include "internal/cli/commands/explore/explore.h"
#include "internal/cli/config/configuration.h"
#include "internal/cli/config/credentials.h"

namespace vesko::commands {

Status RunExplore(Env& env) {
  const service::Client anonymous(env.client, config::APIBaseURL(), service::Caller::Anonymous(),
                                  service::Voice::kPlain);
  auto creds = config::EnsureCredentials(anonymous, env.paths);
  if (!creds) return WrapFail("failed to load credentials", creds.error());
  // Credentials can load without error and still hold no token.
  if (creds->Token.empty()) return Fail("you are not logged in");
  return explore::Run(anonymous.As(service::Caller::Bearer(creds->Token)), env.paths.temp, creds->Token);
}

}  // namespace vesko::commands
