/*
 * Collects directories and small files into a batch over one block from behind_, and hands the
 * batch over when the block or the item list is full, when a directory would run through a file in
 * it, or on Flush.
 */
#include "archive/extract_queue.h"

#include <utility>

namespace vesko::archive::extraction {

Status DestinationQueue::Mkdir(std::string_view name, std::string_view rel) {
  if (queued_dir_ && *queued_dir_ == rel) return {};
  // A batch makes its directories before its files: one that meets a file of the batch
  // must wait for that file, as it would one entry after another.
  if (RunsThroughAFile(rel)) submit();
  // Takes no bytes, but makes sure a block is held and the item limit is kept; without a block
  // submit would drop the item's turn.
  VESKO_RETURN_IF_ERROR(Room(0));
  items_.push_back({BatchItem::kDir, std::string(name), std::string(rel), 0, 0});
  queued_dir_ = std::string(rel);
  return {};
}

Result<std::span<std::byte>> DestinationQueue::Room(size_t size) {
  if (block_.empty() || size > block_.size() - used_ || items_.size() >= kMostItems) {
    submit();
    VESKO_ASSIGN_OR_RETURN(block_, behind_.Next());
  }
  return block_.subspan(used_, size);
}

void DestinationQueue::AddFile(std::string_view name, std::string_view rel, size_t n) {
  // Items store offsets into the block: files of 100 and 50 bytes lie at 0 and 100.
  items_.push_back({BatchItem::kFile, std::string(name), std::string(rel), used_, n});
  files_.emplace(rel);
  used_ += n;
}

Status DestinationQueue::Flush() {
  submit();
  // The caller may change the destination after this, so the next Mkdir must be queued even for
  // the same directory.
  queued_dir_.reset();
  return behind_.Flush();
}

bool DestinationQueue::RunsThroughAFile(std::string_view rel) const {
  if (files_.empty()) return false;
  // For "a/b/c" this tries "a/b/c", "a/b" and "a".
  for (size_t end = rel.size(); end != std::string_view::npos && end > 0;
       end = rel.rfind('/', end - 1)) {
    if (files_.contains(std::string(rel.substr(0, end)))) return true;
  }
  return false;
}

void DestinationQueue::submit() {
  if (block_.empty()) return;
  behind_.Submit(used_,
                 [items = std::move(items_), &dest = dest_, &last_dir = last_dir_,
                  pool = pool_](std::span<const std::byte> data) -> Status {
                   return PlaceBatch(items, data, dest, last_dir, pool);
                 });
  items_.clear();
  files_.clear();
  block_ = {};
  used_ = 0;
}

}  // namespace vesko::archive::extraction
