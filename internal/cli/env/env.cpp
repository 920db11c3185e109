/*
 * Collects HOME and TempDir() into Paths; the null check matters because a std::string cannot be
 * built from a null pointer.
 */
#include "internal/cli/env/env.h"

#include <cstdlib>

#include "internal/base/file.h"

namespace vesko {

Paths Paths::FromEnvironment() {
  const char* home = std::getenv("HOME");
  return Paths{home != nullptr ? home : "", TempDir()};
}

}  // namespace vesko
