#include "share/share.h"

#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <span>

#include <fmt/format.h>

#include "archive/extract.h"
#include "archive/staged_extract.h"
#include "base/saturating.h"
#include "base/write_behind.h"
#include "checksum/checksum.h"

namespace vesko::share {
namespace {

std::string_view worded(Voice voice, std::string_view failure, std::string_view plain) {
  return voice == Voice::kFailure ? failure : plain;
}

// The plain voice passes the cause on as it is.
Error wrapped(Voice voice, std::string_view failure, const Error& cause) {
  return voice == Voice::kFailure ? Error::Wrap(failure, cause) : cause;
}

// What each step of sealToTemp says when it fails.
struct SealTexts {
  std::string_view open, create, transform, finalize;
};

// The file at path passed through transform into a new temporary file named by pattern in
// temp_dir, returned closed and still owned; the new file is gone after any failure.
Result<TempFile> sealToTemp(const std::string& path, const std::string& pattern,
                            const std::string& temp_dir, const SealTexts& texts,
                            const std::function<Status(Writer&, Reader&)>& transform) {
  auto in = File::Open(path);
  if (!in) return WrapFail(texts.open, in.error());
  auto created = TempFile::Create(pattern, temp_dir);
  if (!created) return WrapFail(texts.create, created.error());
  TempFile out = std::move(*created);
  if (Status done = transform(out.file(), *in); !done) {
    out.Remove();
    return WrapFail(texts.transform, done.error());
  }
  if (Status closed = out.CloseFile(); !closed) {
    out.Remove();
    return WrapFail(texts.finalize, closed.error());
  }
  return out;
}

// A writer beside the download's own: it never fails the stream. The first failure is kept
// and nothing more is passed on after it.
class SideWriter final : public Writer {
 public:
  explicit SideWriter(Writer& to) : to_(to) {}
  Result<size_t> Write(std::span<const std::byte> data) override {
    if (ok_) ok_ = static_cast<bool>(to_.Write(data));
    return data.size();
  }
  bool ok() const { return ok_; }

 private:
  Writer& to_;
  bool ok_ = true;
};

// A temporary file made on the first byte written to it, so that it exists only once there
// is something to hold.
class LazyTempWriter final : public Writer {
 public:
  LazyTempWriter(std::string pattern, std::string dir)
      : pattern_(std::move(pattern)), dir_(std::move(dir)) {}
  Result<size_t> Write(std::span<const std::byte> data) override {
    if (!made_) {
      VESKO_ASSIGN_OR_RETURN(file_, TempFile::Create(pattern_, dir_));
      made_ = true;
    }
    return file_.file().Write(data);
  }
  // Closes the file; false when it was never made or closing failed.
  bool Close() { return made_ && static_cast<bool>(file_.CloseFile()); }
  TempFile Take() { return std::move(file_); }

 private:
  std::string pattern_, dir_;
  TempFile file_;
  bool made_ = false;
};

}  // namespace

Result<Packed> Pack(const archive::Inputs& inputs, const PackOptions& options) {
  Packed out;
  // The file that is sent is hashed as its last writer makes it, not read back after.
  checksum::Hasher hasher = checksum::New();
  VESKO_ASSIGN_OR_RETURN(out.archive, archive::ToTemp(inputs, options.temp_dir, options.progress,
                                                      options.encrypt ? nullptr : &hasher));

  std::string send_path = out.archive.path();
  if (options.encrypt) {
    auto key = encryption::NewKey();
    if (!key) return WrapFail("Failure: Cannot generate an encryption key", key.error());
    VESKO_ASSIGN_OR_RETURN(out.encrypted,
                           EncryptToTemp(out.archive.path(), *key, options.temp_dir, &hasher));
    out.key_text = encryption::EncodeKey(*key);
    send_path = out.encrypted.path();
  }
  out.checksum = checksum::Sum(hasher);

  auto opened = File::Open(send_path);
  if (!opened)
    return Fail(wrapped(options.voice, "Failure: Cannot open the archive", opened.error()));
  out.sending = std::move(*opened);
  auto size = out.sending.Size();
  if (!size) return Fail(wrapped(options.voice, "Failure: Cannot stat the archive", size.error()));
  out.size = static_cast<int64_t>(*size);
  return out;
}

Result<TempFile> EncryptToTemp(const std::string& archive_path, const encryption::Key& key,
                               const std::string& temp_dir, Writer* also) {
  return sealToTemp(
      archive_path, "vesko-upload-*.enc", temp_dir,
      {"Failure: Cannot open the archive", "Failure: Cannot create encrypted temp file",
       "Failure: Cannot encrypt the archive", "Failure: Cannot finalize the encrypted archive"},
      [&](Writer& out, Reader& in) {
        if (!also) return encryption::Encrypt(out, in, key);
        MultiWriter tee({&out, also});
        return encryption::Encrypt(tee, in, key);
      });
}

Result<TempFile> DecryptToTemp(const std::string& path, const encryption::Key& key,
                               const std::string& temp_dir) {
  return sealToTemp(
      path, "vesko-decrypt-*.zip", temp_dir,
      {"Failure: Cannot open the download", "Failure: Cannot create temp archive",
       "Failure: Cannot decrypt the archive", "Failure: Cannot finalize the decrypted archive"},
      [&](Writer& out, Reader& in) { return encryption::Decrypt(out, in, key); });
}

Result<std::vector<std::string>> Receive(Reader& part, std::string_view expected_checksum,
                                         const ReceiveOptions& options) {
  const Voice voice = options.voice;
  auto created = TempFile::Create("vesko-download-*.zip", options.temp_dir);
  if (!created) {
    return WrapFail(
        worded(voice, "Failure: Cannot create temp archive", "cannot create temp archive"),
        created.error());
  }
  TempFile download = std::move(*created);

  // Extraction starts while the archive streams in: entries are staged in the destination,
  // and put in place only after the checks below. For an encrypted share the stream is
  // decrypted as it comes, into the decrypted file and the stager at once. Neither may fail
  // the download: whatever goes wrong there, the usual path below takes over.
  std::unique_ptr<archive::StagedExtract> stage = archive::StagedExtract::Start(options.dest_dir);
  std::optional<LazyTempWriter> plain_file;
  std::optional<MultiWriter> plain;
  std::optional<encryption::DecryptWriter> decrypt;
  std::optional<SideWriter> side;
  if (stage && options.key != nullptr) {
    plain_file.emplace("vesko-decrypt-*.zip", options.temp_dir);
    plain.emplace(std::vector<Writer*>{&*plain_file, stage.get()});
    decrypt.emplace(*plain, *options.key);
    side.emplace(*decrypt);
  } else if (stage) {
    side.emplace(*stage);
  }

  // One pass: this thread receives into a block and moves the bar, a second one hashes and
  // writes the blocks before it.
  progress::Bar* bar = options.bar;
  checksum::Hasher hasher = checksum::New();
  std::vector<Writer*> sinks{&download.file()};
  if (!expected_checksum.empty()) sinks.push_back(&hasher);
  if (side) sinks.push_back(&*side);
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
    return WrapFail(
        worded(voice, "Failure: Cannot download the archive", "cannot download the archive"),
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
    // Nothing staged counts unless the whole stream opened; otherwise the file is decrypted
    // again from the start, which reports what went wrong in its own words.
    const bool streamed = decrypt && side->ok() && decrypt->Finish() && plain_file->Close();
    if (streamed) {
      decrypted = plain_file->Take();
    } else {
      if (stage) stage->GiveUp();
      if (plain_file) plain_file->Take().Remove();
      VESKO_ASSIGN_OR_RETURN(decrypted,
                             DecryptToTemp(download.path(), *options.key, options.temp_dir));
    }
    archive_path = decrypted.path();
  }
  archive::ExtractFrom from;
  if (stage && stage->Finish()) {
    VESKO_ASSIGN_OR_RETURN(auto committed, stage->Commit(archive_path));
    if (committed && stage->complete()) {
      decrypted.Remove();
      download.Remove();
      return std::move(*committed);
    }
    if (committed) from = {stage->entries().size(), std::move(*committed)};
  }
  stage.reset();
  VESKO_ASSIGN_OR_RETURN(std::vector<std::string> written,
                         archive::Extract(archive_path, options.dest_dir, std::move(from)));
  decrypted.Remove();
  download.Remove();
  return written;
}

std::function<Status(Reader&, std::string_view)> ReceiveEach(const ReceiveOptions& options,
                                                             std::vector<std::string>& written) {
  return [&options, &written](Reader& part, std::string_view expected_checksum) -> Status {
    VESKO_ASSIGN_OR_RETURN(std::vector<std::string> names,
                           Receive(part, expected_checksum, options));
    written.insert(written.end(), std::make_move_iterator(names.begin()),
                   std::make_move_iterator(names.end()));
    return {};
  };
}

Status CheckRoom(uint64_t listed, bool decrypted, const Folder& temp, const Folder& dest) {
  const uint64_t temp_needs = decrypted ? SaturatingAdd(listed, listed) : listed;
  if (temp.room && dest.room && temp.room->device == dest.room->device) {
    const uint64_t needs = SaturatingAdd(temp_needs, listed);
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

}  // namespace vesko::share
