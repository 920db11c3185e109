#include "commands/upload_transfer.h"

#include <fmt/format.h>

#include <memory>

#include "archive/archive.h"
#include "base/stdio.h"
#include "commands/upload_info.h"
#include "http/url.h"
#include "service/errors.h"
#include "style/safe.h"
#include "term/linereader.h"
#include "tus/tus.h"

namespace vesko::commands {
Result<std::string> uploadID(const std::string& upload_url) {
  VESKO_ASSIGN_OR_RETURN(http::URL u, http::ParseURL(upload_url));
  return baseName(u.path);
}

Result<std::string> fetchUploadCode(const service::Client& service, const std::string& upload_url) {
  auto id = uploadID(upload_url);
  if (!id) return WrapFail("Failure: Invalid upload URL from the server", id.error());

  http::Request req = service.NewRequest("GET", "/upload-result?id=" + http::QueryEscape(*id));
  if (!http::ParseURL(req.url)) return Fail("Failure: Cannot create the request for the server.");

  VESKO_ASSIGN_OR_RETURN(std::unique_ptr<http::Response> resp, service.Send(std::move(req)));
  const int status = resp->status_code;
  auto body = ReadAll(*resp->body, kMaxTextBody);
  if (!body) {
    if (!body.error().Is(ErrorKind::kTooLarge))
      return Fail("Failure: Invalid response from the server");
    // No share code and no error text is that long.
    if (status < 200 || status > 299) {
      return WrapFail("Failure: " + style::SafeText(resp->status), body.error());
    }
    return WrapFail("Failure: Invalid response from the server", body.error());
  }
  if (status < 200 || status > 299) {
    return Fail("Failure: " + style::SafeText(service::ServerErrorMessage(*body, resp->status)));
  }
  std::string code = term::TrimSpace(*body);
  // Printing an empty code would announce a share nobody can download.
  if (code.empty()) return Fail("Failure: The server sent an empty share code.");
  return code;
}

Result<std::string> uploadViaTus(const service::Client& service, const File& file, int64_t size,
                                 const TransferOptions& options, progress::Bar* bar,
                                 Writer& bar_out) {
  tus::Metadata metadata = {
      {"filename", archive::RandomName()},
      {"checksum", options.checksum},
      {"encrypted", options.encrypted ? "true" : "false"},
      {"expiration", options.expiration},
      {"maxDownloadCount", options.download_count},
  };
  if (!options.password.empty()) metadata.emplace_back("password", options.password);
  if (!options.message.empty()) metadata.emplace_back("message", options.message);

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
                         service.Upload(file, size, metadata, made,
                                        [&bar](int64_t offset) { (void)bar->Set(offset); }));
  (void)bar->Set(size);
  bar->Finish();
  return fetchUploadCode(service, upload_url);
}

namespace {

// The full code as printed and copied. It comes from the server: one line, nothing in it
// may drive a terminal (or, pasted into a shell, start a second command).
std::string shownCode(const std::string& code, const std::string& key_text) {
  return style::SafeText(key_text.empty() ? code : code + "#" + key_text,
                         style::LineFeeds::kEscape);
}

}  // namespace

std::string shareCodeText(const std::string& code, const std::string& remaining,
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

Status printShareCode(env::Env& env, const std::string& code, const std::string& remaining,
                      const std::string& key_text) {
  Say(env.out, shareCodeText(code, remaining, key_text));
  return env.desktop.CopyToSelection(shownCode(code, key_text));
}

}  // namespace vesko::commands
