/*
 * Reads the process's directories without throwing: the error_code overload turns an unreadable
 * working directory into ".".
 */
#include "env/env.h"

#include <cstdlib>
#include <filesystem>

#include "base/file.h"

namespace vesko::env {

Paths Paths::FromEnvironment() {
  const char* home = std::getenv("HOME");
  std::error_code ec;
  std::filesystem::path work = std::filesystem::current_path(ec);
  return Paths{home != nullptr ? home : "", TempDir(), ec ? "." : work.string()};
}

}  // namespace vesko::env
