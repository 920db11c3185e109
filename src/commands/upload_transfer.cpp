#include "commands/upload_transfer.h"

#include <fmt/format.h>

#include <memory>

#include "archive/archive.h"
#include "base/stdio.h"
#include "commands/upload_info.h"
#include "http/url.h"
#include "style/safe.h"

namespace vesko::commands {
Result<std::string> UploadID(const std::string& upload_url) {
  VESKO_ASSIGN_OR_RETURN(http::URL u, http::ParseURL(upload_url));
  return BaseName(u.path);
}

Result<std::string> FetchUploadCode(const service::Client& service, const std::string& upload_url) {
  auto id = UploadID(upload_url);
  if (!id) return WrapFail("Failure: Invalid upload URL from the server", id.error());
  return service::GetUploadResult(service, *id);
}

Result<std::string> UploadViaTus(const service::Client& service, const File& file, int64_t size,
                                 const service::ShareUpload& upload, progress::Bar* bar,
                                 Writer& bar_out) {
  service::ShareUpload named = upload;
  named.filename = archive::RandomName();

  std::unique_ptr<progress::Bar> own_bar;
  auto made = [&] {
    if (bar == nullptr) {
      own_bar = std::make_unique<progress::Bar>(size, "Uploading", bar_out);
      bar = own_bar.get();
    }
  };
  // The bar is cheap to move and safe from any thread, so it follows the accepted offsets
  // right here rather than through a listener thread.
  VESKO_ASSIGN_OR_RETURN(std::string upload_url,
                         service::UploadShare(service, file, size, named, made,
                                              [&bar](int64_t offset) { (void)bar->Set(offset); }));
  (void)bar->Set(size);
  bar->Finish();
  return FetchUploadCode(service, upload_url);
}

namespace {

// The full code as printed and copied. It comes from the server: one line, nothing in it
// may drive a terminal (or, pasted into a shell, start a second command).
std::string shownCode(const std::string& code, const std::string& key_text) {
  return style::SafeText(key_text.empty() ? code : code + "#" + key_text,
                         style::LineFeeds::kEscape);
}

}  // namespace

std::string ShareCodeText(const std::string& code, const std::string& remaining,
                          const std::string& key_text) {
  // The remaining time comes from the flag or the configuration file (written by a first
  // run from the server's answer): one line too, nothing in it may drive the terminal.
  std::string out = fmt::format("\nCode: {} \033[33m[{} left]\n\033[0m", shownCode(code, key_text),
                                style::SafeText(remaining, style::LineFeeds::kEscape));
  if (!key_text.empty()) {
    out +=
        "\033[2mEncrypted: share the whole code, the part after # is the decryption key.\033[0m\n";
  }
  return out;
}

Status PrintShareCode(env::Env& env, const std::string& code, const std::string& remaining,
                      const std::string& key_text) {
  Say(env.out, ShareCodeText(code, remaining, key_text));
  return env.desktop.CopyToSelection(shownCode(code, key_text));
}

}  // namespace vesko::commands
