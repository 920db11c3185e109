// Settings stamped in at build time (CMake cache variables). A test build of the program
// links its own definitions of these ahead of the library's.
#pragma once

namespace vesko::config::buildinfo {

extern const char* const kDefaultServerURL;
// The release manifest's URL; empty: no release check at all (packaged builds, whose
// executable a package manager owns).
extern const char* const kReleaseManifestURL;
// The ed25519 public key that verifies downloaded releases, as 64 hexadecimal digits;
// empty: no update can be verified, so none is installed.
extern const char* const kReleasePublicKey;

}  // namespace vesko::config::buildinfo
