// The release check at start-up and the replacement of the running executable by a newer,
// signed release.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/io.h"
#include "env/env.h"
#include "http/http.h"
#include "term/linereader.h"

namespace vesko::update {

// The release manifest. Every field is a text; unknown keys are ignored, absent ones empty.
struct ReleaseResponse {
  std::string version;            // "version"
  std::string commit;             // "commit" (not used)
  std::string build_date;         // "build_date" (not used)
  std::string url_linux_amd64;    // "url_linux_amd64"
  std::string url_linux_arm64;    // "url_linux_arm64"
  std::string url_darwin_amd64;   // "url_darwin_amd64"
  std::string url_darwin_arm64;   // "url_darwin_arm64"
  std::string url_windows_amd64;  // "url_windows_amd64"
};

// Decodes the first JSON value of src into a manifest: an object (or null, which leaves
// every field empty). Errors: the JSON reader's, or a key holding something other than a
// text (`"version": a string was expected, not 3`).
Result<ReleaseResponse> DecodeRelease(Reader& src);

// The download address for the platform this program was built for (url_linux_amd64 on
// Linux x86-64, url_linux_arm64 on Linux ARM64); empty when the manifest names none.
// Error: "no release for this platform" on a platform the manifest has no field for.
Result<std::string> ReleaseURL(const ReleaseResponse& release);
// The same for a build for `platform`, a word ReleasePlatform() gives ("linux_arm64" takes
// url_linux_arm64); the empty or an unknown word has no field.
Result<std::string> ReleaseURL(const ReleaseResponse& release, std::string_view platform);

using PublicKey = std::array<unsigned char, 32>;
// The release key from its text form, 64 hexadecimal digits. Errors: "no release key is
// built in" for an empty text, "malformed release key" otherwise.
Result<PublicKey> ParsePublicKey(std::string_view hex);

// The longest version text a manifest may carry.
inline constexpr size_t kMaxVersionLength = 64;
// Whether a manifest's version can be shown and compared at all: at most 64 characters,
// each printable ASCII other than the space. The empty text passes (an error body has no
// version, and that is still offered).
bool PlausibleVersion(std::string_view version);

// The numeric fields of "vMAJOR.MINOR.PATCH" (decimal digits only, nothing before or after);
// none for any other text.
using VersionNumbers = std::array<uint64_t, 3>;
std::optional<VersionNumbers> ParseVersion(std::string_view version);

// The platform word this program's releases are published under, the suffix of the
// manifest field it reads ("linux_amd64" for url_linux_amd64), from the build's target
// ("linux_arm64" on ARM64); empty on a platform the manifest has no field for.
std::string_view ReleasePlatform();

// What the ".sig" file beside a release says about it, once its signature checks out:
//   vesko-release 1
//   version v0.3.0
//   platform linux_amd64
//   size 5123456
//   blake3 <64 lower-case hexadecimal digits>
//   signature <128 lower-case hexadecimal digits>
// each line ended by a line feed, nothing else; the signature is ed25519 over every byte
// before the "signature" line.
struct ReleaseStatement {
  std::string version;
  std::string platform;
  uint64_t size = 0;
  std::string blake3;
};
// The most a statement may take; it is a few short lines.
inline constexpr size_t kMaxStatementSize = 1024;
// Reads a statement and checks its signature under key. Errors, sentences for the user:
// "The release statement is malformed (...)." and "The release statement's signature does
// not verify with the built-in key."
Result<ReleaseStatement> ParseReleaseStatement(std::string_view text, const PublicKey& key);

// Where releases come from and what an update replaces.
struct ReleaseSettings {
  std::string manifest_url;  // empty: no release check at all
  std::string public_key;    // 64 hexadecimal digits; empty or malformed: no check at all
  std::string executable;    // the file an update replaces; empty: the running executable
  // How long the manifest may take, from the request to its decoded body; past that the
  // check ends as if the release server were unreachable. The connection time-out's length,
  // so a server that accepts and then says nothing costs no more than one that never
  // accepts.
  std::chrono::milliseconds manifest_limit = std::chrono::seconds(30);
  // The platform word whose download address and signed statement an update takes: the
  // build's own, so that tests can pick either platform on any CPU.
  std::string platform = std::string(ReleasePlatform());

  // The settings the program was built with, replacing the running executable.
  static ReleaseSettings BuiltIn(const env::BuildSettings& build);
};

// Why an update did not happen. refused: the release was examined and is not one this
// program installs (unsigned, another version or platform, not newer, not the signed
// bytes); the text then says why, as a sentence for the user. Otherwise it is the failure
// of a step (the network, the file system).
struct UpdateError {
  Error error;
  bool refused = false;
};
using UpdateStatus = std::expected<void, UpdateError>;

// Installs the release the manifest announces in place of the running version current,
// with client, when it is newer than current (vMAJOR.MINOR.PATCH order) and the statement
// at the download address followed by ".sig" is signed by settings.public_key and names
// that version, this platform, and the size and BLAKE3 checksum of the executable then
// downloaded. The download goes, behind an "Updating" bar drawn on bar_out, into a new
// file of its own (".NAME.tmp-DIGITS" beside the executable, owner-only), at most the
// signed size, and is checked through the descriptor that wrote it; then it is made 0755,
// synced and renamed over the executable in one step. On every error the executable is
// untouched and the temporary file is gone. Step failures: "cannot download the new
// version: server returned 404 Not Found", "cannot download the release statement: ...",
// the request's, the file's, "no download address for this platform", "no release key is
// built in".
UpdateStatus UpdateNewVersion(http::Client& client, const ReleaseResponse& release,
                              const ReleaseSettings& settings, std::string_view current,
                              Writer& bar_out);

enum class UpdateOutcome {
  kContinue,  // no update installed: run the command
  kUpdated,   // the executable was replaced: end the process without running the command
};

// The start-up release check for the running version current. Fetches the manifest with
// client; no answer within settings.manifest_limit, an undecodable body or a version that
// is not PlausibleVersion ends the check silently, whatever the status. When its version
// differs from current in any way, announces it on env.out and asks "Do you want to
// auto-update? [y/N]: " (one line of env.in). On yes runs UpdateNewVersion and prints
// "Upload done. Restart now!" or "Failure: Cannot update to the latest version.", followed
// by the reason on a line of its own when the release was refused. An empty manifest URL
// or a missing or malformed key means no check at all, not even a request.
UpdateOutcome CheckUpdate(env::Env& env, http::Client& client, const ReleaseSettings& settings,
                          std::string_view current);

// The same for the version env.build names, with its built-in settings and a fresh client
// of its own: TCP only (never the shared HTTP/3 client), proxies from the environment; only
// the manifest has a time limit.
UpdateOutcome CheckUpdate(env::Env& env);

}  // namespace vesko::update
