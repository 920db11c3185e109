#include "internal/cli/commands/explore.h"

#include "internal/cli/config/configuration.h"
#include "internal/cli/config/credentials.h"
#include "internal/cli/explorer/explorer.h"

namespace vesko::commands {

Status RunExplore(Env& env) {
  const service::Client anonymous(env.client, env.config.APIBaseURL(), service::Caller::Anonymous(),
                                  service::Voice::kPlain);
  auto creds = config::EnsureCredentials(anonymous, env.paths);
  if (!creds) return WrapFail("failed to load credentials", creds.error());
  if (creds->Token.empty()) return Fail("you are not logged in");
  return explore::Run(env, creds->Token);
}

}  // namespace vesko::commands
