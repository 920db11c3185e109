// The steps that touch the destination, handed in order to the write-behind thread.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "archive/extract_batch.h"
#include "archive/extract_destination.h"
#include "base/error.h"
#include "base/worker_pool.h"
#include "base/write_behind.h"

namespace vesko::archive::extraction {

// Everything that touches the destination happens in archive order, one step at a time:
// while entries are read and inflated on the caller's thread, their directories and
// (small) files are made on behind's thread, in batches of one block of bytes each, since a
// hand-over per file costs about as much as writing a small file. A large entry waits for
// the queue to empty (Flush) and is then placed by the caller. A batch is put in place by
// PlaceBatch, its files made on pool's threads (none: on behind's alone). dest and
// last_dir belong to the queue between a first Mkdir or Room and the next Flush; all must
// outlive it.
class DestinationQueue {
 public:
  DestinationQueue(WriteBehind& behind, Destination& dest, LastDir& last_dir,
                   WorkerPool* pool = nullptr)
      : behind_(behind), dest_(dest), last_dir_(last_dir), pool_(pool) {}

  // Queues making rel (the directory entry name, or a file's parent); nothing when rel was
  // the last one queued since the last Flush. Errors: behind's.
  Status Mkdir(std::string_view name, std::string_view rel);
  // Room for a file entry of size bytes (less than a block) in the current batch, a new
  // batch begun when it does not fit. Errors: behind's.
  Result<std::span<std::byte>> Room(size_t size);
  // Queues the file entry name at rel: the first n bytes of the last Room.
  void AddFile(std::string_view name, std::string_view rel, size_t n);
  // Every step queued so far is done, or the first failure among them (LinkInTheWay,
  // MkdirAll's, PlaceOf's, PlaceFile's); the destination is the caller's again.
  Status Flush();

 private:
  static constexpr size_t kMostItems = 1024;

  void submit();
  // Whether rel or a directory on its way is a file of the current batch.
  bool RunsThroughAFile(std::string_view rel) const;

  WriteBehind& behind_;
  Destination& dest_;
  LastDir& last_dir_;
  std::span<std::byte> block_;
  size_t used_ = 0;
  WorkerPool* pool_;
  std::vector<BatchItem> items_;
  std::unordered_set<std::string> files_;  // the rels of the current batch's files
  std::optional<std::string> queued_dir_;  // the last Mkdir since the last Flush
};

}  // namespace vesko::archive::extraction
