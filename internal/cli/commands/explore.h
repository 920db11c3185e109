// `vesko explore`: the command's entry into the group explorer.
#pragma once

#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/cli/env/env.h"

namespace vesko::commands {

Status RunExplore(Env& env);

}  // namespace vesko::commands
