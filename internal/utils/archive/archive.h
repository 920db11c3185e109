// Packing files and folders into one zip archive for sharing.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/io.h"

namespace vesko::archive {

class ZipWriter;

// Progress of a packing run: (input bytes written into the archive so far, total).
using ProgressFunc = std::function<void(int64_t written, int64_t total)>;

// Sum of the sizes of every non-directory under paths, walked without following
// symbolic links (a link counts with its own size). Unreadable entries and unlistable
// folders are skipped; never fails in practice. Reads directory metadata only.
Result<int64_t> TotalSize(const std::vector<std::string>& paths);

// Packs paths, in order, into a new temporary file "vesko-upload-<digits>.zip" in the
// temporary directory (0600, created exclusively) and returns its full path; the caller
// owns the file. With a callback the total is measured first (TotalSize) and the callback
// runs on the calling thread after every block of up to 32 KiB of input; without one
// nothing is measured. Compression runs on worker threads, one per core; memory stays
// bounded whatever the input size. Errors:
//   "Failure: Cannot create temp archive: <cause>"
//   "Failure: Cannot build archive: <cause>"     (status, listing, opening, reading a file)
//   "Failure: Cannot finalize archive: <cause>"
// On every failure the temporary file is removed.
Result<std::string> ToTemp(const std::vector<std::string>& paths, const ProgressFunc& progress = {});

// A fresh random archive name in the version-4 UUID form, "<8>-<4>-<4>-<4>-<12>.zip" in
// lower-case hex; "vesko-<unix nanoseconds>.zip" if the random source fails.
std::string RandomName();

// ---- Internal steps, declared for tests. ----

// The folder entry names of path are relative to: "." for a local path; else the lexical
// parent, or for a path ending in ".." the parent of its absolute form. Fails only when
// the working directory is unreadable.
Result<std::string> archiveRoot(std::string_view path);

// Wraps the data stream of the current entry and reports every successful write to fn
// with the running count shared by all entries of one archive.
class progressWriter final : public Writer {
 public:
  progressWriter(Writer& w, int64_t& written, ProgressFunc fn, int64_t total)
      : w_(w), written_(written), fn_(std::move(fn)), total_(total) {}
  Result<size_t> Write(std::span<const std::byte> data) override;

 private:
  Writer& w_;
  int64_t& written_;
  ProgressFunc fn_;
  int64_t total_;
};

// Adds path (recursively for folders, names sorted byte-wise, following symbolic links)
// to zw with entry names relative to root. buf is the copy buffer. The first failure is
// returned unchanged: "stat PATH: reason", "open PATH: reason", "read PATH: reason", ...
Status addToZip(ZipWriter& zw, const std::string& root, const std::string& path, int64_t& written,
                const ProgressFunc* progress, int64_t total, std::span<std::byte> buf);

}  // namespace vesko::archive
