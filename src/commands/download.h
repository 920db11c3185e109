// The download flow: what `vesko` without paths runs. It asks for a share code, looks the
// share up, asks for its password when it has one, lists what it holds, and on
// confirmation downloads, verifies, decrypts and extracts it into the current directory.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "commands/command.h"
#include "encryption/encryption.h"
#include "env/env.h"
#include "service/client.h"
#include "service/share_api.h"
#include "term/linereader.h"

namespace vesko::commands {

// Asks for a share code on env.in, shows the share on env.out and downloads it into the
// current directory. Prompts and answers read successive lines of env.in (the password
// from the terminal instead when env.in reads one). No error on success or when the user
// declines; otherwise an error whose text is shown after "Error: ". Texts that came from
// the server reach the terminal only through style::SafeText. A code that carries a key is
// only ever extracted after decryption: when the lookup says the share is not encrypted,
// it fails before the confirmation with "Failure: This code carries a decryption key, but
// the server says the share is not encrypted; nothing was downloaded." A password with an
// ASCII control character is refused before it is sent: "Failure: The password cannot
// contain control characters."
// A share whose listed sizes cannot fit in the temporary folder and the current directory
// is refused after the confirmation, before the download is asked for (share::CheckRoomFor).
Status RunDownload(env::Env& env);

// ---- Steps of the flow, declared for tests. ----

// A share code as typed: the code part before the first "#", and the key after it.
struct SplitCode {
  std::string code;
  bool has_key = false;
  encryption::Key key{};  // all zero without a key
};

// Splits at the first "#". No "#": the whole text, no key. Otherwise the key part must
// decode (encryption::DecodeKey), else "Failure: Invalid decryption key in the code: <cause>".
// Trims nothing.
Result<SplitCode> SplitShareCode(std::string_view text);

using DownloadInfoItem = service::DownloadInfoItem;
using DownloadInfoResponse = service::DownloadInfoResponse;

// service::GetDownloadInfo through service (in its kFailure voice), with X-Vesko-Password
// only when password is not empty. Errors:
//   "Failure: Cannot create the request for the server."   the URL cannot be sent
//   "Failure: Cannot access the server: <cause>"            no response
//   "Failure: Invalid response from the server"             a 2xx body that does not decode
//                                                           (": JSON value longer than 1048576
//                                                           bytes" added when it is too long)
//   service::FailedResponse's                               another status
Result<DownloadInfoResponse> FetchDownloadInfo(const service::Client& service,
                                               const std::string& code,
                                               const std::string& password);

// Asks for the password on out. From the terminal without echo when in reads one (then
// writes the line feed; a failed read gives "Failure: Cannot read the password: <cause>"),
// else the next line of in, whose read error counts as an empty line. Returns it trimmed.
Result<std::string> PromptPassword(term::LineReader& in, Writer& out);

// What PrintDownloadInfo shows: the sender's message, then the items or
// "This code holds no files.". Server texts pass through style::SafeText.
std::string DownloadInfoText(const DownloadInfoResponse& info);
void PrintDownloadInfo(Writer& out, const DownloadInfoResponse& info);

// One item's line, as both listings show it: "  • \033[34mdocs/ (3 files, 1.5 KB)\n\033[0m"
// for a folder (blue), "  • \033[2mreport.pdf (2.0 MB)\n\033[0m" for a file (dim); the name
// through style::SafeText with line feeds escaped.
std::string ItemLine(const DownloadInfoItem& item);

// What the download says once the archive is extracted: nothing when every name written
// (the cleaned top-level names Extract reports) is one the listing showed; otherwise the
// line "Extracted (not as listed): " with every name written, joined by ", ", so an entry
// such as "holiday.jpg/../.bashrc" under a listing of holiday.jpg is seen as .bashrc.
std::string ExtractedText(const DownloadInfoResponse& info,
                          const std::vector<std::string>& written);

}  // namespace vesko::commands
