#include "commands/upload.h"

#include <sys/stat.h>

#include <charconv>
#include <memory>

#include <fmt/format.h>

#include "archive/archive.h"
#include "base/stdio.h"
#include "base/strings.h"
#include "commands/upload_info.h"
#include "commands/upload_transfer.h"
#include "config/configuration.h"
#include "config/credentials.h"
#include "duration/duration.h"
#include "progress/progress.h"
#include "share/share.h"
#include "term/linereader.h"

namespace vesko::commands {

std::optional<int32_t> ParseDownloadCount(std::string_view text) {
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return std::nullopt;
  }
  int32_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

std::optional<std::string> CheckLimits(const service::ServerLimits& limits,
                                       const std::string& expiration,
                                       const std::string& download_count) {
  const std::optional<int32_t> count = ParseDownloadCount(download_count);
  if (!limits.allow_multiple_downloads && count && *count > 1) {
    return "Failure: The max download count is limited to 1 because multiple downloads are "
           "disabled on the server.";
  }
  if (limits.max_download_count > 0 && count && *count > limits.max_download_count) {
    return fmt::format(
        "Failure: The max download count is too large. The server only allows up to {} downloads.",
        limits.max_download_count);
  }
  if (!limits.max_expiration.empty() && !expiration.empty()) {
    // Texts that are not durations go to the server unchanged, which judges them.
    auto max = duration::Parse(limits.max_expiration);
    auto want = duration::Parse(expiration);
    if (max && want && *want > *max) {
      return fmt::format("Failure: The expiration is too large. The server only allows up to {}.",
                         limits.max_expiration);
    }
  }
  return std::nullopt;
}

namespace {

// The effective settings of one upload once the server's limits have been checked.
struct CheckedSettings {
  service::ServerLimits limits;
  std::string expiration;
  std::string download_count;
};

Status checkPaths(const std::vector<std::string>& paths) {
  if (paths.empty()) return Fail("Failure: Internal CLI error.");
  for (const std::string& path : paths) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return Fail("Failure: Cannot get that file: " + path);
  }
  return {};
}

Result<CheckedSettings> checkSettings(env::Env& env, const UploadOptions& options) {
  auto limits = service::GetServerLimits(service::Client(env.client, env.config.APIBaseURL()));
  if (!limits) return WrapFail("Failure: Cannot get server limits", limits.error());
  const config::Configuration& conf = env.config;
  CheckedSettings s{*limits,
                    options.expiration.empty() ? conf.default_expiration : options.expiration,
                    options.download_count.empty() ? std::to_string(conf.default_download_count)
                                                   : options.download_count};
  if (auto failure = CheckLimits(s.limits, s.expiration, s.download_count)) return Fail(*failure);
  return s;
}

// Shows the summary and the quota and asks; true when the user said yes.
bool confirmUpload(env::Env& env, const archive::Inputs& inputs, const service::Client& service) {
  PrintUploadInfo(env.out, inputs);
  if (auto quota = service::GetQuota(service)) {
    PrintQuotaBar(env.out, *quota);
  } else {
    Say(env.out, "\033[91mQuota cannot be fetched\033[0m\n");
  }
  Say(env.out, "Upload these files? [y/N]: ");
  return term::ReadYes(env.in);
}

// Packs the scanned inputs behind a "Zipping..." bar (none when there is nothing to
// count), then encrypts when asked, checksums what will be sent and opens it.
Result<share::Packed> prepareArchive(env::Env& env, const UploadOptions& options,
                                     const archive::Inputs& inputs,
                                     std::unique_ptr<progress::Bar>& bar) {
  share::PackOptions pack;
  pack.temp_dir = env.paths.temp;
  pack.encrypt = options.encrypt == Encryption::kOn;
  if (inputs.total_size > 0) {
    bar = std::make_unique<progress::Bar>(inputs.total_size, "Zipping...", env.bars);
    pack.progress = [b = bar.get()](int64_t written, int64_t) { (void)b->Set(written); };
  }
  return share::Pack(inputs, pack);
}

}  // namespace

Status RunUpload(env::Env& env, const UploadOptions& options) {
  VESKO_RETURN_IF_ERROR(checkPaths(options.paths));
  // The download refuses such a password (it travels in a header there), so a share made
  // with one could never be fetched.
  if (HasASCIIControl(options.password)) {
    return Fail("Failure: The password cannot contain control characters.");
  }
  VESKO_ASSIGN_OR_RETURN(CheckedSettings settings, checkSettings(env, options));

  const service::Client anonymous(env.client, env.config.APIBaseURL());
  auto credentials = config::EnsureCredentials(anonymous, env.paths);
  if (!credentials) return WrapFail("Failure: Cannot identify on the server", credentials.error());
  // Every request of the upload says who it is from.
  const service::Client service = anonymous.As(service::Caller::User(credentials->user_id));

  // One walk serves the summary, the progress total and the packer.
  const archive::Inputs inputs = archive::Scan(options.paths);
  if (!confirmUpload(env, inputs, service)) {
    Say(env.out, "Aborted.\n");
    return {};
  }

  std::unique_ptr<progress::Bar> bar;
  VESKO_ASSIGN_OR_RETURN(share::Packed prepared, prepareArchive(env, options, inputs, bar));

  // The size that counts is that of the file sent: encrypted, it is longer than the archive.
  const int32_t max_mb = settings.limits.max_file_size_mb;
  if (max_mb > 0 && prepared.size > int64_t{max_mb} * 1048576) {
    return Fail(fmt::format(
        "Failure: The upload is too large. The server only accepts up to {} MB.", max_mb));
  }

  if (bar) {
    bar->Reset();
    // Described first, so the redraw that the new maximum brings already names the transfer.
    bar->Describe("Uploading...");
    bar->ChangeMax(prepared.size);
  }
  service::ShareUpload transfer;
  transfer.checksum = prepared.checksum;
  transfer.encrypted = !prepared.key_text.empty();
  transfer.expiration = settings.expiration;
  transfer.max_download_count = settings.download_count;
  transfer.password = options.password;
  transfer.message = options.message;
  auto code = UploadViaTus(service, prepared.sending, prepared.size, transfer, bar.get(), env.bars);
  if (!code) return Fail(code.error());

  VESKO_RETURN_IF_ERROR(PrintShareCode(env, *code, settings.expiration, prepared.key_text));
  if (!options.password.empty()) {
    Say(env.out,
        "\033[92mPassword protected: the downloader must enter the password to download.\033[0m\n");
  }
  Say(env.out, "Code copied to clipboard.\n");
  return {};
}

}  // namespace vesko::commands
