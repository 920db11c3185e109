// A share on disk, both ways: the inputs packed into the one file that is sent (zip,
// optional end-to-end encryption, checksum), and one received archive hashed, checked,
// decrypted and extracted. Knows nothing of the service: the upload command and the
// explorer hand the packed file to it, and connect its download parts to Receive.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive.h"
#include "archive/extract.h"
#include "base/error.h"
#include "base/file.h"
#include "base/io.h"
#include "encryption/encryption.h"
#include "progress/progress.h"

namespace vesko::share {

// How errors are worded: the share commands' "Failure: Cannot ..." or the explorer's plain
// lower-case texts.
enum class Voice { kFailure, kPlain };

// What Pack makes of the inputs.
struct PackOptions {
  std::string temp_dir;            // "" for the system's temporary directory
  archive::ProgressFunc progress;  // moved while the zip is written; none when empty
  bool encrypt = false;            // a fresh key, and the zip encrypted with it
  Voice voice = Voice::kFailure;
};

// The file that goes to the server, with what the server is told about it.
struct Packed {
  // Declared in this order so that they go in reverse: the file being sent is closed,
  // then the encrypted archive removed, then the archive.
  TempFile archive;    // "vesko-upload-*.zip"
  TempFile encrypted;  // "vesko-upload-*.enc", only when encrypted
  File sending;        // the file to send, open
  int64_t size = 0;    // its size
  std::string checksum;
  std::string key_text;  // empty unless encrypted
};

// Packs the scanned inputs into a temporary zip (archive::ToTemp), encrypts it when asked,
// checksums what will be sent (as it is written) and opens it. The temporary files are gone
// after any error. Errors: the packer's unchanged; "Failure: Cannot generate an encryption
// key: <cause>"; EncryptToTemp's; "Failure: Cannot open the archive: <cause>" and "Failure:
// Cannot stat the archive: <cause>", or in the plain voice the causes alone.
Result<Packed> Pack(const archive::Inputs& inputs, const PackOptions& options);

// Encrypts the archive at archive_path into a new "vesko-upload-*.enc" in temp_dir and
// returns its owner (closed, removed when the owner goes). Errors:
//   "Failure: Cannot open the archive: <cause>"
//   "Failure: Cannot create encrypted temp file: <cause>"
//   "Failure: Cannot encrypt the archive: <cause>"
//   "Failure: Cannot finalize the encrypted archive: <cause>"
// No file is left behind on failure. With also, every encrypted byte is written to it too,
// right after the file and in file order.
Result<TempFile> EncryptToTemp(const std::string& archive_path, const encryption::Key& key,
                               const std::string& temp_dir, Writer* also = nullptr);

// Decrypts the file at path into a new "vesko-decrypt-*.zip" in temp_dir, returned closed
// and still owned (removed when the owner goes). Errors: "Failure: Cannot open the
// download: <cause>", "Failure: Cannot create temp archive: <cause>", "Failure: Cannot
// decrypt the archive: <cause>", "Failure: Cannot finalize the decrypted archive: <cause>";
// the new file is gone after any.
Result<TempFile> DecryptToTemp(const std::string& path, const encryption::Key& key,
                               const std::string& temp_dir);

// What Receive does with one downloaded archive.
struct ReceiveOptions {
  progress::Bar* bar = nullptr;          // moved by every byte received; none when null
  const encryption::Key* key = nullptr;  // set: the archive is decrypted before extraction
  std::string temp_dir;                  // "" for the system's temporary directory
  std::string dest_dir = ".";            // the archive is extracted under it
  Voice voice = Voice::kFailure;
};

// A folder a download writes to, and the room there (nullopt: unknown, nothing is refused).
struct Folder {
  std::string path;
  std::optional<archive::Room> room;
};

// Whether a download whose lookup lists listed bytes in all fits, told before anything is
// fetched: temp must hold the archive, twice when it is decrypted (the download and its
// plain copy stand there at once), and dest the extracted files; when both lie on one file
// system, all of it at once. The archive is taken to be as large as what it holds. The
// sizes are told as the listing tells them (archive::SizeText). Errors:
//   "Failure: Not enough free space in TEMP for the download: it needs N, M are free."
//   "Failure: Not enough free space in DEST for the files: they need N, M are free."
//   "Failure: Not enough free space in DEST for the download and the files (TEMP is on the
//    same file system): they need N, M are free."
Status CheckRoom(uint64_t listed, bool decrypted, const Folder& temp, const Folder& dest);

// CheckRoom for the folders of options (temp_dir empty: the system's temporary directory),
// their room asked now (archive::RoomOf); decrypted when options has a key.
Status CheckRoomFor(uint64_t listed, const ReceiveOptions& options);

// Streams one archive from part into a temporary "vesko-download-*.zip" (bar if any, hash,
// then file, in one pass), checks it against expected_checksum when that is not empty,
// decrypts it when a key is given and extracts it into options.dest_dir. While it streams
// in, its entries (decrypted as they come, into "vesko-decrypt-*.zip" too) are already
// inflated into a hidden staging folder in dest_dir (archive::StagedExtract) when dest_dir
// exists; they are put in place only once the checks passed and the central directory
// agrees, and archive::Extract writes what the stager did not reach (all of it when the
// directory disagrees), so the result is the same either way. The temporary files and the
// staging folder are gone when it returns. Errors, worded by the voice: "Failure: Cannot
// create temp archive: <cause>" / "cannot create temp archive: <cause>"; "Failure: Cannot
// download the archive: <cause>" / "cannot download the archive: <cause>" (a read, a write
// or the bar's count refused); "Failure: checksum mismatch, the downloaded file is
// corrupted (expected X, got Y)"; DecryptToTemp's and archive::Extract's unchanged. Returns
// Extract's names: the top-level names actually written.
Result<std::vector<std::string>> Receive(Reader& part, std::string_view expected_checksum,
                                         const ReceiveOptions& options);

// A download's part callback: every part goes to Receive with options (read when the part
// comes, so a bar set later counts), and the names it writes are appended to written, one
// list per archive joined (a name two archives hold comes twice). Both must outlive it.
std::function<Status(Reader& part, std::string_view expected_checksum)> ReceiveEach(
    const ReceiveOptions& options, std::vector<std::string>& written);

}  // namespace vesko::share
