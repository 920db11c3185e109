/*
 * Sends a file to the server with the tus protocol and turns the result into the share code the
 * user sees. uploadViaTus creates the upload, transfers the bytes while a progress bar follows,
 * and then has fetchUploadCode ask the API for the code, using the ID taken from the upload's URL.
 * Errors come back as texts starting with "Failure: ", ready to show. The display functions join
 * the code with the key text, which plays no part in the transfer functions, and clean both before
 * they reach the terminal or the clipboard.
 */
#include "internal/cli/commands/upload_transfer.h"

#include <fmt/format.h>

#include <cctype>
#include <memory>

#include "internal/cli/commands/errors.h"
#include "internal/cli/commands/upload_info.h"
#include "internal/cli/config/configuration.h"
#include "internal/base/stdio.h"
#include "internal/platform/http/url.h"
#include "internal/platform/style/safe.h"
#include "internal/platform/term/linereader.h"
#include "internal/platform/tus/tus.h"
#include "internal/share/archive/archive.h"

namespace vesko::commands {
// Letters, digits and "-_.~" stay, a space becomes "+", and every other byte becomes "%" with two
// upper-case hex digits, so "a b/c" gives "a+b%2Fc". Works byte by byte: a multi-byte UTF-8
// character yields one escape per byte.
std::string queryEscape(std::string_view text) {
  std::string out;
  for (char ch : text) {
    // std::isalnum is undefined for negative values, which a plain char above 0x7F can be.
    const auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

// The last path element of the upload's URL: ".../upload/abc" and ".../upload/abc/" both give
// "abc".
Result<std::string> uploadID(const std::string& upload_url) {
  VESKO_ASSIGN_OR_RETURN(http::URL u, http::ParseURL(upload_url));
  return baseName(u.path);
}

// Needs a completed upload. The body is read before the status is judged, because an error
// answer's body may hold the message to show.
Result<std::string> fetchUploadCode(http::Client& client, const std::string& api_base,
                                    const std::string& upload_url, const std::string& user_id) {
  auto id = uploadID(upload_url);
  if (!id) return WrapFail("Failure: Invalid upload URL from the server", id.error());

  http::Request req;
  req.method = "GET";
  req.url = api_base + "/upload-result?id=" + queryEscape(*id);
  // Checked before sending so that a malformed api_base is reported as such and not as a server
  // that cannot be reached.
  if (!http::ParseURL(req.url)) return Fail("Failure: Cannot create the request for the server.");
  req.headers.Set("X-Vesko-User-ID", user_id);

  auto resp = client.Do(std::move(req));
  if (!resp) return WrapFail("Failure: Cannot access the server", resp.error());
  const int status = (*resp)->status_code;
  auto body = ReadAll(*(*resp)->body, kMaxTextBody);
  if (!body) {
    // Only an oversized body keeps its cause in the message; other read errors get the general
    // text.
    if (!body.error().Is(ErrorKind::kTooLarge)) return Fail("Failure: Invalid response from the server");
    // No share code and no error text is that long.
    if (status < 200 || status > 299) {
      return WrapFail("Failure: " + style::SafeText((*resp)->status), body.error());
    }
    return WrapFail("Failure: Invalid response from the server", body.error());
  }
  if (status < 200 || status > 299) {
    return Fail("Failure: " + style::SafeText(serverErrorMessage(*body, (*resp)->status)));
  }
  // Trimming keeps a trailing line end out of the code and makes a body of only white space count
  // as empty.
  std::string code = term::TrimSpace(*body);
  // Printing an empty code would announce a share nobody can download.
  if (code.empty()) return Fail("Failure: The server sent an empty share code.");
  return code;
}

// With a null bar the function draws its own on bar_out, and only after the server has accepted
// the upload, so a refused one shows no bar.
Result<std::string> uploadViaTus(http::Client& client, const std::string& api_base, const File& file,
                                 int64_t size, const TransferOptions& options, progress::Bar* bar,
                                 Writer& bar_out) {
  tus::Metadata metadata = {
      {"filename", archive::RandomName()},
      {"checksum", options.checksum},
      {"encrypted", options.encrypted ? "true" : "false"},
      {"expiration", options.expiration},
      {"maxDownloadCount", options.download_count},
  };
  // Sent only when set, so the server sees no empty password or message entry.
  if (!options.password.empty()) metadata.emplace_back("password", options.password);
  if (!options.message.empty()) metadata.emplace_back("message", options.message);

  http::Headers identity;
  identity.Set("X-Vesko-User-ID", options.user_id);
  tus::Uploader uploader(client, std::move(identity));

  auto upload_url = uploader.Create(api_base + "/upload/", size, metadata);
  if (!upload_url) return WrapFail("Failure: Cannot start the upload", upload_url.error());

  // Declared outside the branch because the callback below keeps a raw pointer to the bar during
  // the whole transfer.
  std::unique_ptr<progress::Bar> own_bar;
  if (bar == nullptr) {
    own_bar = std::make_unique<progress::Bar>(size, "Uploading", bar_out);
    bar = own_bar.get();
  }
  // The bar is cheap to move and safe from any thread, so it follows the accepted offsets
  // right here rather than through a listener thread.
  Status sent = uploader.Transfer(*upload_url, file, size, [bar](int64_t offset) {
    (void)bar->Set(offset);
  });
  if (!sent) return WrapFail("Failure: The upload failed", sent.error());
  (void)bar->Set(size);
  bar->Finish();
  return fetchUploadCode(client, api_base, *upload_url, options.user_id);
}

namespace {

// The full code as printed and copied. It comes from the server: one line, nothing in it
// may drive a terminal (or, pasted into a shell, start a second command).
std::string shownCode(const std::string& code, const std::string& key_text) {
  return style::SafeText(key_text.empty() ? code : code + "#" + key_text, style::LineFeeds::kEscape);
}

}  // namespace

// Code "abc", remaining "2 downloads" and key "k1" give "Code: abc#k1 [2 downloads left]" plus the
// hint line. An empty key_text leaves out both "#" and the hint.
std::string shareCodeText(const std::string& code, const std::string& remaining,
                          const std::string& key_text) {
  std::string out =
      fmt::format("\nCode: {} \033[33m[{} left]\n\033[0m", shownCode(code, key_text), remaining);
  if (!key_text.empty()) {
    out += "\033[2mEncrypted: share the whole code, the part after # is the decryption key.\033[0m\n";
  }
  return out;
}

// Prints first, so the code is on screen even when copying fails; the returned status is that of
// the copy alone. The copied text is the shown code without colours or the "left" note.
Status printShareCode(Env& env, const std::string& code, const std::string& remaining,
                      const std::string& key_text) {
  Say(env.out, shareCodeText(code, remaining, key_text));
  return env.desktop.CopyToSelection(shownCode(code, key_text));
}

}  // namespace vesko::commands
