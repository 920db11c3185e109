#include "update/update.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/file.h"
#include "base/signals.h"
#include "base/stdio.h"
#include "checksum/checksum.h"
#include "http/curl_transport.h"
#include "json/codec.h"
#include "progress/progress.h"
#include "style/safe.h"

namespace vesko::update {
namespace {

Status sodiumReady() {
  static const bool kOk = sodium_init() >= 0;
  if (!kOk) return Fail("libsodium cannot start");
  return {};
}

Result<std::string> runningExecutable() {
  std::string path(PATH_MAX, '\0');
  ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  if (n < 0) return Fail(ErrnoError("readlink /proc/self/exe", errno));
  if (static_cast<size_t>(n) == path.size()) return Fail("readlink /proc/self/exe: path too long");
  path.resize(static_cast<size_t>(n));
  // The kernel's name for an executable whose file was removed or replaced meanwhile;
  // writing next to it would invent a new file rather than update the program.
  if (path.ends_with(" (deleted)")) return Fail("the running executable was removed");
  return path;
}

std::unexpected<UpdateError> refuse(std::string why) {
  return std::unexpected(UpdateError{Error(std::move(why)), true});
}
std::unexpected<UpdateError> failStep(Error error) {
  return std::unexpected(UpdateError{std::move(error), false});
}

// A text the program shows on one line; everything that reaches here was checked already,
// this only keeps it so if a check is ever loosened.
std::string shown(std::string_view text) {
  return style::SafeText(text, style::LineFeeds::kEscape);
}

bool isLowerHex(std::string_view text, size_t digits) {
  if (text.size() != digits) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Decimal digits only, no sign, no leading zero, within 64 bits.
std::optional<uint64_t> parseCount(std::string_view text) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

Error malformed(std::string_view what) {
  return Error(fmt::format("The release statement is malformed ({}).", what));
}

// The statement beside a release, read whole but never more than a statement can hold.
Result<std::string> fetchStatement(http::Client& client, const std::string& url) {
  http::Request req;
  req.method = "GET";
  req.url = url;
  auto sent = client.Do(std::move(req));
  if (!sent) return WrapFail("cannot download the release statement", sent.error());
  const http::Response& resp = **sent;
  if (resp.status_code != 200) {
    return Fail("cannot download the release statement: server returned " + resp.status);
  }
  auto text = ReadAll(*resp.body, kMaxStatementSize);
  if (!text) return WrapFail("cannot download the release statement", text.error());
  return std::move(*text);
}

// Steps from the open download on: into tmp (a new file in dir_fd), checked against the
// statement through its own descriptor, then renamed over name in dir_fd.
UpdateStatus installRelease(http::Response& resp, TempFile& tmp, int dir_fd,
                            const std::string& name, const ReleaseStatement& statement,
                            Writer& bar_out) {
  File& file = tmp.file();
  uint64_t written = 0;
  {
    progress::Bar bar(resp.content_length > 0 ? resp.content_length : 0, "Updating", bar_out);
    MultiWriter both({&file, &bar});
    // One byte past the signed size is enough to know the download is not the release.
    LimitReader bounded(*resp.body, statement.size + 1);
    auto copied = Copy(both, bounded);
    if (!copied) return failStep(copied.error());
    written = *copied;
    bar.Finish();
  }
  if (written > statement.size) {
    return refuse(
        fmt::format("The download is longer than its signed size of {} bytes.", statement.size));
  }
  // The descriptor that wrote the file is the one read back: a name can be made to point
  // elsewhere, a descriptor cannot.
  auto size = file.Size();
  if (!size) return failStep(size.error());
  if (*size != statement.size) {
    return refuse(fmt::format("The download is {} bytes, not its signed size of {} bytes.", *size,
                              statement.size));
  }
  SectionReader whole(file, 0, *size);
  auto sum = checksum::HashReader(whole);
  if (!sum) return failStep(sum.error());
  if (!checksum::Equal(*sum, statement.blake3)) {
    return refuse("The download's BLAKE3 checksum differs from the signed one.");
  }

  if (::fchmod(file.fd(), 0755) != 0) return failStep(ErrnoError("chmod " + tmp.path(), errno));
  // On disk before it replaces the program: a crash after the rename must not leave an
  // empty executable behind.
  if (auto synced = file.Sync(); !synced) return failStep(synced.error());
  if (auto closed = tmp.CloseFile(); !closed) return failStep(closed.error());
  const std::string tmp_name = tmp.path().substr(tmp.path().rfind('/') + 1);
  // The one step that touches the installed program, and it does so atomically.
  if (::renameat(dir_fd, tmp_name.c_str(), dir_fd, name.c_str()) != 0) {
    return failStep(ErrnoError("rename " + tmp.path() + " " + name, errno));
  }
  tmp.Release();
  // Makes the rename itself durable. The program is replaced already, so a failure here
  // changes nothing the user could act on.
  (void)::fsync(dir_fd);
  return {};
}

// What the worker that fetches the manifest hands back; shared, since a worker that
// outlives the time limit finishes on its own after the check has moved on.
struct ManifestFetch {
  std::mutex mu;
  std::condition_variable finished_cv;
  bool finished = false;
  std::optional<ReleaseResponse> release;
};

// The manifest, or none when no answer arrived within limit or its body does not decode.
std::optional<ReleaseResponse> fetchManifest(const http::Client& client, const std::string& url,
                                             std::chrono::milliseconds limit) {
  auto fetch = std::make_shared<ManifestFetch>();
  // The worker keeps its own client, so the transport stays alive as long as it runs.
  auto work = [fetch, client = http::Client(client), url]() mutable {
    http::Request req;
    req.method = "GET";
    req.url = url;
    std::optional<ReleaseResponse> release;
    if (auto sent = client.Do(std::move(req))) {
      // Whatever the status: an error answer with a JSON body is compared like any other.
      if (auto decoded = DecodeRelease(*(*sent)->body)) release = std::move(*decoded);
    }
    std::lock_guard lock(fetch->mu);
    fetch->release = std::move(release);
    fetch->finished = true;
    fetch->finished_cv.notify_all();
  };
  std::thread worker;
  try {
    // An interrupt must find the main thread, which removes temporary files.
    SignalsBlocked blocked;
    worker = std::thread(std::move(work));
  } catch (const std::system_error&) {
    return std::nullopt;  // no thread, no check: as for an unreachable server
  }
  std::unique_lock lock(fetch->mu);
  const bool in_time = fetch->finished_cv.wait_for(lock, limit, [&] { return fetch->finished; });
  std::optional<ReleaseResponse> release = in_time ? std::move(fetch->release) : std::nullopt;
  lock.unlock();
  // A server that accepted the connection and went silent holds the worker until the
  // transport gives up; the command does not wait for it.
  if (in_time) {
    worker.join();
  } else {
    worker.detach();
  }
  return release;
}

// The download addresses under their manifest keys, each "url_" and a platform word.
constexpr std::string_view kUrlKeyPrefix = "url_";
constexpr std::pair<std::string_view, std::string ReleaseResponse::*> kUrlFields[] = {
    {"url_linux_amd64", &ReleaseResponse::url_linux_amd64},
    {"url_linux_arm64", &ReleaseResponse::url_linux_arm64},
    {"url_darwin_amd64", &ReleaseResponse::url_darwin_amd64},
    {"url_darwin_arm64", &ReleaseResponse::url_darwin_arm64},
    {"url_windows_amd64", &ReleaseResponse::url_windows_amd64},
};

}  // namespace

Result<ReleaseResponse> DecodeRelease(Reader& src) {
  VESKO_ASSIGN_OR_RETURN(nlohmann::json value, json::DecodeFirstValue(src));
  VESKO_RETURN_IF_ERROR(json::RequireObject(value));
  ReleaseResponse r;
  const std::pair<std::string_view, std::string ReleaseResponse::*> fields[] = {
      {"version", &ReleaseResponse::version},
      {"commit", &ReleaseResponse::commit},
      {"build_date", &ReleaseResponse::build_date},
  };
  for (const auto& [key, field] : fields)
    VESKO_RETURN_IF_ERROR(json::DecodeField(value, key, r.*field));
  for (const auto& [key, field] : kUrlFields)
    VESKO_RETURN_IF_ERROR(json::DecodeField(value, key, r.*field));
  return r;
}

Result<std::string> ReleaseURL(const ReleaseResponse& release, std::string_view platform) {
  for (const auto& [key, field] : kUrlFields) {
    if (platform == key.substr(kUrlKeyPrefix.size())) return release.*field;
  }
  return Fail("no release for this platform");
}

Result<std::string> ReleaseURL(const ReleaseResponse& release) {
  return ReleaseURL(release, ReleasePlatform());
}

std::string_view ReleasePlatform() {
#if defined(__linux__) && defined(__x86_64__)
  return "linux_amd64";
#elif defined(__linux__) && defined(__aarch64__)
  return "linux_arm64";
#elif defined(__APPLE__) && defined(__x86_64__)
  return "darwin_amd64";
#elif defined(__APPLE__) && defined(__aarch64__)
  return "darwin_arm64";
#elif defined(_WIN32) && defined(__x86_64__)
  return "windows_amd64";
#else
  return "";
#endif
}

Result<PublicKey> ParsePublicKey(std::string_view hex) {
  if (hex.empty()) return Fail("no release key is built in");
  PublicKey key{};
  size_t len = 0;
  const char* end = nullptr;
  if (hex.size() != 2 * key.size() ||
      sodium_hex2bin(key.data(), key.size(), hex.data(), hex.size(), nullptr, &len, &end) != 0 ||
      len != key.size() || end != hex.data() + hex.size()) {
    return Fail("malformed release key");
  }
  return key;
}

bool PlausibleVersion(std::string_view version) {
  if (version.size() > kMaxVersionLength) return false;
  for (char c : version) {
    if (c <= ' ' || c > '~') return false;
  }
  return true;
}

std::optional<VersionNumbers> ParseVersion(std::string_view version) {
  if (!version.starts_with('v')) return std::nullopt;
  version.remove_prefix(1);
  VersionNumbers numbers{};
  for (size_t i = 0; i < numbers.size(); ++i) {
    const size_t dot = i + 1 < numbers.size() ? version.find('.') : version.size();
    if (dot == std::string_view::npos) return std::nullopt;
    std::string_view field = version.substr(0, dot);
    if (field.empty()) return std::nullopt;
    for (char c : field) {
      if (c < '0' || c > '9') return std::nullopt;
    }
    auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), numbers[i]);
    if (ec != std::errc() || end != field.data() + field.size()) return std::nullopt;
    version.remove_prefix(std::min(version.size(), dot + 1));
  }
  return numbers;
}

Result<ReleaseStatement> ParseReleaseStatement(std::string_view text, const PublicKey& key) {
  if (text.size() > kMaxStatementSize) return Fail(malformed("too long"));
  if (!text.ends_with('\n')) return Fail(malformed("no line feed at the end"));
  std::vector<std::string_view> lines;
  for (size_t at = 0; at < text.size();) {
    const size_t lf = text.find('\n', at);
    lines.push_back(text.substr(at, lf - at));
    at = lf + 1;
  }
  constexpr std::string_view kKeys[] = {"version ", "platform ", "size ", "blake3 ", "signature "};
  if (lines.size() != 1 + std::size(kKeys)) return Fail(malformed("not six lines"));
  if (lines[0] != "vesko-release 1") return Fail(malformed("not a vesko-release 1 statement"));
  std::string_view values[std::size(kKeys)];
  for (size_t i = 0; i < std::size(kKeys); ++i) {
    if (!lines[i + 1].starts_with(kKeys[i])) {
      return Fail(malformed(fmt::format("line {} is not the {}line", i + 2, kKeys[i])));
    }
    values[i] = lines[i + 1].substr(kKeys[i].size());
  }

  // Nothing in it counts before the signature does.
  const std::string_view signature_hex = values[4];
  if (!isLowerHex(signature_hex, 2 * crypto_sign_BYTES)) return Fail(malformed("signature"));
  unsigned char signature[crypto_sign_BYTES];
  if (sodium_hex2bin(signature, sizeof signature, signature_hex.data(), signature_hex.size(),
                     nullptr, nullptr, nullptr) != 0) {
    return Fail(malformed("signature"));
  }
  VESKO_RETURN_IF_ERROR(sodiumReady());
  const std::string_view signed_part = text.substr(0, text.size() - lines[5].size() - 1);
  if (crypto_sign_verify_detached(signature,
                                  reinterpret_cast<const unsigned char*>(signed_part.data()),
                                  signed_part.size(), key.data()) != 0) {
    return Fail("The release statement's signature does not verify with the built-in key.");
  }

  ReleaseStatement statement;
  statement.version = std::string(values[0]);
  if (statement.version.empty() || !PlausibleVersion(statement.version)) {
    return Fail(malformed("version"));
  }
  statement.platform = std::string(values[1]);
  if (statement.platform.empty() || statement.platform.size() > 32 ||
      statement.platform.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") !=
          std::string::npos) {
    return Fail(malformed("platform"));
  }
  auto size = parseCount(values[2]);
  if (!size) return Fail(malformed("size"));
  statement.size = *size;
  if (!isLowerHex(values[3], 64)) return Fail(malformed("blake3"));
  statement.blake3 = std::string(values[3]);
  return statement;
}

ReleaseSettings ReleaseSettings::BuiltIn(const env::BuildSettings& build) {
  return ReleaseSettings{build.release_manifest_url, build.release_public_key, ""};
}

UpdateStatus UpdateNewVersion(http::Client& client, const ReleaseResponse& release,
                              const ReleaseSettings& settings, std::string_view current,
                              Writer& bar_out) {
  std::string executable = settings.executable;
  if (executable.empty()) {
    auto running = runningExecutable();
    if (!running) return failStep(running.error());
    executable = std::move(*running);
  }
  auto url = ReleaseURL(release, settings.platform);
  if (!url) return failStep(url.error());
  if (url->empty()) return failStep(Error("no download address for this platform"));
  // Without a key nothing downloaded could be trusted, so nothing is downloaded.
  auto key = ParsePublicKey(settings.public_key);
  if (!key) return failStep(key.error());

  // Only forward: an older release, however well signed, may be the one with the hole.
  const auto wanted = ParseVersion(release.version);
  if (!wanted) {
    return refuse(fmt::format("The version \"{}\" is not of the form vMAJOR.MINOR.PATCH.",
                              shown(release.version)));
  }
  const auto running = ParseVersion(current);
  if (!running) {
    return refuse(fmt::format("The running version \"{}\" is not of the form vMAJOR.MINOR.PATCH.",
                              shown(current)));
  }
  if (*wanted <= *running) {
    return refuse(fmt::format("The release {} is not newer than the running {}.",
                              shown(release.version), shown(current)));
  }

  auto text = fetchStatement(client, *url + ".sig");
  if (!text) return failStep(text.error());
  auto statement = ParseReleaseStatement(*text, *key);
  if (!statement) return refuse(statement.error().text());
  if (statement->version != release.version) {
    return refuse(fmt::format("The signed release is {}, not {} as announced.",
                              shown(statement->version), shown(release.version)));
  }
  if (statement->platform != settings.platform) {
    return refuse(fmt::format("The signed release is for {}, not for {}.",
                              shown(statement->platform), settings.platform));
  }

  http::Request req;
  req.method = "GET";
  req.url = *url;
  auto sent = client.Do(std::move(req));
  if (!sent) return failStep(sent.error());
  http::Response& resp = **sent;
  if (resp.status_code != 200) {
    return failStep(Error("cannot download the new version: server returned " + resp.status));
  }

  // Next to the executable, so the rename stays within one file system; a fresh name of
  // our own, so nothing that was there before (a link, a file someone holds open) gets the
  // bytes.
  const size_t slash = executable.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : executable.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? executable : executable.substr(slash + 1);
  const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return failStep(ErrnoError("open " + dir, errno));
  auto tmp = TempFile::Create("." + name + ".tmp-*", dir);
  UpdateStatus installed = tmp ? installRelease(resp, *tmp, dir_fd, name, *statement, bar_out)
                               : failStep(tmp.error());
  ::close(dir_fd);
  return installed;
}

UpdateOutcome CheckUpdate(env::Env& env, http::Client& client, const ReleaseSettings& settings,
                          std::string_view current) {
  // Without a key no update could be installed, so the release server is not even asked.
  if (settings.manifest_url.empty() || !ParsePublicKey(settings.public_key)) {
    return UpdateOutcome::kContinue;
  }
  auto release = fetchManifest(client, settings.manifest_url, settings.manifest_limit);
  // A version that could drive the terminal, or a shell reading a completion script, is
  // no answer at all.
  if (!release || !PlausibleVersion(release->version) || release->version == current) {
    return UpdateOutcome::kContinue;
  }

  Say(env.out,
      fmt::format("🎉 New update available! ({} -> {})\n", shown(current), shown(release->version)));
  Say(env.out, "Do you want to auto-update? [y/N]: ");
  if (!term::ReadYes(env.in)) {
    Say(env.out, "Skipping update...\n");
    return UpdateOutcome::kContinue;
  }
  if (auto updated = UpdateNewVersion(client, *release, settings, current, env.bars); !updated) {
    Say(env.out, "Failure: Cannot update to the latest version.\n");
    if (updated.error().refused) Say(env.out, shown(updated.error().error.text()) + "\n");
    return UpdateOutcome::kContinue;
  }
  Say(env.out, "Upload done. Restart now!\n");
  return UpdateOutcome::kUpdated;
}

UpdateOutcome CheckUpdate(env::Env& env) {
  ReleaseSettings settings = ReleaseSettings::BuiltIn(env.build);
  // A packaged build, or one that could not verify an update: no check, not even a client.
  if (settings.manifest_url.empty() || !ParsePublicKey(settings.public_key)) {
    return UpdateOutcome::kContinue;
  }
  http::Client client(
      std::make_shared<http::CurlTransport>(http::CurlOptions(http::Protocol::kTcp)));
  return CheckUpdate(env, client, settings, env.build.version);
}

}  // namespace vesko::update
