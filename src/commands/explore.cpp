#include "commands/explore.h"

#include "config/configuration.h"
#include "config/credentials.h"
#include "explorer/explorer.h"

namespace vesko::commands {

Status RunExplore(env::Env& env) {
  const service::Client anonymous(env.client, env.config.APIBaseURL(), service::Caller::Anonymous(),
                                  service::Voice::kPlain);
  auto creds = config::EnsureCredentials(anonymous, env.paths);
  if (!creds) return WrapFail("failed to load credentials", creds.error());
  if (creds->token.empty()) return Fail("you are not logged in");
  return explorer::Run(env, creds->token);
}

}  // namespace vesko::commands
