#include "internal/utils/archive/extract.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <unordered_set>

#include <fmt/format.h>

#include "internal/base/fd.h"
#include "internal/base/file.h"
#include "internal/base/strings.h"
#include "internal/base/write_behind.h"
#include "internal/utils/archive/paths.h"

namespace vesko::archive {
namespace {

constexpr size_t kExtractBufferSize = 1024 * 1024;
// Compressed bytes read per call: few system calls per entry.
constexpr size_t kCompressedBufferSize = 1024 * 1024;

// The one place a libzip error becomes our text: "zip: crc error".
Error zipError(zip_error_t* err) {
  std::string text = zip_error_strerror(err);
  // "Not a zip archive" becomes "not a zip archive"; "CRC error" stays.
  if (text.size() > 1 && std::islower(static_cast<unsigned char>(text[1]))) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return Error("zip: " + text);
}

Error zipError(int code) {
  zip_error_t err;
  zip_error_init_with_code(&err, code);
  Error e = zipError(&err);
  zip_error_fini(&err);
  return e;
}

struct ZipCloser {
  void operator()(zip_t* za) const { zip_discard(za); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* zf) const { zip_fclose(zf); }
};

bool isDirectoryEntry(zip_t* za, zip_uint64_t index, std::string_view name) {
  if (!name.empty() && name.back() == '/') return true;
  zip_uint8_t opsys = 0;
  zip_uint32_t attr = 0;
  if (zip_file_get_external_attributes(za, index, 0, &opsys, &attr) != 0) return false;
  switch (opsys) {
    case ZIP_OPSYS_UNIX:
    case ZIP_OPSYS_OS_X:
      return ((attr >> 16) & S_IFMT) == S_IFDIR;
    case ZIP_OPSYS_DOS:
    case ZIP_OPSYS_WINDOWS_NTFS:
    case ZIP_OPSYS_VFAT:
      return (attr & 0x10) != 0;  // MS-DOS directory attribute
    default:
      return false;
  }
}

// Signals that an existing symbolic link would carry an entry outside the destination.
struct Escape {};

// The destination directory. Every file and directory below it is opened relative to one
// descriptor with RESOLVE_BENEATH, so a symbolic link already present in the destination
// cannot carry an entry outside it (the name check alone sees only the names).
class Destination {
 public:
  explicit Destination(std::string abs) : abs_(std::move(abs)) {}

  const std::string& abs() const { return abs_; }

  std::string absOf(std::string_view rel) const {
    return rel.empty() ? abs_ : joinPath(abs_, rel);
  }

  // Creates rel (relative, clean, no "..") and its missing parents. "" is the
  // destination itself. An escape through a link is reported as Escape.
  Result<bool> MkdirAll(std::string_view rel) {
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
      VESKO_ASSIGN_OR_RETURN(parent, openDir(rel.substr(0, done)));
      if (parent.get() < 0) return false;
    }
    while (done < rel.size()) {
      const size_t start = done == 0 ? 0 : done + 1;
      size_t end = rel.find('/', start);
      if (end == std::string_view::npos) end = rel.size();
      const std::string comp(rel.substr(start, end - start));
      const std::string_view prefix = rel.substr(0, end);
      const int at = parent.get() >= 0 ? parent.get() : dir_.get();
      if (::mkdirat(at, comp.c_str(), 0755) != 0 && errno != EEXIST) {
        return Fail(ErrnoError("mkdir " + absOf(prefix), errno));
      }
      VESKO_ASSIGN_OR_RETURN(Fd next, openDir(prefix));
      if (next.get() < 0) return false;
      parent = std::move(next);
      made_.emplace(prefix);
      done = end;
    }
    return true;
  }

  // The directory rel (relative, clean; "" is the destination itself), opened beneath the
  // destination for the *at calls. Fd -1 means an escape.
  Result<Fd> OpenDir(std::string_view rel) {
    VESKO_RETURN_IF_ERROR(open());
    return openDir(rel.empty() ? "." : rel);
  }

  // Whether following the links of rel, the last element included, leads outside.
  // Without openat2 every link counts as leading outside.
  bool Escapes(std::string_view rel) {
    if (no_openat2_) return true;
    Fd fd(openat2(dir_.get(), std::string(rel), O_PATH | O_CLOEXEC, 0));
    return fd.get() < 0 && errno == EXDEV;
  }

  // A new file (0666) with a fresh hidden name in dir, created exclusively: nothing that
  // stands there already is ever opened. Returns the descriptor and the name; errors name
  // the file it stands in for, target.
  Result<std::pair<Fd, std::string>> CreateTemp(const Fd& dir, const std::string& target) {
    for (int attempt = 0;; ++attempt) {
      std::string name = fmt::format(".vesko-extract-{}", randomDigits());
      int fd = openBeneath(dir.get(), name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd >= 0) return std::pair{Fd(fd), std::move(name)};
      if (errno != EEXIST || attempt >= 100) return Fail(ErrnoError("open " + target, errno));
    }
  }

  static std::string joinRel(std::string_view dir, std::string_view name) {
    return dir.empty() ? std::string(name) : std::string(dir) + "/" + std::string(name);
  }

 private:
  // The destination is made on first use, as a plain path: the caller chose it.
  Status open() {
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

  // Unpredictable names without a system call per file: one random seed, then a counter
  // through a mixing function (the work file is made with O_EXCL whatever the name).
  static uint64_t randomDigits() {
    static const uint64_t seed = [] {
      uint64_t r = 0;
      if (::getrandom(&r, sizeof r, 0) != static_cast<ssize_t>(sizeof r)) {
        r = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
      }
      return r;
    }();
    static std::atomic<uint64_t> counter{0};
    // splitmix64
    uint64_t z = seed + 0x9e3779b97f4a7c15 * (counter.fetch_add(1, std::memory_order_relaxed) + 1);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
    z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
    return (z ^ (z >> 31)) % 10'000'000'000;
  }

  // Fd -1 means an escape; any other failure is an error.
  Result<Fd> openDir(std::string_view rel) {
    int fd = openBeneath(dir_.get(), std::string(rel), O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) {
      if (errno == EXDEV) return Fd();
      return Fail(ErrnoError("mkdir " + absOf(rel), errno));
    }
    return Fd(fd);
  }

  // Opens rel below the directory at (the destination or one opened beneath it).
  int openBeneath(int at, const std::string& rel, int flags, mode_t mode) {
    if (no_openat2_) return openNoLinks(at, rel, flags, mode);
    return openat2(at, rel, flags, mode);
  }

  // openat2 with RESOLVE_BENEATH: links are followed only while they stay below at.
  static int openat2(int at, const std::string& rel, int flags, mode_t mode) {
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
                      : ::openat(cur.get(), comp.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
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

  std::string abs_;
  Fd dir_;
  bool no_openat2_ = false;
  std::unordered_set<std::string> made_;
};

Error unsafePath(std::string_view name) {
  return Error("unsafe path in archive: " + QuoteText(name));
}

// Copies one entry's bytes to out through buf; libzip checks the CRC-32 at the end, the
// size is checked here.
Status copyEntry(zip_t* za, zip_uint64_t index, std::string_view name, Writer& out,
                 std::span<std::byte> buf) {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(za, index, 0, &st) != 0) return Fail(zipError(zip_get_error(za)));
  std::unique_ptr<zip_file_t, ZipFileCloser> zf(zip_fopen_index(za, index, 0));
  if (!zf) return Fail(zipError(zip_get_error(za)));

  if (!(st.valid & ZIP_STAT_SIZE)) return Fail(fmt::format("zip: {}: no declared size", name));
  // The stream of a damaged or hostile entry can go on far past what the directory
  // declares: ask for no more than one byte beyond it, and stop there.
  uint64_t copied = 0;
  for (;;) {
    const uint64_t left = st.size - copied;
    const size_t want = left < buf.size() ? static_cast<size_t>(left) + 1 : buf.size();
    zip_int64_t n = zip_fread(zf.get(), buf.data(), want);
    if (n < 0) return Fail(zipError(zip_file_get_error(zf.get())));
    if (n == 0) break;
    if (static_cast<uint64_t>(n) > left) {
      return Fail(fmt::format("zip: {}: more than the declared {} bytes", name, st.size));
    }
    copied += static_cast<uint64_t>(n);
    VESKO_RETURN_IF_ERROR(out.Write(buf.first(static_cast<size_t>(n))));
  }
  if (copied != st.size) {
    return Fail(fmt::format("zip: {}: {} bytes instead of {}", name, copied, st.size));
  }
  return {};
}

// What one extraction reuses for every entry.
struct Buffers {
  std::span<std::byte> out;  // the entry's bytes on their way to the file
  std::span<std::byte> in;   // compressed bytes as stored
  inflate_state* inflate = nullptr;
  // The second thread: writes a large entry's blocks, and whole small entries, while the
  // next bytes are read and inflated.
  WriteBehind* behind = nullptr;
};

enum class Direct { kDone, kRetry };

Result<Direct> inflateEntry(zip_file_t* zf, const zip_stat_t& st, Writer& out, const Buffers& buf,
                            bool behind) {
  const bool stored = st.comp_method == ZIP_CM_STORE;
  inflate_state& state = *buf.inflate;
  if (!stored) {
    isal_inflate_init(&state);
    state.crc_flag = ISAL_GZIP_NO_HDR;  // raw deflate, CRC-32 of the output kept in state.crc
  }
  uint64_t in_left = st.comp_size;
  uint64_t copied = 0;
  uint32_t crc = 0;
  for (;;) {
    std::span<std::byte> to = buf.out;
    if (behind) {
      VESKO_ASSIGN_OR_RETURN(to, buf.behind->Next());
    }
    std::span<const std::byte> block;
    if (stored) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(in_left, to.size()));
      if (want == 0) break;
      zip_int64_t n = zip_fread(zf, to.data(), want);
      if (n <= 0) return Direct::kRetry;
      in_left -= static_cast<uint64_t>(n);
      block = to.first(static_cast<size_t>(n));
      crc = crc32_gzip_refl(crc, reinterpret_cast<unsigned char*>(to.data()), block.size());
    } else {
      if (state.avail_in == 0 && in_left > 0) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(in_left, buf.in.size()));
        zip_int64_t n = zip_fread(zf, buf.in.data(), want);
        if (n <= 0) return Direct::kRetry;
        in_left -= static_cast<uint64_t>(n);
        state.next_in = reinterpret_cast<uint8_t*>(buf.in.data());
        state.avail_in = static_cast<uint32_t>(n);
      }
      const uint32_t avail_before = state.avail_in;
      state.next_out = reinterpret_cast<uint8_t*>(to.data());
      state.avail_out = static_cast<uint32_t>(to.size());
      if (isal_inflate(&state) < 0) return Direct::kRetry;
      block = to.first(to.size() - state.avail_out);
      // No progress before the end of the stream: out of input.
      if (block.empty() && state.block_state != ISAL_BLOCK_FINISH && state.avail_in == avail_before) {
        return Direct::kRetry;
      }
    }
    // A stream longer than declared stops here, before it reaches the disk.
    if (block.size() > st.size - copied) return Direct::kRetry;
    copied += block.size();
    if (behind) {
      buf.behind->Submit(out, block.size());
    } else {
      VESKO_RETURN_IF_ERROR(out.Write(block));
    }
    if (!stored && state.block_state == ISAL_BLOCK_FINISH) break;
  }
  if (!stored) crc = state.crc;
  if (copied != st.size || crc != st.crc) return Direct::kRetry;
  return Direct::kDone;
}

// The common entry (stored or deflated, not encrypted, sizes and CRC-32 known) read raw
// and inflated here: libzip's own path reads the archive a few KiB at a time and its
// inflate is the bulk of the extraction time. Anything unexpected (a damaged stream, a
// size or CRC-32 that does not match, a failed read) is kRetry: the caller starts the entry
// over on libzip's path, which reports it in its own words. Only a failed write is an error.
Result<Direct> copyEntryDirect(zip_t* za, zip_uint64_t index, const zip_stat_t& st, Writer& out,
                               const Buffers& buf) {
  std::unique_ptr<zip_file_t, ZipFileCloser> zf(zip_fopen_index(za, index, ZIP_FL_COMPRESSED));
  if (!zf) return Direct::kRetry;
  const bool behind = buf.behind != nullptr && st.size >= buf.behind->block_size();
  Result<Direct> done = inflateEntry(zf.get(), st, out, buf, behind);
  // Nothing may still be on its way to out when this returns, and a failed write (the
  // earlier event) wins over whatever stopped the inflate.
  if (behind) VESKO_RETURN_IF_ERROR(buf.behind->Flush());
  return done;
}

// Whether copyEntryDirect can take the entry.
bool directEntry(const zip_stat_t& st) {
  constexpr zip_uint64_t kNeeded =
      ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC | ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
  return (st.valid & kNeeded) == kNeeded && st.encryption_method == ZIP_EM_NONE &&
         st.comp_size > 0 && (st.comp_method == ZIP_CM_STORE || st.comp_method == ZIP_CM_DEFLATE);
}

// One entry to out: the direct path when it can take it, libzip's otherwise or when the
// direct path stumbles, from the start again (rewind empties out).
template <class Rewind>
Status copyAnyEntry(zip_t* za, zip_uint64_t index, std::string_view name, Writer& out,
                    Rewind&& rewind, const Buffers& buf) {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(za, index, 0, &st) == 0 && directEntry(st)) {
    VESKO_ASSIGN_OR_RETURN(Direct done, copyEntryDirect(za, index, st, out, buf));
    if (done == Direct::kDone) return {};
    VESKO_RETURN_IF_ERROR(rewind());
  }
  return copyEntry(za, index, name, out, buf.out);
}

// The bytes the file entries declare, saturating rather than wrapping.
Result<uint64_t> declaredBytes(zip_t* za, zip_int64_t count) {
  uint64_t total = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za, index, ZIP_FL_ENC_RAW, &st) != 0) return Fail(zipError(zip_get_error(za)));
    if (!(st.valid & ZIP_STAT_SIZE) || isDirectoryEntry(za, index, st.name ? st.name : "")) continue;
    total = st.size > UINT64_MAX - total ? UINT64_MAX : total + st.size;
  }
  return total;
}

// Space available to this user on the file system of dir, or of its nearest existing
// parent while dir is not made yet; nullopt when none can be asked.
std::optional<uint64_t> freeBytes(const std::string& dir) {
  std::string at = dir;
  for (;;) {
    struct statvfs vfs;
    if (::statvfs(at.c_str(), &vfs) == 0) {
      return static_cast<uint64_t>(vfs.f_bavail) * static_cast<uint64_t>(vfs.f_frsize);
    }
    if (errno != ENOENT || at == "/") return std::nullopt;
    at = dirPath(at);
  }
}

// Where one file entry goes, checked: the directory it goes in (opened beneath the
// destination) and its name there.
struct Place {
  std::shared_ptr<const Fd> dir;
  std::string dir_rel;
  std::string base;
  std::string abs;
};

// The directory of the last entry: archives list a directory's files together, and each
// queued file holds its directory open until it is written.
struct LastDir {
  std::string rel;
  std::shared_ptr<const Fd> fd;
};

Result<Place> placeOf(std::string_view name, Destination& dest, std::string_view rel, LastDir& last) {
  Place p;
  p.abs = dest.absOf(rel);
  // The destination itself cannot become a file.
  if (rel.empty()) return Fail(ErrnoError("open " + p.abs, EISDIR));
  const size_t slash = rel.rfind('/');
  p.dir_rel = std::string(slash == std::string_view::npos ? "" : rel.substr(0, slash));
  p.base = std::string(slash == std::string_view::npos ? rel : rel.substr(slash + 1));

  if (!last.fd || last.rel != p.dir_rel) {
    VESKO_ASSIGN_OR_RETURN(Fd dir, dest.OpenDir(p.dir_rel));
    if (dir.get() < 0) return Fail(unsafePath(name));
    last = {p.dir_rel, std::make_shared<const Fd>(std::move(dir))};
  }
  p.dir = last.fd;
  struct stat existing;
  if (::fstatat(p.dir->get(), p.base.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(existing.st_mode)) return Fail(ErrnoError("open " + p.abs, EISDIR));
    // A link that leads outside stops extraction, as an entry through it would have.
    if (S_ISLNK(existing.st_mode) && dest.Escapes(rel)) return Fail(unsafePath(name));
  }
  return p;
}

// Writes the entry's bytes (fill) to a new file beside the target and replaces the target
// by a rename once complete and checked: whatever stands there (a hard link to a file
// elsewhere, a FIFO, a link) is never opened or written through, and a damaged entry never
// stands under the real name.
template <class Fill>
Status placeFile(const Place& p, Destination& dest, Fill&& fill) {
  VESKO_ASSIGN_OR_RETURN(auto temp, dest.CreateTemp(*p.dir, p.abs));
  const std::string& temp_name = temp.second;
  // Known to the interrupt cleanup while it exists; removed here through dir otherwise.
  TempFile cleanup = TempFile::Adopt(dest.absOf(Destination::joinRel(p.dir_rel, temp_name)));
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

// Everything that touches the destination happens in archive order, one step at a time:
// while entries are read and inflated here, their directories and (small) files are made on
// the second thread, in batches of one block of bytes each, since a hand-over per file
// costs about as much as writing a small file. A large entry waits for the queue to empty
// and is then placed from here.
class DestinationQueue {
 public:
  DestinationQueue(WriteBehind& behind, Destination& dest, LastDir& last_dir)
      : behind_(behind), dest_(dest), last_dir_(last_dir) {}

  // Queues making rel (the directory entry name, or a file's parent).
  Status Mkdir(std::string_view name, std::string_view rel) {
    if (queued_dir_ && *queued_dir_ == rel) return {};
    VESKO_RETURN_IF_ERROR(Room(0));
    items_.push_back({Item::kDir, std::string(name), std::string(rel), 0, 0});
    queued_dir_ = std::string(rel);
    return {};
  }
  // Room for a file entry of size bytes (less than a block) in the current batch.
  Result<std::span<std::byte>> Room(size_t size) {
    if (block_.empty() || size > block_.size() - used_ || items_.size() >= kMostItems) {
      submit();
      VESKO_ASSIGN_OR_RETURN(block_, behind_.Next());
    }
    return block_.subspan(used_, size);
  }
  // Queues the file entry name at rel: the first n bytes of the last Room.
  void AddFile(std::string_view name, std::string_view rel, size_t n) {
    items_.push_back({Item::kFile, std::string(name), std::string(rel), used_, n});
    used_ += n;
  }
  // Every step queued so far is done, or the first failure among them; the destination is
  // this thread's again.
  Status Flush() {
    submit();
    queued_dir_.reset();
    return behind_.Flush();
  }

 private:
  static constexpr size_t kMostItems = 256;

  struct Item {
    enum Kind { kDir, kFile } kind;
    std::string name;
    std::string rel;
    size_t offset;
    size_t size;
  };

  void submit() {
    if (block_.empty()) return;
    behind_.Submit(used_, [items = std::move(items_), &dest = dest_,
                           &last_dir = last_dir_](std::span<const std::byte> data) -> Status {
      for (const Item& item : items) {
        if (item.kind == Item::kDir) {
          VESKO_ASSIGN_OR_RETURN(bool inside_dest, dest.MkdirAll(item.rel));
          if (!inside_dest) return Fail(unsafePath(item.name));
          continue;
        }
        VESKO_ASSIGN_OR_RETURN(Place p, placeOf(item.name, dest, item.rel, last_dir));
        auto write = [&](File& out) -> Status {
          VESKO_RETURN_IF_ERROR(out.Write(data.subspan(item.offset, item.size)));
          return {};
        };
        if (Status placed = placeFile(p, dest, write); !placed) return placed;
      }
      return {};
    });
    items_.clear();
    block_ = {};
    used_ = 0;
  }

  WriteBehind& behind_;
  Destination& dest_;
  LastDir& last_dir_;
  std::span<std::byte> block_;
  size_t used_ = 0;
  std::vector<Item> items_;
  std::optional<std::string> queued_dir_;  // the last Mkdir since the last Flush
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
    VESKO_ASSIGN_OR_RETURN(Place p, placeOf(name, dest, rel, last_dir));
    return placeFile(p, dest, [&](File& out) {
      auto rewind = [&]() -> Status {
        if (::ftruncate(out.fd(), 0) != 0) return Fail(ErrnoError("truncate " + out.path(), errno));
        return out.Seek(0);
      };
      return copyAnyEntry(za, index, name, out, rewind, buf);
    });
  }
  VESKO_ASSIGN_OR_RETURN(std::span<std::byte> room, queue.Room(static_cast<size_t>(st.size)));
  SpanWriter bytes(room);
  auto rewind = [&]() -> Status {
    bytes.Reset();
    return {};
  };
  VESKO_RETURN_IF_ERROR(copyAnyEntry(za, index, name, bytes, rewind, buf));
  queue.AddFile(name, rel, bytes.size());
  return {};
}

}  // namespace

std::string topLevelName(std::string_view name) {
  if (name.starts_with('/')) name.remove_prefix(1);
  return std::string(name.substr(0, name.find('/')));
}

Result<std::vector<std::string>> Extract(const std::string& archive_path,
                                         const std::string& destination) {
  VESKO_ASSIGN_OR_RETURN(std::string abs_dest, absPath(destination));

  std::unique_ptr<zip_t, ZipCloser> za;
  {
    Fd fd(::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.is_open()) {
      return WrapFail("cannot open the archive", ErrnoError("open " + archive_path, errno));
    }
    int code = 0;
    za.reset(zip_fdopen(fd.get(), ZIP_RDONLY, &code));
    if (!za) return WrapFail("cannot open the archive", zipError(code));
    (void)fd.Release();  // zip_fdopen takes the descriptor only on success
  }

  const zip_int64_t count = zip_get_num_entries(za.get(), 0);
  // Refused whole before anything is written: an archive that cannot fit would otherwise
  // fill the disk and stop half-way.
  VESKO_ASSIGN_OR_RETURN(const uint64_t needed, declaredBytes(za.get(), count));
  if (const std::optional<uint64_t> available = freeBytes(abs_dest); available && needed > *available) {
    return Fail(fmt::format("not enough free space in {}: the archive holds {} bytes, {} bytes are free",
                            abs_dest, needed, *available));
  }

  Destination dest(abs_dest);
  const std::string inside = abs_dest == "/" ? "/" : abs_dest + "/";
  auto out_buf = std::make_unique_for_overwrite<std::byte[]>(kExtractBufferSize);
  auto in_buf = std::make_unique_for_overwrite<std::byte[]>(kCompressedBufferSize);
  auto inflate = std::make_unique<inflate_state>();
  WriteBehind behind;
  const Buffers buf{{out_buf.get(), kExtractBufferSize}, {in_buf.get(), kCompressedBufferSize},
                    inflate.get(), &behind};
  std::vector<std::string> tops;
  std::unordered_set<std::string> seen;

  // A directory is made only once every file queued before it is in place: a file entry
  // and a directory of the same name then meet in archive order, as they would one by one.
  LastDir last_dir;
  DestinationQueue queue(behind, dest, last_dir);
  Status done = [&]() -> Status {
    for (zip_int64_t i = 0; i < count; ++i) {
      const auto index = static_cast<zip_uint64_t>(i);
      const char* raw = zip_get_name(za.get(), index, ZIP_FL_ENC_RAW);
      if (raw == nullptr) return Fail(zipError(zip_get_error(za.get())));
      const std::string name = raw;

      const std::string target = joinPath(abs_dest, name);
      if (target != abs_dest && !target.starts_with(inside)) return Fail(unsafePath(name));
      const std::string_view rel =
          target == abs_dest ? std::string_view() : std::string_view(target).substr(inside.size());

      // The name as written, not as stored: "a.jpg/../.bashrc" lands on, and reports, .bashrc.
      if (std::string top = topLevelName(rel); !top.empty() && seen.insert(top).second) {
        tops.push_back(std::move(top));
      }

      if (isDirectoryEntry(za.get(), index, name)) {
        VESKO_RETURN_IF_ERROR(queue.Mkdir(name, rel));
        continue;
      }
      const size_t slash = rel.rfind('/');
      VESKO_RETURN_IF_ERROR(queue.Mkdir(name, slash == std::string_view::npos ? std::string_view()
                                                                              : rel.substr(0, slash)));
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
