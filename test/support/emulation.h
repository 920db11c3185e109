// Whether the tests run under an emulator: a cross build's tests run under qemu-user, which
// CTest names in VESKO_TEST_EMULATOR. Tests of what the emulator cannot do skip there.
#pragma once

#include <cstdlib>
#include <string>

namespace vesko::testkit {

// The emulator's command, or "" when the tests run on the machine they were built for.
inline std::string TestEmulator() {
  const char* emulator = std::getenv("VESKO_TEST_EMULATOR");
  return emulator ? emulator : "";
}

}  // namespace vesko::testkit
