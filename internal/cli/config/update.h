// The release check at start-up and the replacement of the running executable by a newer
// (or just different) release.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/base/io.h"
#include "internal/cli/env/env.h"
#include "internal/platform/http/http.h"
#include "internal/platform/term/linereader.h"

namespace vesko::config {

// The release manifest. Every field is a text; unknown keys are ignored, absent ones empty.
struct ReleaseResponse {
  std::string Version;          // "version"
  std::string Commit;           // "commit" (not used)
  std::string BuildDate;        // "build_date" (not used)
  std::string URLLinuxAMD64;    // "url_linux_amd64"
  std::string URLLinuxARM64;    // "url_linux_arm64"
  std::string URLDarwinAMD64;   // "url_darwin_amd64"
  std::string URLDarwinARM64;   // "url_darwin_arm64"
  std::string URLWindowsAMD64;  // "url_windows_amd64"
};

// Decodes the first JSON value of src into a manifest: an object (or null, which leaves
// every field empty). Errors: the JSON reader's, or a key holding something other than a
// text ("cannot decode number 3 into field version of type string").
Result<ReleaseResponse> decodeRelease(Reader& src);

// The download address for the platform this program was built for (url_linux_amd64 on
// Linux x86-64); empty when the manifest names none. Error: "no release for this
// platform" on a platform the manifest has no field for.
Result<std::string> releaseURL(const ReleaseResponse& release);

using PublicKey = std::array<unsigned char, 32>;
// The release key from its text form, 64 hexadecimal digits. Errors: "no release key is
// built in" for an empty text, "malformed release key" otherwise.
Result<PublicKey> parsePublicKey(std::string_view hex);

// Whether signature is the ed25519 signature of the whole file at path under key. Errors:
// "malformed release signature" when it is not 64 bytes, "release signature does not
// match" when it does not verify, or the file's open or read error.
Status verifyRelease(const std::string& path, std::span<const std::byte> signature,
                     const PublicKey& key);

// Where releases come from and what an update replaces.
struct ReleaseSettings {
  std::string manifest_url;  // empty: no release check at all
  std::string public_key;    // 64 hexadecimal digits; empty: no update is installed
  std::string executable;    // the file an update replaces; empty: the running executable

  // The settings built into this program, replacing the running executable.
  static ReleaseSettings BuiltIn();
};

// The next line of in with surrounding white space removed; the empty text at the end of
// input or on a read error.
std::string getAnswer(term::LineReader& in);
// getAnswer(in), lower-cased, is "y" or "yes"; everything else, the empty answer included,
// is no.
bool needUpdates(term::LineReader& in);

// Downloads the executable the manifest names for this platform with client, next to the
// executable as its path followed by ".tmp", behind an "Updating" bar drawn on bar_out;
// checks its ed25519 signature (the file's URL followed by ".sig", 64 raw bytes) against
// settings.public_key; then makes it 0755 and renames it over the executable in one step.
// On every error the executable is untouched and the ".tmp" file this call made is gone.
// Errors: "cannot download the new version: server returned 404 Not Found", the request's,
// the file's, the signature's (see verifyRelease; "cannot download the release signature:
// ..." when it cannot be fetched), "no download address for this platform".
Status UpdateNewVersion(http::Client& client, const ReleaseResponse& release,
                        const ReleaseSettings& settings, Writer& bar_out);

enum class UpdateOutcome {
  kContinue,  // no update installed: run the command
  kUpdated,   // the executable was replaced: end the process without running the command
};

// The start-up release check for the running version current. Fetches the manifest with
// client (whatever the status, an undecodable body or no answer ends the check silently);
// when its version differs from current in any way, announces it on env.out and asks
// "Do you want to auto-update? [y/N]: " (one line of env.in). On yes runs
// UpdateNewVersion and prints "Upload done. Restart now!" or, without the cause, "Failure:
// Cannot update to the latest version.". An empty manifest URL means no check at all.
UpdateOutcome CheckUpdate(Env& env, http::Client& client, const ReleaseSettings& settings,
                          std::string_view current);

// The same with the built-in settings and a fresh client of its own: TCP only (never the
// shared HTTP/3 client), proxies from the environment, no overall time limit.
UpdateOutcome CheckUpdate(Env& env, std::string_view current);

}  // namespace vesko::config
