#include "archive/extract_queue.h"

#include <utility>

namespace vesko::archive::extraction {

Status DestinationQueue::Mkdir(std::string_view name, std::string_view rel) {
  if (queued_dir_ && *queued_dir_ == rel) return {};
  VESKO_RETURN_IF_ERROR(Room(0));
  items_.push_back({Item::kDir, std::string(name), std::string(rel), 0, 0});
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
  items_.push_back({Item::kFile, std::string(name), std::string(rel), used_, n});
  used_ += n;
}

Status DestinationQueue::Flush() {
  submit();
  queued_dir_.reset();
  return behind_.Flush();
}

void DestinationQueue::submit() {
  if (block_.empty()) return;
  behind_.Submit(used_,
                 [items = std::move(items_), &dest = dest_,
                  &last_dir = last_dir_](std::span<const std::byte> data) -> Status {
                   for (const Item& item : items) {
                     if (item.kind == Item::kDir) {
                       VESKO_ASSIGN_OR_RETURN(bool inside_dest, dest.MkdirAll(item.rel));
                       if (!inside_dest)
                         return Fail(LinkInTheWay(item.name, dest.FirstLink(item.rel)));
                       continue;
                     }
                     VESKO_ASSIGN_OR_RETURN(Place p, PlaceOf(item.name, dest, item.rel, last_dir));
                     auto write = [&](File& out) -> Status {
                       VESKO_RETURN_IF_ERROR(out.Write(data.subspan(item.offset, item.size)));
                       return {};
                     };
                     if (Status placed = PlaceFile(p, dest, write); !placed) return placed;
                   }
                   return {};
                 });
  items_.clear();
  block_ = {};
  used_ = 0;
}

}  // namespace vesko::archive::extraction
