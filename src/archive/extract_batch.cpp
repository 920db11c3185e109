#include "archive/extract_batch.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <utility>
#include <vector>

#include "base/file.h"

namespace vesko::archive::extraction {
namespace {

// One file of the batch on its way: its place, then its filled temporary file.
struct Pending {
  size_t item = 0;
  Place place;
  std::string temp;  // its name in place.dir; empty when none was made
  Status made;
  TempFile cleanup;  // known to the interrupt cleanup while it exists
};

void makeTemp(Pending& f, const BatchItem& item, std::span<const std::byte> data,
              Destination& dest) {
  Result<std::pair<Fd, std::string>> temp = dest.CreateTemp(*f.place.dir, f.place.abs);
  if (!temp) {
    f.made = Fail(temp.error());
    return;
  }
  f.temp = std::move(temp->second);
  f.cleanup = TempFile::Adopt(dest.AbsOf(Destination::JoinRel(f.place.dir_rel, f.temp)));
  File out(temp->first.Release(), f.place.abs);
  Result<size_t> written = out.Write(data.subspan(item.offset, item.size));
  f.made = written ? out.Close() : Fail(written.error());
}

void discard(Pending& f) {
  if (!f.temp.empty()) ::unlinkat(f.place.dir->get(), f.temp.c_str(), 0);
  f.temp.clear();
  (void)f.cleanup.Release();
}

}  // namespace

Status PlaceBatch(std::span<const BatchItem> items, std::span<const std::byte> data,
                  Destination& dest, LastDir& last_dir, WorkerPool* pool) {
  // Items from limit on are not done: the one there failed (with stop) before any file.
  size_t limit = items.size();
  std::optional<Error> stop;
  std::vector<std::pair<size_t, std::string>> made;  // directory made, by which item
  std::vector<std::string> fresh;
  for (size_t i = 0; i < items.size(); ++i) {
    const BatchItem& item = items[i];
    if (item.kind != BatchItem::kDir) continue;
    fresh.clear();
    Result<bool> inside_dest = dest.MkdirAll(item.rel, &fresh);
    for (std::string& d : fresh) made.emplace_back(i, std::move(d));
    if (!inside_dest || !*inside_dest) {
      stop = !inside_dest ? inside_dest.error() : LinkInTheWay(item.name, dest.FirstLink(item.rel));
      limit = i;
      break;
    }
  }
  std::vector<Pending> files;
  for (size_t i = 0; i < limit; ++i) {
    const BatchItem& item = items[i];
    if (item.kind != BatchItem::kFile) continue;
    Result<Place> p = PlaceOf(item.name, dest, item.rel, last_dir);
    if (!p) {
      stop = p.error();
      limit = i;
      break;
    }
    files.push_back({i, std::move(*p), {}, {}, {}});
  }

  auto make = [&](size_t f) { makeTemp(files[f], items[files[f].item], data, dest); };
  if (pool != nullptr && files.size() > 1) {
    pool->ParallelFor(files.size(), make);
  } else {
    for (size_t f = 0; f < files.size(); ++f) make(f);
  }

  Status done;
  for (Pending& f : files) {
    if (done && !f.made) {
      done = std::move(f.made);
      limit = f.item;
    }
    if (!done) {
      discard(f);
      continue;
    }
    const Place& p = f.place;
    if (::renameat(p.dir->get(), f.temp.c_str(), p.dir->get(), p.base.c_str()) != 0) {
      done = Fail(ErrnoError("rename " + p.abs, errno));
      limit = f.item;
      discard(f);
      continue;
    }
    (void)f.cleanup.Release();
  }
  if (done && stop) done = Fail(std::move(*stop));
  if (!done) {
    // What items after the failing one made goes again, the deepest first.
    for (auto it = made.rbegin(); it != made.rend(); ++it) {
      if (it->first > limit) dest.Unmake(it->second);
    }
  }
  return done;
}

}  // namespace vesko::archive::extraction
