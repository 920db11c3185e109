#include "internal/cli/commands/upload.h"

#include <sys/stat.h>

#include <charconv>
#include <memory>

#include <fmt/format.h>

#include "internal/cli/commands/prompts.h"
#include "internal/cli/commands/upload_info.h"
#include "internal/cli/commands/upload_transfer.h"
#include "internal/cli/config/credentials.h"
#include "internal/platform/duration/duration.h"
#include "internal/platform/progress/progress.h"
#include "internal/utils/archive/archive.h"
#include "internal/utils/checksum/checksum.h"
#include "internal/utils/encryption/encryption.h"

namespace vesko::commands {

std::optional<int32_t> parseDownloadCount(std::string_view text) {
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return std::nullopt;
  }
  int32_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

std::optional<std::string> checkLimits(const config::ServerLimits& limits,
                                       const std::string& expiration,
                                       const std::string& download_count) {
  const std::optional<int32_t> count = parseDownloadCount(download_count);
  if (!limits.AllowMultipleDownloads && count && *count > 1) {
    return "Failure: The max download count is limited to 1 because multiple downloads are "
           "disabled on the server.";
  }
  if (limits.MaxDownloadCount > 0 && count && *count > limits.MaxDownloadCount) {
    return fmt::format(
        "Failure: The max download count is too large. The server only allows up to {} downloads.",
        limits.MaxDownloadCount);
  }
  if (!limits.MaxExpiration.empty() && !expiration.empty()) {
    // Texts that are not durations go to the server unchanged, which judges them.
    auto max = duration::Parse(limits.MaxExpiration);
    auto want = duration::Parse(expiration);
    if (max && want && *want > *max) {
      return fmt::format("Failure: The expiration is too large. The server only allows up to {}.",
                         limits.MaxExpiration);
    }
  }
  return std::nullopt;
}

Result<TempFile> encryptToTemp(const std::string& archive_path,
                               const std::array<uint8_t, 32>& key) {
  auto archive = File::Open(archive_path);
  if (!archive) return WrapFail("Failure: Cannot open the archive", archive.error());
  auto enc = TempFile::Create("vesko-upload-*.enc");
  if (!enc) return WrapFail("Failure: Cannot create encrypted temp file", enc.error());
  // On failure the owner removes the half-written file.
  if (Status st = encryption::Encrypt(enc->file(), *archive, key); !st) {
    return WrapFail("Failure: Cannot encrypt the archive", st.error());
  }
  if (Status st = enc->CloseFile(); !st) {
    return WrapFail("Failure: Cannot finalize the encrypted archive", st.error());
  }
  return std::move(*enc);
}

Status RunUpload(const Command&, const std::vector<std::string>& paths,
                 const std::string& expiration_flag, const std::string& download_count_flag,
                 Encryption encrypt, const std::string& password, const std::string& message) {
  if (paths.empty()) return Fail("Failure: Internal CLI error.");
  for (const std::string& path : paths) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return Fail("Failure: Cannot get that file: " + path);
  }

  auto limits = config::GetServerLimits();
  if (!limits) return WrapFail("Failure: Cannot get server limits", limits.error());
  const config::Configuration& conf = config::Current();
  const std::string expiration = expiration_flag.empty() ? conf.DefExpTime : expiration_flag;
  const std::string download_count =
      download_count_flag.empty() ? std::to_string(conf.DefDownloadCount) : download_count_flag;
  if (auto failure = checkLimits(*limits, expiration, download_count)) return Fail(*failure);

  auto credentials = config::EnsureCredentials();
  if (!credentials) return WrapFail("Failure: Cannot identify on the server", credentials.error());
  const std::string& user_id = credentials->UserID;

  printUploadInfo(paths);
  if (auto quota = fetchQuota(user_id)) {
    printQuotaBar(*quota);
  } else {
    writeStdout("\033[91mQuota cannot be fetched\033[0m\n");
  }

  writeStdout("Upload these files? [y/N]: ");
  if (!needChanges()) {
    writeStdout("Aborted.\n");
    return {};
  }

  // Declared in this order so that they go in reverse: the file being sent is closed, then
  // the encrypted archive removed, then the archive.
  TempFile archive;
  TempFile encrypted;
  File sending;
  std::unique_ptr<progress::Bar> bar;

  const int64_t total = archive::TotalSize(paths).value_or(0);
  Result<std::string> packed;
  if (total <= 0) {
    packed = archive::ToTemp(paths);
  } else {
    bar = std::make_unique<progress::Bar>(total, "Zipping...");
    progress::Bar* b = bar.get();
    packed = archive::ToTemp(paths, [b](int64_t written, int64_t) { (void)b->Set(written); });
  }
  if (!packed) return Fail(packed.error());
  archive = TempFile::Adopt(std::move(*packed));

  std::string send_path = archive.path();
  std::string key_text;
  if (encrypt == Encryption::kOn) {
    auto key = encryption::NewKey();
    if (!key) return WrapFail("Failure: Cannot generate an encryption key", key.error());
    auto enc = encryptToTemp(archive.path(), *key);
    if (!enc) return Fail(enc.error());
    encrypted = std::move(*enc);
    key_text = encryption::EncodeKey(*key);
    send_path = encrypted.path();
  }

  auto checksum = checksum::HashFile(send_path);
  if (!checksum) return WrapFail("Failure: Cannot checksum the archive", checksum.error());

  auto opened = File::Open(send_path);
  if (!opened) return WrapFail("Failure: Cannot open the archive", opened.error());
  sending = std::move(*opened);
  auto size = sending.Size();
  if (!size) return WrapFail("Failure: Cannot stat the archive", size.error());
  const int64_t send_size = static_cast<int64_t>(*size);

  if (limits->MaxFileSizeMb > 0 && send_size > int64_t{limits->MaxFileSizeMb} * 1048576) {
    return Fail(fmt::format("Failure: The upload is too large. The server only accepts up to {} MB.",
                            limits->MaxFileSizeMb));
  }

  if (bar) {
    bar->Reset();
    // Described first, so the redraw that the new maximum brings already names the transfer.
    bar->Describe("Uploading...");
    bar->ChangeMax(send_size);
  }
  uploadOptions options{user_id,     *checksum, !key_text.empty(), password,
                        message,     expiration, download_count};
  auto code = uploadViaTus(sending, send_size, options, bar.get());
  if (!code) return Fail(code.error());

  VESKO_RETURN_IF_ERROR(printShareCode(*code, expiration, key_text));
  if (!password.empty()) {
    writeStdout("\033[92mPassword protected: the downloader must enter the password to download.\033[0m\n");
  }
  writeStdout("Code copied to clipboard.\n");
  return {};
}

}  // namespace vesko::commands
