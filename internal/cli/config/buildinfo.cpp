#include "internal/cli/config/buildinfo.h"

namespace vesko::config::buildinfo {

const char kDefaultServerURL[] = VESKO_DEFAULT_SERVER_URL;
const char kReleaseManifestURL[] = VESKO_RELEASE_MANIFEST_URL;

}  // namespace vesko::config::buildinfo
