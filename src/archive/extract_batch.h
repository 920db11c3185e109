// A batch of small entries put in place on several threads, with the outcome of doing them
// one by one in archive order.
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "archive/extract_destination.h"
#include "base/error.h"
#include "base/worker_pool.h"

namespace vesko::archive::extraction {

// A directory to make (the directory entry, or a file's parent) or a small file entry whose
// bytes are data[offset, offset + size) of the batch.
struct BatchItem {
  enum Kind { kDir, kFile } kind;
  std::string name;  // as stored, for messages
  std::string rel;
  size_t offset = 0;
  size_t size = 0;
};

// Puts items in place below dest. The costly part of a small file is its creation, write
// and close, so the files' hidden temporary files are made and filled on pool's threads
// (or the caller's alone without pool) and then renamed over their targets in order on
// the calling thread. The directories are made first, in order, which must not change
// the outcome: the caller ends a batch before a directory whose path is, or runs through,
// a file of the batch. The outcome is that of one entry after another: a later file of a
// name wins; the first failing item's error comes back, every item before it in place and
// none after it: their temporary files are removed, and so are the directories that items
// after it made. Errors: LinkInTheWay, MkdirAll's, PlaceOf's, those of PlaceFile.
Status PlaceBatch(std::span<const BatchItem> items, std::span<const std::byte> data,
                  Destination& dest, LastDir& last_dir, WorkerPool* pool);

}  // namespace vesko::archive::extraction
