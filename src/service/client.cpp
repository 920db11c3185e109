#include "service/client.h"

#include <charconv>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "archive/archive.h"
#include "archive/extract.h"
#include "base/write_behind.h"
#include "checksum/checksum.h"
#include "multipart/mediatype.h"
#include "multipart/multipart.h"
#include "service/errors.h"
#include "style/safe.h"

namespace vesko::service {

void Caller::Apply(http::Headers& headers) const {
  if (!name_.empty()) headers.Set(name_, value_);
}

http::Request Client::NewRequest(std::string method, std::string_view path, Sign sign) const {
  http::Request req;
  req.method = std::move(method);
  req.url = api_base_ + std::string(path);
  if (sign == Sign::kAsCaller) caller_.Apply(req.headers);
  return req;
}

Result<std::unique_ptr<http::Response>> Client::Send(http::Request req,
                                                     std::string_view what) const {
  req.deadline = http::Deadline::In(time_limit_);
  return send(std::move(req), what);
}

Result<std::unique_ptr<http::Response>> Client::send(http::Request req,
                                                     std::string_view what) const {
  auto resp = http_.Do(std::move(req));
  if (!resp) {
    if (what.empty())
      what = text("Failure: Cannot access the server", "failed to reach the server");
    return WrapFail(what, resp.error());
  }
  return resp;
}

Result<std::unique_ptr<http::Response>> Client::Call(http::Request req, int want) const {
  VESKO_ASSIGN_OR_RETURN(std::unique_ptr<http::Response> resp, Send(std::move(req)));
  return checked(std::move(resp), want);
}

Result<std::unique_ptr<http::Response>> Client::checked(std::unique_ptr<http::Response> resp,
                                                        int want) const {
  if (voice_ == Voice::kFailure) {
    if (resp->status_code < 200 || resp->status_code > 299) return Fail(FailedResponse(*resp));
  } else if (resp->status_code != want) {
    return Fail(UnexpectedStatus(*resp));
  }
  return resp;
}

Result<std::string> Client::Upload(const File& file, int64_t size, const tus::Metadata& metadata,
                                   const std::function<void()>& on_created,
                                   const tus::OffsetFunc& on_offset) const {
  http::Headers identity;
  caller_.Apply(identity);
  tus::Uploader uploader(http_, std::move(identity), tus::kChunkSize);
  auto upload_url = uploader.Create(api_base_ + "/upload/", size, metadata);
  if (!upload_url) {
    return WrapFail(text("Failure: Cannot start the upload", "cannot start the upload"),
                    upload_url.error());
  }
  if (on_created) on_created();
  if (Status sent = uploader.Transfer(*upload_url, file, size, on_offset); !sent) {
    return WrapFail(text("Failure: The upload failed", "the upload failed"), sent.error());
  }
  return upload_url;
}

Result<std::vector<std::string>> Client::Receive(http::Request req,
                                                 const ReceiveOptions& options) const {
  // An archive may take long to arrive: only the transport's stall limit applies.
  VESKO_ASSIGN_OR_RETURN(std::unique_ptr<http::Response> sent, send(std::move(req), ""));
  VESKO_ASSIGN_OR_RETURN(std::unique_ptr<http::Response> resp, checked(std::move(sent), 200));

  std::unique_ptr<progress::Bar> bar;
  if (options.make_bar) {
    const int64_t total = ParseTotalSize(resp->headers.Get("X-Total-Size").value_or(""));
    bar = options.make_bar(total > 0 ? total : 0);
  }

  auto media = multipart::ParseMediaType(resp->headers.Get("Content-Type").value_or(""));
  if (!media) {
    return WrapFail(text("Failure: invalid Content-Type header", "invalid response"),
                    media.error());
  }
  const std::string boundary = media->Param("boundary");
  // The explorer leaves an empty boundary to the multipart reader, which names it so.
  if (voice_ == Voice::kFailure && !media->params.contains("boundary")) {
    return Fail("Failure: missing multipart boundary in response");
  }
  const std::string expected = options.verify == Verify::kChecksum
                                   ? resp->headers.Get("X-Vesko-Checksum").value_or("")
                                   : "";

  multipart::PartsReader parts(*resp->body, boundary);
  std::vector<std::string> written;
  for (;;) {
    VESKO_ASSIGN_OR_RETURN(multipart::Part * part, parts.NextPart());
    if (part == nullptr) return written;
    if (part->FormName() != "file") continue;  // read past by the next NextPart
    VESKO_ASSIGN_OR_RETURN(std::vector<std::string> names,
                           ReceiveArchive(*part, bar.get(), expected, options));
    written.insert(written.end(), std::make_move_iterator(names.begin()),
                   std::make_move_iterator(names.end()));
  }
}

Result<std::vector<std::string>> Client::ReceiveArchive(Reader& part, progress::Bar* bar,
                                                        std::string_view expected_checksum,
                                                        const ReceiveOptions& options) const {
  auto created = TempFile::Create("vesko-download-*.zip", options.temp_dir);
  if (!created) {
    return WrapFail(text("Failure: Cannot create temp archive", "cannot create temp archive"),
                    created.error());
  }
  TempFile download = std::move(*created);

  // One pass: this thread receives into a block and moves the bar, a second one hashes and
  // writes the blocks before it.
  checksum::Hasher hasher = checksum::New();
  std::vector<Writer*> sinks{&download.file()};
  if (!expected_checksum.empty()) sinks.push_back(&hasher);
  MultiWriter sink(std::move(sinks));
  Status copied = [&]() -> Status {
    WriteBehind behind;
    for (bool more = true; more;) {
      VESKO_ASSIGN_OR_RETURN(std::span<std::byte> block, behind.Next());
      size_t n = 0;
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
        if (bar != nullptr) VESKO_RETURN_IF_ERROR(bar->Write(block.subspan(n, *got)));
        n += *got;
      }
      behind.Submit(sink, n);
    }
    return behind.Flush();
  }();
  (void)download.CloseFile();
  if (!copied) {
    return WrapFail(text("Failure: Cannot download the archive", "cannot download the archive"),
                    copied.error());
  }

  if (!expected_checksum.empty()) {
    const std::string got = checksum::Sum(hasher);
    if (!checksum::Equal(expected_checksum, got)) {
      return Fail(fmt::format(
          "Failure: checksum mismatch, the downloaded file is corrupted (expected {}, got {})",
          expected_checksum, got));
    }
  }

  TempFile decrypted;
  std::string archive_path = download.path();
  if (options.key != nullptr) {
    VESKO_ASSIGN_OR_RETURN(decrypted,
                           DecryptToTemp(download.path(), *options.key, options.temp_dir));
    archive_path = decrypted.path();
  }
  VESKO_ASSIGN_OR_RETURN(std::vector<std::string> written,
                         archive::Extract(archive_path, options.dest_dir));
  decrypted.Remove();
  download.Remove();
  return written;
}

Error FailedResponse(http::Response& resp) {
  // A body that cannot be read whole gives the status line; one too long to be an error
  // text says so.
  std::string body;
  auto all = ReadAll(*resp.body, kMaxTextBody);
  if (!all && all.error().Is(ErrorKind::kTooLarge)) {
    return Error::Wrap("Failure: " + style::SafeText(resp.status), all.error());
  }
  if (all) body = std::move(*all);
  return Error("Failure: " + style::SafeText(ServerErrorMessage(body, resp.status)));
}

Error UnexpectedStatus(const http::Response& resp) {
  // Over HTTP/1.1 the reason phrase could be the server's own text.
  return Error("server returned " + style::SafeText(resp.status));
}

Status CheckRoom(uint64_t listed, bool decrypted, const Folder& temp, const Folder& dest) {
  const auto add = [](uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; };
  const uint64_t temp_needs = decrypted ? add(listed, listed) : listed;
  if (temp.room && dest.room && temp.room->device == dest.room->device) {
    const uint64_t needs = add(temp_needs, listed);
    if (needs <= dest.room->free) return {};
    return Fail(fmt::format(
        "Failure: Not enough free space in {} for the download and the files ({} is on the "
        "same file system): they need {}, {} are free.",
        dest.path, temp.path, archive::SizeText(needs), archive::SizeText(dest.room->free)));
  }
  if (temp.room && temp_needs > temp.room->free) {
    return Fail(
        fmt::format("Failure: Not enough free space in {} for the download: it needs {}, {} are "
                    "free.",
                    temp.path, archive::SizeText(temp_needs), archive::SizeText(temp.room->free)));
  }
  if (dest.room && listed > dest.room->free) {
    return Fail(fmt::format(
        "Failure: Not enough free space in {} for the files: they need {}, {} are free.", dest.path,
        archive::SizeText(listed), archive::SizeText(dest.room->free)));
  }
  return {};
}

Status CheckRoomFor(uint64_t listed, const ReceiveOptions& options) {
  const std::string temp = options.temp_dir.empty() ? TempDir() : options.temp_dir;
  return CheckRoom(listed, options.key != nullptr, {temp, archive::RoomOf(temp)},
                   {options.dest_dir, archive::RoomOf(options.dest_dir)});
}

Result<TempFile> DecryptToTemp(const std::string& path, const encryption::Key& key,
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
  if (auto closed = out.CloseFile(); !closed) {
    out.Remove();
    return WrapFail("Failure: Cannot finalize the decrypted archive", closed.error());
  }
  return out;
}

int64_t ParseTotalSize(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
  }
  uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  constexpr uint64_t kMax = std::numeric_limits<int64_t>::max();
  if (ec == std::errc::result_out_of_range || magnitude > kMax) {
    return negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  }
  return negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
}

}  // namespace vesko::service
