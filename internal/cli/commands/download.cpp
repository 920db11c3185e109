/*
 * Runs the download dialogue: a typed code is split into service code and key, the server is asked
 * what the code holds, the user confirms, and the multipart answer is saved, compared with a
 * checksum if one was sent, decrypted if needed and extracted. runDownload drives these steps and
 * stops at the first failure; RunDownload wraps it and cleans the error text. The key is never put
 * into a request, which carries just the code part and the password. Archives pass through
 * temporary files in temp_dir, and their contents land in work_dir.
 */
#include "internal/cli/commands/download.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <limits>
#include <memory>
#include <set>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "internal/cli/commands/errors.h"
#include "internal/cli/config/configuration.h"
#include "internal/cli/config/jsoncodec.h"
#include "internal/base/stdio.h"
#include "internal/base/strings.h"
#include "internal/base/write_behind.h"
#include "internal/platform/multipart/mediatype.h"
#include "internal/platform/multipart/multipart.h"
#include "internal/platform/style/safe.h"
#include "internal/platform/term/terminal.h"
#include "internal/share/archive/extract.h"
#include "internal/share/checksum/checksum.h"

namespace vesko::commands {
namespace {

// The request for a service URL. A URL with a control character (C0 or DEL) is refused:
// the code part is appended as typed and could carry one.
Result<http::Request> newGetRequest(std::string url) {
  if (HasASCIIControl(url)) return Fail("Failure: Cannot create the request for the server.");
  http::Request req;
  req.method = "GET";
  req.url = std::move(url);
  return req;
}

// The whole body of a failed response as "Failure: <server text>".
Error failedResponse(http::Response& resp) {
  // A body that cannot be read whole gives the status line; one too long to be an error
  // text says so.
  std::string body;
  auto all = ReadAll(*resp.body, kMaxTextBody);
  if (!all && all.error().Is(ErrorKind::kTooLarge)) {
    return Error::Wrap("Failure: " + style::SafeText(resp.status), all.error());
  }
  if (all) body = std::move(*all);
  return Error("Failure: " + style::SafeText(serverErrorMessage(body, resp.status)));
}

// Stops at the first field that fails, which can leave item half filled; decodeDownloadInfo adds
// it to the list only after success.
Status decodeItem(const nlohmann::json& obj, downloadInfoItem& item) {
  VESKO_RETURN_IF_ERROR(config::RequireObject(obj));
  VESKO_RETURN_IF_ERROR(config::DecodeField(obj, "name", item.Name));
  VESKO_RETURN_IF_ERROR(config::DecodeField(obj, "isFolder", item.IsFolder));
  VESKO_RETURN_IF_ERROR(config::DecodeField(obj, "fileCount", item.FileCount));
  VESKO_RETURN_IF_ERROR(config::DecodeField(obj, "size", item.Size));
  return {};
}

}  // namespace

// "abc#K" gives the code "abc" and the key decoded from "K". Without a # has_key stays unset,
// while a # with nothing after it still counts as a key and goes to DecodeKey as empty text.
Result<SplitCode> splitCode(std::string_view text) {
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

Result<downloadInfoResponse> decodeDownloadInfo(Reader& body) {
  VESKO_ASSIGN_OR_RETURN(nlohmann::json value, config::DecodeFirstValue(body));
  VESKO_RETURN_IF_ERROR(config::RequireObject(value));
  downloadInfoResponse info;
  VESKO_RETURN_IF_ERROR(config::DecodeField(value, "encrypted", info.Encrypted));
  VESKO_RETURN_IF_ERROR(config::DecodeField(value, "passwordProtected", info.PasswordProtected));
  VESKO_RETURN_IF_ERROR(config::DecodeField(value, "message", info.Message));
  // A missing or null list means no items; another type is an error, so a malformed answer is not
  // shown as an empty share.
  if (auto items = value.find("items"); items != value.end() && !items->is_null()) {
    if (!items->is_array()) return Fail("cannot decode items: not an array");
    for (const auto& element : *items) {
      downloadInfoItem item;
      VESKO_RETURN_IF_ERROR(decodeItem(element, item));
      info.Items.push_back(std::move(item));
    }
  }
  return info;
}

// runDownload calls this once without a password to learn whether one is needed, and again with
// it. An empty password sends no header at all.
Result<downloadInfoResponse> fetchDownloadInfo(http::Client& client, const std::string& api_base,
                                               const std::string& code, const std::string& password) {
  VESKO_ASSIGN_OR_RETURN(http::Request req, newGetRequest(api_base + "/download/info?code=" + code));
  if (!password.empty()) req.headers.Set("X-Vesko-Password", password);
  auto resp = client.Do(std::move(req));
  if (!resp) return WrapFail("Failure: Cannot access the server", resp.error());
  http::Response& r = **resp;
  if (r.status_code < 200 || r.status_code > 299) return std::unexpected(failedResponse(r));
  auto info = decodeDownloadInfo(*r.body);
  if (!info) {
    // Just the too-large error keeps its cause in the message; other decoding errors are replaced
    // by the fixed text below.
    if (info.error().Is(ErrorKind::kTooLarge)) {
      return WrapFail("Failure: Invalid response from the server", info.error());
    }
    return Fail("Failure: Invalid response from the server");
  }
  return info;
}

// With a terminal behind in, the password is read from its descriptor; otherwise it comes as the
// next line of in, so piped input works too.
Result<std::string> promptPassword(term::LineReader& in, Writer& out) {
  Say(out, "This code is password protected. Enter the password: ");
  if (const int fd = in.TerminalFD(); fd >= 0) {
    auto line = term::ReadPasswordLineFrom(fd);
    // Written before the result is looked at, so that an error message also starts on a new line.
    Say(out, "\n");
    if (!line) return WrapFail("Failure: Cannot read the password", line.error());
    return term::TrimSpace(*line);
  }
  // A failed read counts as an empty password, for which fetchDownloadInfo sends no header.
  return term::TrimSpace(in.ReadLine().value_or(""));
}

// Server texts go through SafeText before they are placed between the colour sequences, so the
// sequences added here are the ones meant for the terminal.
std::string downloadInfoText(const downloadInfoResponse& info) {
  std::string text;
  if (!info.Message.empty()) {
    text += fmt::format("\n\033[33mMessage from the sender:\033[0m {}\n",
                        style::SafeText(info.Message));
  }
  if (info.Items.empty()) {
    text += "This code holds no files.\n";
    return text;
  }
  text += "\nThis code contains:\n";
  for (const auto& item : info.Items) {
    // One line per item: a line break in a name is escaped, so it cannot add a fake item.
    const std::string name = style::SafeText(item.Name, style::LineFeeds::kEscape);
    if (item.IsFolder) {
      text += fmt::format("  \u2022 \033[34m{}/ ({} files, {})\n\033[0m", name, item.FileCount,
                          progress::HumanSize(item.Size));
    } else {
      text += fmt::format("  \u2022 \033[2m{} ({})\n\033[0m", name, progress::HumanSize(item.Size));
    }
  }
  return text;
}

void printDownloadInfo(Writer& out, const downloadInfoResponse& info) {
  Say(out, downloadInfoText(info));
}

// Returns nothing when each written name was listed, which includes an empty written list. A
// single unlisted name makes it print all of them: with "a" listed and "a" and "b" written, the
// line reads "a, b".
std::string extractedText(const downloadInfoResponse& info, const std::vector<std::string>& written) {
  // The set holds views into the names in info, so info must stay unchanged while it is in use.
  std::set<std::string_view> listed;
  for (const auto& item : info.Items) listed.insert(item.Name);
  if (std::ranges::all_of(written, [&](const std::string& name) { return listed.contains(name); })) {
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

// Nothing is downloaded before the user has said yes: the lookups, the password and the key checks
// come first, and each can end the run with an error.
Status runDownload(Env& env) {
  term::LineReader& in = env.in;
  Writer& out = env.out;
  Say(out, "Specify the code: ");
  // End of input or a failed read becomes an empty code, reported just below.
  const std::string typed = term::TrimSpace(in.ReadLine().value_or(""));
  if (typed.empty()) return Fail("Failure: No code provided.");
  VESKO_ASSIGN_OR_RETURN(SplitCode code, splitCode(typed));

  Say(out, fmt::format("Searching the code {}...\n", style::SafeText(code.code)));
  const std::string api_base = env.config.APIBaseURL();
  VESKO_ASSIGN_OR_RETURN(downloadInfoResponse info,
                         fetchDownloadInfo(env.client, api_base, code.code, ""));

  std::string password;
  if (info.PasswordProtected) {
    VESKO_ASSIGN_OR_RETURN(password, promptPassword(in, out));
    // It travels in a header: a line break would split it on lenient servers, a NUL cut it.
    if (HasASCIIControl(password)) {
      return Fail("Failure: The password cannot contain control characters.");
    }
    // The second answer replaces the first, so the encryption check and the listing below go by
    // what the server said for this password.
    VESKO_ASSIGN_OR_RETURN(info, fetchDownloadInfo(env.client, api_base, code.code, password));
    // Asked once: a lookup that still wants a password means this one was wrong.
    if (info.PasswordProtected) return Fail("Failure: Wrong password for this code.");
  }

  // Two of the four combinations go on: encrypted with a key, and not encrypted without one. Both
  // mismatches end here, before the listing and the question.
  if (info.Encrypted) {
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

  printDownloadInfo(out, info);

  Say(out, "Download these files? [y/N]: ");
  if (!term::IsYes(in.ReadLine().value_or(""))) {
    // Declining is a normal end, so the status is success.
    Say(out, "Aborted.\n");
    return {};
  }

  VESKO_ASSIGN_OR_RETURN(http::Request req, newGetRequest(api_base + "/download?code=" + code.code));
  // The download is a request of its own and does not build on the lookup, so the password has to
  // be sent again.
  if (!password.empty()) req.headers.Set("X-Vesko-Password", password);
  // For a plain share code.key is just the default value; downloadArchive does not look at it
  // unless told kEncrypted.
  VESKO_ASSIGN_OR_RETURN(std::vector<std::string> written,
                         doDownloadRequest(env.client, std::move(req),
                                           info.Encrypted ? ShareEncryption::kEncrypted : ShareEncryption::kPlain,
                                           code.key, DownloadPlaces{env.paths.temp, env.paths.work, env.bars}));
  Say(out, extractedText(info, written));
  return {};
}

}  // namespace

// Each early return of runDownload passes through here, so its error texts need no separate
// cleaning on the way. The kind is carried over for callers that test it.
Status RunDownload(Env& env) {
  Status status = runDownload(env);
  if (!status) {
    // Error texts carry server texts and archive entry names; none may drive the terminal.
    const Error& err = status.error();
    return Fail(Error(style::SafeText(err.text()), err.kind()));
  }
  return status;
}

// Reads a signed decimal header value. Empty text, a lone sign or any other character gives 0, and
// a value out of range is clamped to the nearest limit: "-5" gives -5, "12a" gives 0.
int64_t parseTotalSize(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return 0;
  // from_chars stops quietly at the first character that is no digit and would take "12a" as 12,
  // so the text is checked beforehand.
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
  }
  uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  constexpr uint64_t kMax = std::numeric_limits<int64_t>::max();
  // Both tests are needed: on overflow of 64 bits from_chars leaves magnitude at 0, while a value
  // between the signed and unsigned maximum parses without error. "-9223372036854775808" also
  // lands here, and the clamp is its exact value.
  if (ec == std::errc::result_out_of_range || magnitude > kMax) {
    return negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  }
  return negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
}

// Sends the request and handles the parts in the order they arrive, extracting each "file" part
// before the next is read. A failure in a later part returns the error alone; what earlier parts
// extracted is not undone.
Result<std::vector<std::string>> doDownloadRequest(http::Client& client, http::Request req,
                                                   ShareEncryption encryption, const encryption::Key& key,
                                                   const DownloadPlaces& places) {
  auto sent = client.Do(std::move(req));
  if (!sent) return WrapFail("Failure: Cannot access the server", sent.error());
  // The response must outlive parts, which reads from its body throughout the loop.
  std::unique_ptr<http::Response> resp = std::move(*sent);
  if (resp->status_code < 200 || resp->status_code > 299) {
    return std::unexpected(failedResponse(*resp));
  }

  const int64_t total = parseTotalSize(resp->headers.Get("X-Total-Size").value_or(""));
  // A missing, unreadable or negative size starts the bar with a total of 0; the size is not used
  // for anything but the bar.
  progress::Bar bar(total > 0 ? total : 0, "Downloading", places.bars);

  auto media = multipart::ParseMediaType(resp->headers.Get("Content-Type").value_or(""));
  if (!media) return WrapFail("Failure: invalid Content-Type header", media.error());
  auto boundary = media->params.find("boundary");
  if (boundary == media->params.end()) {
    return Fail("Failure: missing multipart boundary in response");
  }
  // A missing header leaves this empty, and downloadArchive then makes no comparison.
  const std::string expected = resp->headers.Get("X-Vesko-Checksum").value_or("");

  multipart::PartsReader parts(*resp->body, boundary->second);
  std::vector<std::string> written;
  for (;;) {
    VESKO_ASSIGN_OR_RETURN(multipart::Part * part, parts.NextPart());
    if (part == nullptr) return written;
    if (part->FormName() != "file") continue;  // read past by the next NextPart
    VESKO_ASSIGN_OR_RETURN(std::vector<std::string> names,
                           downloadArchive(*part, bar, expected, encryption, key, places.temp_dir,
                                           places.work_dir));
    for (auto& name : names) {
      // Keeps the order of first appearance without repeats: parts that wrote "a", "b" and then
      // "b", "c" give "a", "b", "c".
      if (std::find(written.begin(), written.end(), name) == written.end()) written.push_back(std::move(name));
    }
  }
}

// Takes one part through saving, checksum, decryption and extraction. The order matters: the
// checksum is compared before the archive is decrypted or opened. On an early return the TempFile
// objects remove their files as they are destroyed.
Result<std::vector<std::string>> downloadArchive(Reader& part, progress::Bar& bar,
                                                 std::string_view expected_checksum, ShareEncryption encryption,
                                                 const encryption::Key& key, const std::string& temp_dir,
                                                 const std::string& work_dir) {
  auto created = TempFile::Create("vesko-download-*.zip", temp_dir);
  if (!created) return WrapFail("Failure: Cannot create temp archive", created.error());
  TempFile download = std::move(*created);

  // One pass: this thread receives into a block and moves the bar, a second one hashes and
  // writes the blocks before it.
  checksum::Hasher hasher = checksum::New();
  // The hasher sees the same bytes as the file, so for an encrypted share the checksum covers the
  // data as received, before decryption.
  MultiWriter sink({&hasher, &download.file()});
  // The lambda turns failures from receiving, writing and the bar into one status, so that a
  // single message can wrap them below.
  Status copied = [&]() -> Status {
    WriteBehind behind;
    for (bool more = true; more;) {
      VESKO_ASSIGN_OR_RETURN(std::span<std::byte> block, behind.Next());
      size_t n = 0;
      // A read may bring less than asked, so the block is filled by several: reads of 4, 4 and 2
      // bytes fill a block of 10. At the end of the stream n is what the last block got, possibly
      // 0.
      while (n < block.size()) {
        Result<size_t> got = part.Read(block.subspan(n));
        // A write that failed earlier in the stream is what went wrong first.
        if (!got) {
          VESKO_RETURN_IF_ERROR(behind.Flush());
          return Fail(got.error());
        }
        if (*got == 0) {
          more = false;
          break;
        }
        // The bar counts bytes as they arrive, before they have reached the disk.
        VESKO_RETURN_IF_ERROR(bar.Write(block.subspan(n, *got)));
        n += *got;
      }
      behind.Submit(sink, n);
    }
    // The last blocks may still be on the other thread. The hash and the file must not be used
    // before this has returned.
    return behind.Flush();
  }();
  (void)download.CloseFile();
  if (!copied) return WrapFail("Failure: Cannot download the archive", copied.error());

  if (!expected_checksum.empty()) {
    const std::string got = checksum::Sum(hasher);
    if (!checksum::Equal(expected_checksum, got)) {
      return Fail(fmt::format(
          "Failure: checksum mismatch, the downloaded file is corrupted (expected {}, got {})",
          expected_checksum, got));
    }
  }

  // Declared out here so that the decrypted file lives until extraction is over; for a plain share
  // it stays default-constructed.
  TempFile decrypted;
  std::string archive_path = download.path();
  if (encryption == ShareEncryption::kEncrypted) {
    VESKO_ASSIGN_OR_RETURN(decrypted, decryptToTemp(download.path(), key, temp_dir));
    archive_path = decrypted.path();
  }
  VESKO_ASSIGN_OR_RETURN(std::vector<std::string> written, archive::Extract(archive_path, work_dir));
  decrypted.Remove();
  download.Remove();
  return written;
}

// Decrypts the file at path into a new temporary one and returns that closed, with the caller as
// its owner. A failure leaves no partly decrypted file behind.
Result<TempFile> decryptToTemp(const std::string& path, const encryption::Key& key,
                               const std::string& temp_dir) {
  auto in = File::Open(path);
  if (!in) return WrapFail("Failure: Cannot open the download", in.error());
  auto created = TempFile::Create("vesko-decrypt-*.zip", temp_dir);
  if (!created) return WrapFail("Failure: Cannot create temp archive", created.error());
  TempFile out = std::move(*created);
  if (auto done = encryption::Decrypt(out.file(), *in, key); !done) {
    out.Remove();
    return WrapFail("Failure: Cannot decrypt the archive", done.error());
  }
  // Closing can still report a write that failed late, so the archive is handed on only after it
  // has succeeded.
  if (auto closed = out.CloseFile(); !closed) {
    out.Remove();
    return WrapFail("Failure: Cannot finalize the decrypted archive", closed.error());
  }
  return out;
}

}  // namespace vesko::commands
