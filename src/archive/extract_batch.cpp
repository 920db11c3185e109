#include "archive/extract_batch.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/file.h"

namespace vesko::archive::extraction {
namespace {

// One file of the batch on its way: its place, then its filled temporary file.
struct Pending {
  size_t item = 0;
  Place place;
  bool may_be_direct = false;  // the first of the batch aimed at its name
  bool direct = false;         // made at its name, since nothing stood there
  std::string temp;            // its name in place.dir; empty when none was made
  Status made;
  TempFile cleanup;  // known to the interrupt cleanup while it exists
};

void makeFile(Pending& f, const BatchItem& item, std::span<const std::byte> data,
              Destination& dest) {
  const std::span<const std::byte> bytes = data.subspan(item.offset, item.size);
  if (f.may_be_direct) {
    // Nothing stands at the name (O_EXCL: not even a link), so the whole, checked bytes go
    // there at once and no rename is needed; anything in the way takes the temporary file.
    const int fd = dest.CreateNew(*f.place.dir, f.place.base);
    if (fd >= 0) {
      f.direct = true;
      f.cleanup = TempFile::Adopt(f.place.abs);
      File out(fd, f.place.abs);
      Result<size_t> written = out.Write(bytes);
      f.made = written ? out.Close() : Fail(written.error());
      return;
    }
  }
  Result<std::pair<Fd, std::string>> temp = dest.CreateTemp(*f.place.dir, f.place.abs);
  if (!temp) {
    f.made = Fail(temp.error());
    return;
  }
  f.temp = std::move(temp->second);
  f.cleanup = TempFile::Adopt(dest.AbsOf(Destination::JoinRel(f.place.dir_rel, f.temp)));
  File out(temp->first.Release(), f.place.abs);
  Result<size_t> written = out.Write(bytes);
  f.made = written ? out.Close() : Fail(written.error());
}

// A file made directly was not there before: removing it puts things back as they were.
void discard(Pending& f) {
  if (f.direct) ::unlinkat(f.place.dir->get(), f.place.base.c_str(), 0);
  if (!f.temp.empty()) ::unlinkat(f.place.dir->get(), f.temp.c_str(), 0);
  f.temp.clear();
  f.direct = false;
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
  // A name the batch has already aimed at is renamed over in order, so the later one wins.
  std::unordered_set<std::string> aimed;
  for (size_t i = 0; i < limit; ++i) {
    const BatchItem& item = items[i];
    if (item.kind != BatchItem::kFile) continue;
    Result<Place> p = PlaceOf(item.name, dest, item.rel, last_dir);
    if (!p) {
      stop = p.error();
      limit = i;
      break;
    }
    const bool first = aimed.insert(p->abs).second;
    Pending f;
    f.item = i;
    f.place = std::move(*p);
    f.may_be_direct = first;
    files.push_back(std::move(f));
  }

  auto make = [&](size_t f) { makeFile(files[f], items[files[f].item], data, dest); };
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
    if (f.direct) {
      (void)f.cleanup.Release();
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
