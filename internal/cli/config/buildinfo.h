// Settings stamped in at build time (CMake cache variables). A test build of the program
// links its own definitions of these ahead of the library's.
#pragma once

namespace vesko::config::buildinfo {

extern const char kDefaultServerURL[];
extern const char kReleaseManifestURL[];

}  // namespace vesko::config::buildinfo
