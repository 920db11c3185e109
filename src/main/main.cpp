// vesko: share files and folders through the Vesko service from the command line.
#include <sys/prctl.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "app/run.h"
#include "base/file.h"
#include "env/env.h"

namespace {

// The process holds encryption keys, download passwords and login tokens: no core file
// may keep them on disk, and no other process of the user may read its memory.
void disableCoreDumps() {
  const rlimit none{0, 0};
  (void)::setrlimit(RLIMIT_CORE, &none);
  (void)::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

#if defined(VESKO_RELEASE_SETTINGS_FROM_ENVIRONMENT) || \
    defined(VESKO_DEFAULT_SERVER_FROM_ENVIRONMENT)
std::string fromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}
#endif

// The settings of this build, from the definitions CMake gives this file alone.
vesko::env::BuildSettings buildSettings() {
  vesko::env::BuildSettings build;
  build.version = VESKO_VERSION;
#ifndef VESKO_DEFAULT_SERVER_FROM_ENVIRONMENT
  build.default_server_url = VESKO_DEFAULT_SERVER_URL;
#else
  // The end-to-end build for the first run only: each test starts the test service on a
  // free port and names it here. Unset, there is no default server at all.
  build.default_server_url = fromEnvironment("VESKO_E2E_DEFAULT_SERVER_URL");
#endif
#ifndef VESKO_RELEASE_SETTINGS_FROM_ENVIRONMENT
  build.release_manifest_url = VESKO_RELEASE_MANIFEST_URL;
  build.release_public_key = VESKO_RELEASE_PUBLIC_KEY;
#else
  // End-to-end test builds only. Their release server is the test service on a port chosen
  // when the test runs, and each test run makes its own signing key, so neither can be
  // stamped in. Unset, they leave these builds without a release check, so no test reaches
  // a real release server.
  build.release_manifest_url = fromEnvironment("VESKO_E2E_RELEASE_MANIFEST_URL");
  build.release_public_key = fromEnvironment("VESKO_E2E_RELEASE_PUBLIC_KEY");
#endif
  return build;
}

}  // namespace

int main(int argc, char** argv) {
  disableCoreDumps();
  vesko::InstallInterruptCleanup();
  try {
    // Errors have been shown by Run; the exit status is 0 whatever happened.
    (void)vesko::app::Run(buildSettings(), std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::bad_alloc&) {
    // The unwinding has removed the temporary files; end with a message, not an abort.
    std::fflush(stdout);
    std::fputs("Error: out of memory\n", stderr);
  }
  return 0;
}
