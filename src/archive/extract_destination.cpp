#include "archive/extract_destination.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>

#include "archive/paths.h"
#include "base/strings.h"

namespace vesko::archive::extraction {
namespace {

// openat2 with RESOLVE_BENEATH: links are followed only while they stay below at.
int openat2(int at, const std::string& rel, int flags, mode_t mode) {
  open_how how{};
  how.flags = static_cast<__u64>(flags);
  how.mode = static_cast<__u64>((flags & O_CREAT) ? mode : 0);
  how.resolve = static_cast<__u64>(RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS);
  for (int attempt = 0;; ++attempt) {
    long fd = ::syscall(SYS_openat2, at, rel.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    // A concurrent rename somewhere below: try again a few times.
    if ((errno != EAGAIN && errno != EINTR) || attempt >= 7) return -1;
  }
}

// Without openat2: walk element by element and refuse every symbolic link, so nothing
// can lead outside (links inside the destination are refused too).
int openNoLinks(int at, const std::string& rel, int flags, mode_t mode) {
  Fd cur(::openat(at, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (cur.get() < 0) return -1;
  size_t start = 0;
  for (;;) {
    size_t end = rel.find('/', start);
    const std::string comp = rel.substr(start, end == std::string::npos ? end : end - start);
    const bool last = end == std::string::npos;
    int next = last ? ::openat(cur.get(), comp.c_str(), flags | O_NOFOLLOW, mode)
                    : ::openat(cur.get(), comp.c_str(),
                               O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      // A link where a directory or the file was expected: reported like openat2's
      // escape, so the entry counts as unsafe.
      const int err = errno;
      struct stat st;
      const bool link = (err == ENOTDIR || err == ELOOP) &&
                        ::fstatat(cur.get(), comp.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                        S_ISLNK(st.st_mode);
      errno = link ? EXDEV : err;
      return -1;
    }
    if (last) return next;
    cur = Fd(next);
    start = end + 1;
  }
}

// Unpredictable names without a system call per file: one random seed, then a counter
// through a mixing function (the work file is made with O_EXCL whatever the name).
uint64_t randomDigits() {
  static const uint64_t kSeed = [] {
    uint64_t r = 0;
    if (::getrandom(&r, sizeof r, 0) != static_cast<ssize_t>(sizeof r)) {
      r = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    }
    return r;
  }();
  static std::atomic<uint64_t> counter{0};
  // splitmix64
  uint64_t z = kSeed + 0x9e3779b97f4a7c15 * (counter.fetch_add(1, std::memory_order_relaxed) + 1);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
  z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
  return (z ^ (z >> 31)) % 10'000'000'000;
}

}  // namespace

Error UnsafePath(std::string_view name) {
  return Error("unsafe path in archive: " + QuoteText(name));
}

Error LinkInTheWay(std::string_view name, std::string_view link) {
  if (link.empty()) {
    return Error("a symbolic link in the destination is in the way of the entry " +
                 QuoteText(name));
  }
  return Error(fmt::format("a symbolic link in the destination is in the way: {} (entry {})", link,
                           QuoteText(name)));
}

Destination::Destination(std::string abs)
    : abs_(std::move(abs)), inside_(abs_ == "/" ? "/" : abs_ + "/") {}

Result<std::string> Destination::Resolve(std::string_view name) const {
  const std::string target = JoinPath(abs_, name);
  if (target == abs_) return std::string();
  if (!target.starts_with(inside_)) return Fail(UnsafePath(name));
  return target.substr(inside_.size());
}

std::string Destination::AbsOf(std::string_view rel) const {
  return rel.empty() ? abs_ : JoinPath(abs_, rel);
}

std::string Destination::JoinRel(std::string_view dir, std::string_view name) {
  return dir.empty() ? std::string(name) : std::string(dir) + "/" + std::string(name);
}

Result<bool> Destination::MkdirAll(std::string_view rel, std::vector<std::string>* made) {
  VESKO_RETURN_IF_ERROR(open());
  if (rel.empty() || made_.contains(std::string(rel))) return true;
  // Longest prefix already known to exist.
  size_t done = 0;  // length of that prefix in rel
  for (size_t pos = rel.rfind('/'); pos != std::string_view::npos && pos > 0;
       pos = rel.rfind('/', pos - 1)) {
    if (made_.contains(std::string(rel.substr(0, pos)))) {
      done = pos;
      break;
    }
  }
  Fd parent;
  if (done > 0) {
    VESKO_ASSIGN_OR_RETURN(parent, OpenDirBelow(rel.substr(0, done)));
    if (parent.get() < 0) return false;
  }
  while (done < rel.size()) {
    const size_t start = done == 0 ? 0 : done + 1;
    size_t end = rel.find('/', start);
    if (end == std::string_view::npos) end = rel.size();
    const std::string comp(rel.substr(start, end - start));
    const std::string_view prefix = rel.substr(0, end);
    const int at = parent.get() >= 0 ? parent.get() : dir_.get();
    if (::mkdirat(at, comp.c_str(), 0755) == 0) {
      if (made != nullptr) made->emplace_back(prefix);
    } else if (errno != EEXIST) {
      return Fail(ErrnoError("mkdir " + AbsOf(prefix), errno));
    }
    VESKO_ASSIGN_OR_RETURN(Fd next, OpenDirBelow(prefix));
    if (next.get() < 0) return false;
    parent = std::move(next);
    made_.emplace(prefix);
    done = end;
  }
  return true;
}

void Destination::Unmake(const std::string& rel) {
  if (dir_.get() >= 0 && !rel.empty()) {
    // Beneath the destination, as it was made; nothing but an empty directory goes.
    Fd parent;
    const size_t slash = rel.rfind('/');
    if (slash != std::string::npos) {
      parent = Fd(
          OpenBeneath(dir_.get(), rel.substr(0, slash), O_PATH | O_DIRECTORY | O_CLOEXEC, 0));
    }
    const int at = slash == std::string::npos ? dir_.get() : parent.get();
    if (at >= 0) ::unlinkat(at, rel.substr(slash + 1).c_str(), AT_REMOVEDIR);
  }
  made_.erase(rel);
}

Result<Fd> Destination::OpenDir(std::string_view rel) {
  VESKO_RETURN_IF_ERROR(open());
  return OpenDirBelow(rel.empty() ? "." : rel);
}

bool Destination::Escapes(std::string_view rel) {
  if (no_openat2_) return true;
  Fd fd(openat2(dir_.get(), std::string(rel), O_PATH | O_CLOEXEC, 0));
  return fd.get() < 0 && errno == EXDEV;
}

std::string Destination::FirstLink(std::string_view rel) {
  if (dir_.get() < 0) return "";
  Fd cur(::openat(dir_.get(), ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  for (size_t start = 0; cur.get() >= 0;) {
    const size_t end = std::min(rel.find('/', start), rel.size());
    const std::string comp(rel.substr(start, end - start));
    struct stat st;
    if (::fstatat(cur.get(), comp.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return "";
    if (S_ISLNK(st.st_mode)) return AbsOf(rel.substr(0, end));
    if (end == rel.size()) return "";
    cur = Fd(::openat(cur.get(), comp.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    start = end + 1;
  }
  return "";
}

Result<std::pair<Fd, std::string>> Destination::CreateTemp(const Fd& dir,
                                                           const std::string& target) {
  for (int attempt = 0;; ++attempt) {
    std::string name = fmt::format(".vesko-extract-{}", randomDigits());
    int fd = OpenBeneath(dir.get(), name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return std::pair{Fd(fd), std::move(name)};
    if (errno != EEXIST || attempt >= 100) return Fail(ErrnoError("open " + target, errno));
  }
}

int Destination::CreateNew(const Fd& dir, const std::string& base) {
  return OpenBeneath(dir.get(), base, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}

// The destination is made on first use, as a plain path: the caller chose it.
Status Destination::open() {
  if (dir_.get() >= 0) return {};
  std::string built;
  for (size_t pos = 1; pos <= abs_.size(); ++pos) {
    if (pos != abs_.size() && abs_[pos] != '/') continue;
    built = abs_.substr(0, pos);
    if (::mkdir(built.c_str(), 0755) != 0 && errno != EEXIST) {
      return Fail(ErrnoError("mkdir " + built, errno));
    }
  }
  int fd = ::open(abs_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(ErrnoError("open " + abs_, errno));
  dir_ = Fd(fd);
  // openat2 is missing before Linux 5.6, and a seccomp filter may refuse it with any
  // error (EPERM, ENOSYS, ...). One call that must succeed tells which walk to use.
  Fd probe(openat2(dir_.get(), ".", O_PATH | O_DIRECTORY | O_CLOEXEC, 0));
  no_openat2_ = probe.get() < 0;
  return {};
}

// Fd -1 means an escape; any other failure is an error.
Result<Fd> Destination::OpenDirBelow(std::string_view rel) {
  int fd = OpenBeneath(dir_.get(), std::string(rel), O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) {
    if (errno == EXDEV) return Fd();
    return Fail(ErrnoError("mkdir " + AbsOf(rel), errno));
  }
  return Fd(fd);
}

// Opens rel below the directory at (the destination or one opened beneath it).
int Destination::OpenBeneath(int at, const std::string& rel, int flags, mode_t mode) {
  if (no_openat2_) return openNoLinks(at, rel, flags, mode);
  return openat2(at, rel, flags, mode);
}

Result<Place> PlaceOf(std::string_view name, Destination& dest, std::string_view rel,
                      LastDir& last) {
  Place p;
  p.abs = dest.AbsOf(rel);
  // The destination itself cannot become a file.
  if (rel.empty()) return Fail(ErrnoError("open " + p.abs, EISDIR));
  const size_t slash = rel.rfind('/');
  p.dir_rel = std::string(slash == std::string_view::npos ? "" : rel.substr(0, slash));
  p.base = std::string(slash == std::string_view::npos ? rel : rel.substr(slash + 1));

  if (!last.fd || last.rel != p.dir_rel) {
    VESKO_ASSIGN_OR_RETURN(Fd dir, dest.OpenDir(p.dir_rel));
    if (dir.get() < 0) return Fail(LinkInTheWay(name, dest.FirstLink(p.dir_rel)));
    last = {p.dir_rel, std::make_shared<const Fd>(std::move(dir))};
  }
  p.dir = last.fd;
  struct stat existing;
  if (::fstatat(p.dir->get(), p.base.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(existing.st_mode)) return Fail(ErrnoError("open " + p.abs, EISDIR));
    // A link that leads outside stops extraction, as an entry through it would have.
    if (S_ISLNK(existing.st_mode) && dest.Escapes(rel)) return Fail(LinkInTheWay(name, p.abs));
  }
  return p;
}

Status PlaceFile(const Place& p, Destination& dest, const std::function<Status(File&)>& fill) {
  VESKO_ASSIGN_OR_RETURN(auto temp, dest.CreateTemp(*p.dir, p.abs));
  const std::string& temp_name = temp.second;
  // Known to the interrupt cleanup while it exists; removed here through dir otherwise.
  TempFile cleanup = TempFile::Adopt(dest.AbsOf(Destination::JoinRel(p.dir_rel, temp_name)));
  auto discard = [&] {
    ::unlinkat(p.dir->get(), temp_name.c_str(), 0);
    (void)cleanup.Release();
  };
  File out(temp.first.Release(), p.abs);
  Status written = fill(out);
  if (written) written = out.Close();
  if (!written) {
    discard();
    return written;
  }
  if (::renameat(p.dir->get(), temp_name.c_str(), p.dir->get(), p.base.c_str()) != 0) {
    const int err = errno;
    discard();
    return Fail(ErrnoError("rename " + p.abs, err));
  }
  (void)cleanup.Release();
  return {};
}

Result<size_t> SparseFileWriter::Write(std::span<const std::byte> data) {
  static constexpr std::byte kZeros[kHoleBlock] = {};
  size_t at = 0;
  while (at < data.size()) {
    // Up to the next aligned boundary of the file, so holes match the file's own blocks.
    const size_t room = kHoleBlock - static_cast<size_t>(offset_ % kHoleBlock);
    const size_t n = std::min(room, data.size() - at);
    const std::span<const std::byte> piece = data.subspan(at, n);
    // Zeros short of a block count too: the inflated blocks need not end on a boundary,
    // and a block written in two parts is skipped in two parts.
    if (std::memcmp(piece.data(), kZeros, n) == 0) {
      skipped_ += n;
    } else {
      if (skipped_ > 0) {
        VESKO_RETURN_IF_ERROR(file_.Seek(offset_));
        skipped_ = 0;
      }
      VESKO_RETURN_IF_ERROR(file_.Write(piece));
    }
    offset_ += n;
    at += n;
  }
  return data.size();
}

namespace {

// Sets the file's size to size and its position there.
Status truncateTo(File& file, uint64_t size) {
  if (::ftruncate(file.fd(), static_cast<off_t>(size)) != 0) {
    return Fail(ErrnoError("truncate " + file.path(), errno));
  }
  return file.Seek(size);
}

}  // namespace

Status SparseFileWriter::Finish() {
  if (skipped_ == 0) return {};
  VESKO_RETURN_IF_ERROR(truncateTo(file_, offset_));
  skipped_ = 0;
  return {};
}

Status SparseFileWriter::Rewind() {
  VESKO_RETURN_IF_ERROR(truncateTo(file_, 0));
  offset_ = 0;
  skipped_ = 0;
  return {};
}

}  // namespace vesko::archive::extraction
