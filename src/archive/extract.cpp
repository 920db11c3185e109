#include "archive/extract.h"

#include <isa-l/igzip_lib.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <span>
#include <unordered_set>
#include <utility>

#include "archive/extract_destination.h"
#include "archive/extract_inflate.h"
#include "archive/extract_open.h"
#include "archive/extract_queue.h"
#include "archive/extract_space.h"
#include "archive/extract_zip.h"
#include "archive/paths.h"
#include "base/file.h"
#include "base/worker_pool.h"
#include "base/write_behind.h"

namespace vesko::archive {
namespace {

using extraction::Buffers;
using extraction::CheckFreeSpace;
using extraction::CopyAnyEntry;
using extraction::Destination;
using extraction::DestinationQueue;
using extraction::IsDirectoryEntry;
using extraction::LastDir;
using extraction::Place;
using extraction::PlaceFile;
using extraction::PlaceOf;
using extraction::SparseFileWriter;
using extraction::ZipArchive;
using extraction::ZipError;

constexpr size_t kExtractBufferSize = 1024 * 1024;
// Compressed bytes read per call: few system calls per entry.
constexpr size_t kCompressedBufferSize = 1024 * 1024;
// Threads that inflate a large entry's segments and make small files.
constexpr unsigned kMostThreads = 16;

// A Writer over a fixed buffer; an entry read for the second thread collects here.
class SpanWriter final : public Writer {
 public:
  explicit SpanWriter(std::span<std::byte> to) : to_(to) {}
  Result<size_t> Write(std::span<const std::byte> data) override {
    // Never reached: the copy stops at the declared size, which fits.
    if (data.size() > to_.size() - n_) return Fail("zip: entry larger than its buffer");
    std::memcpy(to_.data() + n_, data.data(), data.size());
    n_ += data.size();
    return data.size();
  }
  size_t size() const { return n_; }
  void Reset() { n_ = 0; }

 private:
  std::span<std::byte> to_;
  size_t n_ = 0;
};

// Writes one file entry to rel below the destination, its directory queued already. A
// small entry is read and checked here and queued; a large one waits for the queue, then
// is written from here, its blocks on the second thread.
Status writeZipEntry(zip_t* za, zip_uint64_t index, std::string_view name, Destination& dest,
                     std::string_view rel, const Buffers& buf, DestinationQueue& queue,
                     LastDir& last_dir) {
  zip_stat_t st;
  zip_stat_init(&st);
  const bool small = zip_stat_index(za, index, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE) &&
                     st.size < buf.behind->block_size();
  if (!small) {
    VESKO_RETURN_IF_ERROR(queue.Flush());
    VESKO_ASSIGN_OR_RETURN(Place p, PlaceOf(name, dest, rel, last_dir));
    return PlaceFile(p, dest, [&](File& out) -> Status {
      SparseFileWriter sparse(out);
      auto rewind = [&] { return sparse.Rewind(); };
      VESKO_RETURN_IF_ERROR(CopyAnyEntry(za, index, name, sparse, rewind, buf));
      return sparse.Finish();
    });
  }
  VESKO_ASSIGN_OR_RETURN(std::span<std::byte> room, queue.Room(static_cast<size_t>(st.size)));
  SpanWriter bytes(room);
  auto rewind = [&]() -> Status {
    bytes.Reset();
    return {};
  };
  VESKO_RETURN_IF_ERROR(CopyAnyEntry(za, index, name, bytes, rewind, buf));
  queue.AddFile(name, rel, bytes.size());
  return {};
}

}  // namespace

std::string TopLevelName(std::string_view name) {
  if (name.starts_with('/')) name.remove_prefix(1);
  return std::string(name.substr(0, name.find('/')));
}

Result<std::vector<std::string>> Extract(const std::string& archive_path,
                                         const std::string& destination) {
  return Extract(archive_path, destination, ExtractFrom{});
}

Result<std::vector<std::string>> Extract(const std::string& archive_path,
                                         const std::string& destination, ExtractFrom from) {
  VESKO_ASSIGN_OR_RETURN(std::string abs_dest, AbsPath(destination));

  auto opened = extraction::OpenArchive(archive_path);
  if (!opened) return WrapFail("cannot open the archive", opened.error());
  ZipArchive za = std::move(*opened);

  // Refused whole before anything is written.
  VESKO_RETURN_IF_ERROR(CheckFreeSpace(za.get(), abs_dest, from.entry));

  Destination dest(abs_dest);
  auto out_buf = std::make_unique_for_overwrite<std::byte[]>(kExtractBufferSize);
  auto in_buf = std::make_unique_for_overwrite<std::byte[]>(kCompressedBufferSize);
  auto inflate = std::make_unique<inflate_state>();
  // The threads stop before what their tasks use (the destination, the buffers) goes.
  WorkerPool pool(std::min(UsableCores(), kMostThreads));
  WriteBehind behind;
  const Buffers buf{{out_buf.get(), kExtractBufferSize},
                    {in_buf.get(), kCompressedBufferSize},
                    inflate.get(),
                    &behind,
                    &pool};
  std::vector<std::string> tops = std::move(from.names);
  std::unordered_set<std::string> seen(tops.begin(), tops.end());

  // A directory is made only once every file queued before it is in place: a file entry
  // and a directory of the same name then meet in archive order, as they would one by one.
  LastDir last_dir;
  DestinationQueue queue(behind, dest, last_dir, &pool);
  Status done = [&]() -> Status {
    const zip_int64_t count = zip_get_num_entries(za.get(), 0);
    for (auto i = static_cast<zip_int64_t>(from.entry); i < count; ++i) {
      const auto index = static_cast<zip_uint64_t>(i);
      const char* raw = zip_get_name(za.get(), index, ZIP_FL_ENC_RAW);
      if (raw == nullptr) return Fail(ZipError(zip_get_error(za.get())));
      const std::string name = raw;
      VESKO_ASSIGN_OR_RETURN(const std::string rel_path, dest.Resolve(name));
      const std::string_view rel = rel_path;

      // The name as written, not as stored: "a.jpg/../.bashrc" lands on, and reports, .bashrc.
      if (std::string top = TopLevelName(rel); !top.empty() && seen.insert(top).second) {
        tops.push_back(std::move(top));
      }

      if (IsDirectoryEntry(za.get(), index, name)) {
        VESKO_RETURN_IF_ERROR(queue.Mkdir(name, rel));
        continue;
      }
      const size_t slash = rel.rfind('/');
      VESKO_RETURN_IF_ERROR(queue.Mkdir(
          name, slash == std::string_view::npos ? std::string_view() : rel.substr(0, slash)));
      VESKO_RETURN_IF_ERROR(writeZipEntry(za.get(), index, name, dest, rel, buf, queue, last_dir));
    }
    return {};
  }();
  // What is still queued lands (or fails, which happened first) before anything is said.
  VESKO_RETURN_IF_ERROR(queue.Flush());
  VESKO_RETURN_IF_ERROR(done);
  return tops;
}

}  // namespace vesko::archive
