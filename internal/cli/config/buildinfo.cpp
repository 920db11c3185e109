#include "internal/cli/config/buildinfo.h"

#if defined(VESKO_RELEASE_SETTINGS_FROM_ENVIRONMENT) || defined(VESKO_DEFAULT_SERVER_FROM_ENVIRONMENT)
#include <cstdlib>
#endif

namespace vesko::config::buildinfo {

#if defined(VESKO_RELEASE_SETTINGS_FROM_ENVIRONMENT) || defined(VESKO_DEFAULT_SERVER_FROM_ENVIRONMENT)
namespace {
const char* fromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}
}  // namespace
#endif

#ifndef VESKO_DEFAULT_SERVER_FROM_ENVIRONMENT
const char* const kDefaultServerURL = VESKO_DEFAULT_SERVER_URL;
#else
// The end-to-end build for the first run only: each test starts the test service on a free
// port and names it here. Unset, there is no default server at all.
const char* const kDefaultServerURL = fromEnvironment("VESKO_E2E_DEFAULT_SERVER_URL");
#endif

#ifndef VESKO_RELEASE_SETTINGS_FROM_ENVIRONMENT
const char* const kReleaseManifestURL = VESKO_RELEASE_MANIFEST_URL;
const char* const kReleasePublicKey = VESKO_RELEASE_PUBLIC_KEY;
#else
// End-to-end test builds only. Their release server is the test service on a port chosen
// when the test runs, and each test run makes its own signing key, so neither can be
// stamped in. Unset, they leave these builds without a release check, so no test reaches
// a real release server.
const char* const kReleaseManifestURL = fromEnvironment("VESKO_E2E_RELEASE_MANIFEST_URL");
const char* const kReleasePublicKey = fromEnvironment("VESKO_E2E_RELEASE_PUBLIC_KEY");
#endif

}  // namespace vesko::config::buildinfo
