#include "commands/download.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <set>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/saturating.h"
#include "base/stdio.h"
#include "base/strings.h"
#include "config/configuration.h"
#include "share/share.h"
#include "style/safe.h"
#include "term/terminal.h"

namespace vesko::commands {
namespace {

// A URL with a control character (C0 or DEL) is refused before it is sent.
Status checkRequestURL(const std::string& url) {
  if (HasASCIIControl(url)) return Fail("Failure: Cannot create the request for the server.");
  return {};
}

}  // namespace

Result<SplitCode> SplitShareCode(std::string_view text) {
  SplitCode out;
  const size_t hash = text.find('#');
  if (hash == std::string_view::npos) {
    out.code = std::string(text);
    return out;
  }
  auto key = encryption::DecodeKey(text.substr(hash + 1));
  if (!key) return WrapFail("Failure: Invalid decryption key in the code", key.error());
  out.code = std::string(text.substr(0, hash));
  out.has_key = true;
  out.key = *key;
  return out;
}

Result<DownloadInfoResponse> FetchDownloadInfo(const service::Client& service,
                                               const std::string& code,
                                               const std::string& password) {
  return service::GetDownloadInfo(service, code, password, checkRequestURL);
}

Result<std::string> PromptPassword(term::LineReader& in, Writer& out) {
  constexpr std::string_view kPrompt = "This code is password protected. Enter the password: ";
  if (const int fd = in.TerminalFD(); fd >= 0) {
    // Asked only once echo is off, so that nothing typed at once is shown.
    bool asked = false;
    auto line = term::ReadPasswordLineFrom(fd, [&] {
      Say(out, kPrompt);
      asked = true;
    });
    if (!asked) Say(out, kPrompt);
    Say(out, "\n");
    if (!line) return WrapFail("Failure: Cannot read the password", line.error());
    return term::TrimSpace(*line);
  }
  Say(out, kPrompt);
  return term::TrimSpace(in.ReadLine().value_or(""));
}

std::string DownloadInfoText(const DownloadInfoResponse& info) {
  std::string text;
  if (!info.message.empty()) {
    text += fmt::format("\n\033[33mMessage from the sender:\033[0m {}\n",
                        style::SafeText(info.message));
  }
  if (info.items.empty()) {
    text += "This code holds no files.\n";
    return text;
  }
  text += "\nThis code contains:\n";
  for (const auto& item : info.items) text += ItemLine(item);
  return text;
}

std::string ItemLine(const DownloadInfoItem& item) {
  // One line per item: a line break in a name is escaped, so it cannot add a fake item.
  const std::string name = style::SafeText(item.name, style::LineFeeds::kEscape);
  if (item.is_folder) {
    return fmt::format("  \u2022 \033[34m{}/ ({} files, {})\n\033[0m", name, item.file_count,
                       progress::HumanSize(item.size));
  }
  return fmt::format("  \u2022 \033[2m{} ({})\n\033[0m", name, progress::HumanSize(item.size));
}

void PrintDownloadInfo(Writer& out, const DownloadInfoResponse& info) {
  Say(out, DownloadInfoText(info));
}

std::string ExtractedText(const DownloadInfoResponse& info,
                          const std::vector<std::string>& written) {
  std::set<std::string_view> listed;
  for (const auto& item : info.items) listed.insert(item.name);
  if (std::ranges::all_of(written,
                          [&](const std::string& name) { return listed.contains(name); })) {
    return "";
  }
  std::string names;
  for (const auto& name : written) {
    if (!names.empty()) names += ", ";
    names += style::SafeText(name, style::LineFeeds::kEscape);
  }
  return "\033[33mExtracted (not as listed):\033[0m " + names + "\n";
}

namespace {

// The sizes the lookup lists, added up; a negative one counts as nothing.
uint64_t listedBytes(const DownloadInfoResponse& info) {
  uint64_t total = 0;
  for (const auto& item : info.items) {
    const uint64_t size = item.size > 0 ? static_cast<uint64_t>(item.size) : 0;
    total = SaturatingAdd(total, size);
  }
  return total;
}

Status downloadShare(env::Env& env) {
  term::LineReader& in = env.in;
  Writer& out = env.out;
  Say(out, "Specify the code: ");
  const std::string typed = term::TrimSpace(in.ReadLine().value_or(""));
  if (typed.empty()) return Fail("Failure: No code provided.");
  VESKO_ASSIGN_OR_RETURN(SplitCode code, SplitShareCode(typed));

  Say(out, fmt::format("Searching the code {}...\n", style::SafeText(code.code)));
  // The download says nothing of who asks: no user id, only the code and its password.
  const service::Client service(env.client, env.config.APIBaseURL());
  VESKO_ASSIGN_OR_RETURN(DownloadInfoResponse info, FetchDownloadInfo(service, code.code, ""));

  std::string password;
  if (info.password_protected) {
    VESKO_ASSIGN_OR_RETURN(password, PromptPassword(in, out));
    // It travels in a header: a line break would split it on lenient servers, a NUL cut it.
    if (HasASCIIControl(password)) {
      return Fail("Failure: The password cannot contain control characters.");
    }
    VESKO_ASSIGN_OR_RETURN(info, FetchDownloadInfo(service, code.code, password));
    // Asked once: a lookup that still wants a password means this one was wrong.
    if (info.password_protected) return Fail("Failure: Wrong password for this code.");
  }

  if (info.encrypted) {
    if (!code.has_key) {
      return Fail(
          "Failure: This Vesko is end-to-end encrypted. Use the full code including the part "
          "after #.");
    }
    Say(out, "\033[2mThis content is end-to-end encrypted; it will be decrypted locally.\033[0m\n");
  } else if (code.has_key) {
    // A code with a key is only ever extracted after decryption: otherwise a server could
    // answer "not encrypted" and plant any archive it likes.
    return Fail(
        "Failure: This code carries a decryption key, but the server says the share is not "
        "encrypted; nothing was downloaded.");
  }

  PrintDownloadInfo(out, info);

  Say(out, "Download these files? [y/N]: ");
  if (!term::ReadYes(in)) {
    Say(out, "Aborted.\n");
    return {};
  }

  std::unique_ptr<progress::Bar> bar;
  share::ReceiveOptions receive;
  if (info.encrypted) receive.key = &code.key;
  receive.temp_dir = env.paths.temp;
  receive.dest_dir = env.paths.work;
  // Told before the request: the download itself may use up one of the share's downloads.
  // Extraction checks again against what the archive declares.
  VESKO_RETURN_IF_ERROR(share::CheckRoomFor(listedBytes(info), receive));
  std::vector<std::string> received;
  Status downloaded = service::Download(
      service, code.code, password, checkRequestURL, service::Verify::kChecksum,
      [&](int64_t total) {
        bar = std::make_unique<progress::Bar>(total, "Downloading", env.bars);
        receive.bar = bar.get();
      },
      share::ReceiveEach(receive, received));
  bar.reset();  // the bar ends its line before anything else is written
  VESKO_RETURN_IF_ERROR(downloaded);
  // Two archives may both hold a top-level name: it was written once.
  std::vector<std::string> written;
  for (auto& name : received) {
    if (std::find(written.begin(), written.end(), name) == written.end())
      written.push_back(std::move(name));
  }
  Say(out, ExtractedText(info, written));
  return {};
}

}  // namespace

Status RunDownload(env::Env& env) {
  Status status = downloadShare(env);
  if (!status) {
    // Error texts carry server texts and archive entry names; none may drive the terminal.
    const Error& err = status.error();
    return Fail(Error(style::SafeText(err.text()), err.kind()));
  }
  return status;
}

}  // namespace vesko::commands
