#include "internal/cli/run.h"

#include <cstdio>

#include "internal/cli/commands/root.h"
#include "internal/cli/config/configuration.h"

namespace vesko::cli {

std::string_view CLIVersion() { return VESKO_VERSION; }

Status Run(const std::vector<std::string>& args) {
  if (auto loaded = config::Current().LoadWithFile(); !loaded) {
    std::fprintf(stderr, "Error: %s\n", loaded.error().text().c_str());
    std::fflush(stderr);
    return loaded;
  }
  // The release check comes here, between the configuration and the command tree.
  return commands::Execute(args);
}

}  // namespace vesko::cli
