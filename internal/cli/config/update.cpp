#include "internal/cli/config/update.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "internal/base/file.h"
#include "internal/base/stdio.h"
#include "internal/cli/config/buildinfo.h"
#include "internal/cli/config/jsoncodec.h"
#include "internal/platform/http/curl_transport.h"
#include "internal/platform/progress/progress.h"

namespace vesko::config {
namespace {

Status sodiumReady() {
  static const bool ok = sodium_init() >= 0;
  if (!ok) return Fail("libsodium cannot start");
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

// The ".sig" file next to a release: at most one byte more than a signature is read, which
// is enough to tell that a longer answer is not one.
Result<std::string> fetchSignature(http::Client& client, const std::string& url) {
  http::Request req;
  req.method = "GET";
  req.url = url;
  auto sent = client.Do(std::move(req));
  if (!sent) return WrapFail("cannot download the release signature", sent.error());
  const http::Response& resp = **sent;
  if (resp.status_code != 200) {
    return Fail("cannot download the release signature: server returned " + resp.status);
  }
  std::string signature(crypto_sign_BYTES + 1, '\0');
  auto n = ReadFull(*resp.body, std::as_writable_bytes(std::span(signature)));
  if (!n) return WrapFail("cannot download the release signature", n.error());
  signature.resize(*n);
  return signature;
}

// Steps after the download has begun, on the open ".tmp" file; the caller removes the file
// when this fails.
Status installRelease(http::Client& client, http::Response& resp, File& file,
                      const std::string& url, const std::string& executable,
                      const PublicKey& key, Writer& bar_out) {
  {
    progress::Options where;
    where.out = &bar_out;
    progress::Bar bar(resp.content_length > 0 ? resp.content_length : 0, "Updating", where);
    MultiWriter both({&file, &bar});
    VESKO_RETURN_IF_ERROR(Copy(both, *resp.body));
    bar.Finish();
  }
  // On disk before it replaces the program: a crash after the rename must not leave an
  // empty executable behind.
  VESKO_RETURN_IF_ERROR(file.Sync());
  VESKO_RETURN_IF_ERROR(file.Close());

  VESKO_ASSIGN_OR_RETURN(std::string signature, fetchSignature(client, url + ".sig"));
  VESKO_RETURN_IF_ERROR(verifyRelease(file.path(), AsBytes(signature), key));

  if (::chmod(file.path().c_str(), 0755) != 0) {
    return Fail(ErrnoError("chmod " + file.path(), errno));
  }
  // The one step that touches the installed program, and it does so atomically.
  if (::rename(file.path().c_str(), executable.c_str()) != 0) {
    return Fail(ErrnoError("rename " + file.path() + " " + executable, errno));
  }
  return {};
}

}  // namespace

Result<ReleaseResponse> decodeRelease(Reader& src) {
  VESKO_ASSIGN_OR_RETURN(nlohmann::json value, DecodeFirstValue(src));
  VESKO_RETURN_IF_ERROR(RequireObject(value));
  ReleaseResponse r;
  const std::pair<std::string_view, std::string ReleaseResponse::*> fields[] = {
      {"version", &ReleaseResponse::Version},
      {"commit", &ReleaseResponse::Commit},
      {"build_date", &ReleaseResponse::BuildDate},
      {"url_linux_amd64", &ReleaseResponse::URLLinuxAMD64},
      {"url_linux_arm64", &ReleaseResponse::URLLinuxARM64},
      {"url_darwin_amd64", &ReleaseResponse::URLDarwinAMD64},
      {"url_darwin_arm64", &ReleaseResponse::URLDarwinARM64},
      {"url_windows_amd64", &ReleaseResponse::URLWindowsAMD64},
  };
  for (const auto& [key, field] : fields) VESKO_RETURN_IF_ERROR(DecodeField(value, key, r.*field));
  return r;
}

Result<std::string> releaseURL(const ReleaseResponse& release) {
#if defined(__linux__) && defined(__x86_64__)
  return release.URLLinuxAMD64;
#elif defined(__linux__) && defined(__aarch64__)
  return release.URLLinuxARM64;
#elif defined(__APPLE__) && defined(__x86_64__)
  return release.URLDarwinAMD64;
#elif defined(__APPLE__) && defined(__aarch64__)
  return release.URLDarwinARM64;
#elif defined(_WIN32) && defined(__x86_64__)
  return release.URLWindowsAMD64;
#else
  (void)release;
  return Fail("no release for this platform");
#endif
}

Result<PublicKey> parsePublicKey(std::string_view hex) {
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

Status verifyRelease(const std::string& path, std::span<const std::byte> signature,
                     const PublicKey& key) {
  if (signature.size() != crypto_sign_BYTES) return Fail("malformed release signature");
  VESKO_RETURN_IF_ERROR(sodiumReady());
  VESKO_ASSIGN_OR_RETURN(File file, File::Open(path));
  VESKO_ASSIGN_OR_RETURN(uint64_t size, file.Size());
  // libsodium checks a signature over the message in one piece; a mapping lets the kernel
  // page the file in instead of copying a whole executable onto the heap.
  static const unsigned char kEmpty = 0;
  const unsigned char* data = &kEmpty;
  void* mapped = MAP_FAILED;
  if (size > 0) {
    mapped = ::mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_PRIVATE, file.fd(), 0);
    if (mapped == MAP_FAILED) return Fail(ErrnoError("mmap " + path, errno));
    data = static_cast<const unsigned char*>(mapped);
  }
  const int rc = crypto_sign_verify_detached(
      reinterpret_cast<const unsigned char*>(signature.data()), data, size, key.data());
  if (mapped != MAP_FAILED) ::munmap(mapped, static_cast<size_t>(size));
  if (rc != 0) return Fail("release signature does not match");
  return {};
}

ReleaseSettings ReleaseSettings::BuiltIn() {
  return ReleaseSettings{buildinfo::kReleaseManifestURL, buildinfo::kReleasePublicKey, ""};
}

std::string getAnswer(term::LineReader& in) { return term::TrimSpace(in.ReadLine().value_or("")); }

bool needUpdates(term::LineReader& in) { return term::IsYes(getAnswer(in)); }

Status UpdateNewVersion(http::Client& client, const ReleaseResponse& release,
                        const ReleaseSettings& settings, Writer& bar_out) {
  std::string executable = settings.executable;
  if (executable.empty()) {
    VESKO_ASSIGN_OR_RETURN(executable, runningExecutable());
  }
  VESKO_ASSIGN_OR_RETURN(std::string url, releaseURL(release));
  if (url.empty()) return Fail("no download address for this platform");
  // Without a key nothing downloaded could be trusted, so nothing is downloaded.
  VESKO_ASSIGN_OR_RETURN(PublicKey key, parsePublicKey(settings.public_key));

  http::Request req;
  req.method = "GET";
  req.url = url;
  VESKO_ASSIGN_OR_RETURN(std::unique_ptr<http::Response> resp, client.Do(std::move(req)));
  if (resp->status_code != 200) {
    return Fail("cannot download the new version: server returned " + resp->status);
  }

  // Next to the executable, so the rename stays within one file system.
  const std::string tmp = executable + ".tmp";
  VESKO_ASSIGN_OR_RETURN(File file,
                         File::OpenWith(tmp, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW, 0666));
  Status installed = installRelease(client, *resp, file, url, executable, key, bar_out);
  if (!installed) {
    (void)file.Close();
    ::unlink(tmp.c_str());
  }
  return installed;
}

UpdateOutcome CheckUpdate(Env& env, http::Client& client, const ReleaseSettings& settings,
                          std::string_view current) {
  if (settings.manifest_url.empty()) return UpdateOutcome::kContinue;
  http::Request req;
  req.method = "GET";
  req.url = settings.manifest_url;
  auto sent = client.Do(std::move(req));
  if (!sent) return UpdateOutcome::kContinue;
  // Whatever the status: an error answer with a JSON body is compared like any other.
  auto release = decodeRelease(*(*sent)->body);
  sent->reset();
  if (!release || release->Version == current) return UpdateOutcome::kContinue;

  Say(env.out, fmt::format("🎉 New update available! ({} -> {})\n", current, release->Version));
  Say(env.out, "Do you want to auto-update? [y/N]: ");
  if (!needUpdates(env.in)) {
    Say(env.out, "Skipping update...\n");
    return UpdateOutcome::kContinue;
  }
  if (!UpdateNewVersion(client, *release, settings, env.err)) {
    Say(env.out, "Failure: Cannot update to the latest version.\n");
    return UpdateOutcome::kContinue;
  }
  Say(env.out, "Upload done. Restart now!\n");
  return UpdateOutcome::kUpdated;
}

UpdateOutcome CheckUpdate(Env& env, std::string_view current) {
  ReleaseSettings settings = ReleaseSettings::BuiltIn();
  // A packaged build: no check, not even a client.
  if (settings.manifest_url.empty()) return UpdateOutcome::kContinue;
  http::Client client(
      std::make_shared<http::CurlTransport>(http::CurlOptions(http::Protocol::kTcp)));
  return CheckUpdate(env, client, settings, current);
}

}  // namespace vesko::config
