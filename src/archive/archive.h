// Packing files and folders into one zip archive for sharing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/file.h"
#include "base/io.h"

namespace vesko::archive {

// Progress of a packing run: (input bytes written into the archive so far, total).
using ProgressFunc = std::function<void(int64_t written, int64_t total)>;

// One path given for sharing, as the upload summary shows it.
struct InputSummary {
  std::string path;            // as given
  std::optional<Error> error;  // its status could not be read: "stat PATH: reason"
  bool is_folder = false;      // a directory after following symbolic links
  int64_t file_count = 0;      // non-directories inside a folder (see Scan); 0 for a file
  int64_t size = 0;            // a file's size (links followed); a folder's counted sizes
};

// One file as the packer reads it: views into the PackList that holds it, valid while the
// list lives unchanged.
struct PackEntry {
  std::string_view source;  // path to open: the given path, or a folder's path joined with names
  std::string_view name;    // entry name in the archive
  int64_t size = 0;         // size after following symbolic links, when scanned
};

// The files to pack, in order. A tree of small files has hundreds of thousands of them, so
// each is one record in a few shared blocks (its size, then its source, then its name
// unless that is the source's tail, as it is but for paths given with "." or ".."
// elements): some 40 bytes a file instead of two strings and their allocations.
class PackList {
 public:
  class Iterator {
   public:
    Iterator() = default;
    PackEntry operator*() const;
    Iterator& operator++();
    bool operator==(const Iterator&) const = default;

   private:
    friend class PackList;
    Iterator(const PackList* list, size_t block, size_t at) : list_(list), block_(block), at_(at) {}
    const PackList* list_ = nullptr;
    size_t block_ = 0;  // blocks_.size() at the end
    size_t at_ = 0;     // where the record starts in its block
  };

  // Appends one file; the bytes are copied.
  void Add(std::string_view source, std::string_view name, int64_t size);
  // Appends every file of other (another list), in its order.
  void Append(const PackList& other);

  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  Iterator begin() const { return {this, 0, 0}; }
  Iterator end() const { return {this, blocks_.size(), 0}; }

 private:
  // A record never straddles two blocks; blocks grow to kBlockSize, so a short list (one
  // folder's part of a walk) takes no more than it holds.
  static constexpr size_t kBlockSize = 64 * 1024;
  std::vector<std::vector<char>> blocks_;
  size_t count_ = 0;
  size_t bytes_ = 0;  // all records together
};

// What one walk over the inputs found.
struct Inputs {
  std::vector<InputSummary> summaries;  // one per path, in the order given
  PackList entries;                     // files in packing order
  // The walk's first failure on the packer's side (a path or link target that cannot be
  // read, a folder that cannot be listed, a name outside the root): packing writes
  // entries, then fails with it, as a walk during packing would have. Unset: none.
  std::optional<Error> pack_error;
  // The first path, in packing order, that the packer would read and that is neither a
  // regular file nor a folder after following links (a named pipe, a device, a socket, or
  // a link to one): "\"PATH\" is a named pipe, not a regular file or folder", or
  // "\"PATH\" links to a character device, ...". ToTemp refuses such inputs before it
  // creates anything. Unset: none.
  std::optional<Error> refused;
  // The progress total: every non-directory under the paths, the paths themselves
  // included, without following any symbolic link (a link counts with its own size and a
  // link to a folder is not entered); unreadable entries and unlistable folders add 0.
  int64_t total_size = 0;
};

// Walks paths once, in order, for the summary, the progress total and the packer. Never
// fails: what the summary cannot read it leaves out, what the packer cannot read ends
// entries with pack_error. Reads metadata only. The packer opens entries by their source
// path, so relative paths need the same working directory for Scan and ToTemp. A folder's
// contents may be walked on a second thread, which blocks every signal.
//
// The views differ on symbolic links, and the walk keeps both:
// - packer: the status after following links, the paths themselves included. A link to a
//   file is stored under the link's name with the target's contents; a link to a folder
//   is walked like a folder; entries come in byte-wise name order, depth first.
// - summary: a path's own status after following links (a link given as the path is a
//   folder or a file of its target's size), but inside a folder nothing is followed: a
//   link there, or a link to a folder given as the path itself, is one entry of the
//   link's own size, and a link to a folder is not entered.
Inputs Scan(const std::vector<std::string>& paths);

// Packs the scanned files, in order, into a new temporary file "vesko-upload-<digits>.zip"
// (0600, created exclusively) in temp_dir, or when temp_dir is empty in TMPDIR, else /tmp.
// The returned owner removes the file when it goes, unless released; the descriptor is
// closed. With a callback, it runs on the calling thread after every block of up to
// 32 KiB of input, with inputs.total_size as the total. Compression runs on worker
// threads, one per core; memory stays bounded whatever the input size. The archive never
// reads itself: an entry whose path leads to the archive being written by the time it is
// opened (same device and inode) is left out without a word. Errors:
//   "Failure: Cannot build archive: <cause>"     (inputs.refused, before any file is made)
//   "Failure: Cannot create temp archive: <cause>"
//   "Failure: Cannot build archive: <cause>"     (opening or reading a file, pack_error; a
//                                                 file that is no longer regular when
//                                                 opened fails as refused does)
//   "Failure: Cannot finalize archive: <cause>"
//   "Failure: Cannot build archive: stopped"      (StopRequested() on this thread, checked
//                                                 before every block read; kInterrupted)
// On every failure the temporary file is removed. With also, every byte written to the
// file is written to it too, right after and in file order (the writer only appends), so a
// hasher there sees exactly the finished file; its errors fail the build as the file's do.
Result<TempFile> ToTemp(const Inputs& inputs, const std::string& temp_dir,
                        const ProgressFunc& progress = {}, Writer* also = nullptr);

// A fresh random archive name in the version-4 UUID form, "<8>-<4>-<4>-<4>-<12>.zip" in
// lower-case hex; "vesko-<unix nanoseconds>.zip" if the random source fails.
std::string RandomName();

// ---- Internal steps, declared for tests. ----

// The folder entry names of path are relative to: "." for a local path; else the lexical
// parent, or for a path ending in ".." the parent of its absolute form. Fails only when
// the working directory is unreadable.
Result<std::string> ArchiveRoot(std::string_view path);

// Wraps the data stream of the current entry and reports every successful write to fn
// with the running count shared by all entries of one archive.
class ProgressWriter final : public Writer {
 public:
  ProgressWriter(Writer& w, int64_t& written, ProgressFunc fn, int64_t total)
      : w_(w), written_(written), fn_(std::move(fn)), total_(total) {}
  Result<size_t> Write(std::span<const std::byte> data) override;

 private:
  Writer& w_;
  int64_t& written_;
  ProgressFunc fn_;
  int64_t total_;
};

}  // namespace vesko::archive
