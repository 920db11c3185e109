/*
 * Wraps POSIX file calls so that failures come back as errors naming the path, and keeps temporary
 * files and folders from outliving their owners. Each temporary path is held twice: by its owner
 * object, which removes it on destruction, and in a global slot table, which the signal handler
 * empties. Slots change hands only by atomic exchange, so a path string has one taker.
 * WriteFileAtomic builds on both: it adopts a temporary file beside the target, fills and syncs
 * it, and renames it into place.
 */
#include "base/file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace vesko {

File::File(File&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
  // Without this both objects would close the same number, and the second close could hit a
  // descriptor opened since.
  other.fd_ = -1;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

Result<File> File::OpenWith(const std::string& path, int flags, mode_t mode) {
  int fd;
  // A signal can interrupt open before it finishes, which is no failure of the file, so the call
  // is repeated. O_CLOEXEC is added whatever the flags, so programs started by exec do not inherit
  // the descriptor.
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Fail(ErrnoError("open " + path, errno));
  return File(fd, path);
}

Result<File> File::Open(const std::string& path) { return OpenWith(path, O_RDONLY); }

Result<File> File::Create(const std::string& path, mode_t mode) {
  return OpenWith(path, O_WRONLY | O_CREAT | O_TRUNC, mode);
}

Result<size_t> File::Read(std::span<std::byte> buf) {
  for (;;) {
    ssize_t n = ::read(fd_, buf.data(), buf.size());
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return Fail(ErrnoError("read " + path_, errno));
  }
}

Result<size_t> File::Write(std::span<const std::byte> data) {
  size_t done = 0;
  // write may take fewer bytes than offered, so the loop goes on from done. The result is the full
  // size or an error; after an error, some of the bytes may already be in the file.
  while (done < data.size()) {
    ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(ErrnoError("write " + path_, errno));
    }
    done += static_cast<size_t>(n);
  }
  return data.size();
}

Result<size_t> File::ReadAt(std::span<std::byte> buf, uint64_t offset) const {
  for (;;) {
    ssize_t n = ::pread(fd_, buf.data(), buf.size(), static_cast<off_t>(offset));
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return Fail(ErrnoError("read " + path_, errno));
  }
}

Result<uint64_t> File::Size() const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return Fail(ErrnoError("stat " + path_, errno));
  return static_cast<uint64_t>(st.st_size);
}

Status File::Seek(uint64_t offset) {
  if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) {
    return Fail(ErrnoError("seek " + path_, errno));
  }
  return {};
}

Status File::Sync() {
  if (::fsync(fd_) != 0) return Fail(ErrnoError("sync " + path_, errno));
  return {};
}

Status File::Close() {
  if (fd_ < 0) return {};
  int fd = fd_;
  // Forgotten before the close, so neither a second Close nor the destructor can close a number
  // that may by then belong to another file.
  fd_ = -1;
  // Linux releases the descriptor even when close reports EINTR, so never retry.
  if (::close(fd) != 0 && errno != EINTR) return Fail(ErrnoError("close " + path_, errno));
  return {};
}

Result<size_t> SectionReader::Read(std::span<std::byte> buf) {
  if (pos_ >= length_) return size_t{0};
  // Trimmed to what is left of the section, so a read never runs into the bytes after it.
  if (buf.size() > length_ - pos_) buf = buf.first(static_cast<size_t>(length_ - pos_));
  VESKO_ASSIGN_OR_RETURN(size_t n, file_.ReadAt(buf, offset_ + pos_));
  // The section promises more bytes than the file has. With offset 12, length 10 and a 16-byte
  // file, the first read gives 4 bytes and the next finds none while 6 are still due.
  if (n == 0) return Fail("read " + file_.path() + ": unexpected end of file");
  pos_ += n;
  return n;
}

std::string TempDir() {
  const char* dir = std::getenv("TMPDIR");
  if (dir != nullptr && *dir != '\0') return dir;
  return "/tmp";
}

// Live temporary paths, readable from a signal handler: fixed slots of owned C strings.
namespace {

// Extraction keeps a whole batch of small files (up to 1024) in hidden temporary files at
// once, beside the download's own.
constexpr int kSlots = 2048;
std::array<std::atomic<char*>, kSlots> g_live_paths{};
// Where the next search for a free slot starts, so a full stretch is not scanned each time.
std::atomic<unsigned> g_next_slot{0};

// Stores a C copy of the path, which the handler can use without touching a std::string. Returns
// the slot, or -1 when memory or slots run out; the owner then still removes its file, but the
// handler does not know of it.
int registerPath(const std::string& path) {
  char* copy = ::strdup(path.c_str());
  if (copy == nullptr) return -1;
  const unsigned start = g_next_slot.fetch_add(1, std::memory_order_relaxed);
  for (int k = 0; k < kSlots; ++k) {
    // Wraps round the table: from start 2047, k = 1 tries slot 0.
    const int i = static_cast<int>((start + static_cast<unsigned>(k)) % kSlots);
    char* expected = nullptr;
    // Claims the slot only if it is still empty, so two threads cannot take the same one.
    if (g_live_paths[static_cast<size_t>(i)].compare_exchange_strong(expected, copy)) return i;
  }
  std::free(copy);
  return -1;
}

void unregisterPath(int slot) {
  if (slot < 0) return;
  // If the handler has already taken the pointer, the exchange yields null and free does nothing.
  std::free(g_live_paths[static_cast<size_t>(slot)].exchange(nullptr));
}

// Live temporary folders, the same way; few exist at once.
constexpr int kFolderSlots = 8;
std::array<std::atomic<char*>, kFolderSlots> g_live_folders{};

int registerFolder(const std::string& path) {
  char* copy = ::strdup(path.c_str());
  if (copy == nullptr) return -1;
  for (int i = 0; i < kFolderSlots; ++i) {
    char* expected = nullptr;
    if (g_live_folders[static_cast<size_t>(i)].compare_exchange_strong(expected, copy)) return i;
  }
  std::free(copy);
  return -1;
}

void unregisterFolder(int slot) {
  if (slot < 0) return;
  std::free(g_live_folders[static_cast<size_t>(slot)].exchange(nullptr));
}

// Removes the files directly in path, then path. Only system calls, so that a signal
// handler may use it: another thread may still be adding files, so it tries again while
// the folder is not empty.
void removeFolder(const char* path) {
  // The number of attempts is bounded, so a thread that keeps adding files cannot hold up the end
  // of the process for good.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return;
    // The kernel writes directory records here, which are then read in place as dirent64, hence
    // the alignment.
    alignas(8) char buf[4096];
    for (;;) {
      const long n = ::syscall(SYS_getdents64, fd, buf, sizeof buf);
      if (n <= 0) break;
      for (long at = 0; at < n;) {
        const auto* d = reinterpret_cast<const struct dirent64*>(buf + at);
        const char* name = d->d_name;
        const bool dots = name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
        if (!dots) ::unlinkat(fd, name, 0);
        // Records vary in length with the name, so each one says where the next begins.
        at += d->d_reclen;
      }
    }
    ::close(fd);
    // Only a folder that is still not empty is worth another pass; success or any other error ends
    // the work.
    if (::rmdir(path) == 0 || errno != ENOTEMPTY) return;
  }
}

// Takes every path out of the tables and removes it, then restores the default action and raises
// the signal again. The signal is blocked while its handler runs, so the raised one takes effect
// on return, and the parent sees a process killed by that signal.
extern "C" void RemoveLiveTempFiles(int sig) {
  for (auto& slot : g_live_paths) {
    char* p = slot.exchange(nullptr);
    if (p != nullptr) ::unlink(p);  // leak p: free is not async-signal-safe
  }
  for (auto& slot : g_live_folders) {
    char* p = slot.exchange(nullptr);
    if (p != nullptr) removeFolder(p);
  }
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

uint32_t randomNumber() {
  uint32_t v = 0;
  if (::getrandom(&v, sizeof v, 0) != sizeof v) {
    // Used when getrandom fails. Numbers need not be unique: callers open with O_EXCL and try
    // another name on a clash.
    v = static_cast<uint32_t>(::getpid()) * 2654435761u ^ static_cast<uint32_t>(::time(nullptr));
  }
  return v;
}

}  // namespace

void InstallInterruptCleanup() {
  struct sigaction sa {};
  sa.sa_handler = RemoveLiveTempFiles;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &sa, nullptr);
}

Result<TempFile> TempFile::Create(const std::string& pattern) { return Create(pattern, ""); }

Result<TempFile> TempFile::Create(const std::string& pattern, const std::string& in_dir) {
  std::string dir = in_dir.empty() ? TempDir() : in_dir;
  std::string prefix = pattern, suffix;
  // Splits "vesko-upload-*.zip" into "vesko-upload-" and ".zip". Without a star the whole pattern
  // is the prefix and the digits come last.
  if (auto star = pattern.rfind('*'); star != std::string::npos) {
    prefix = pattern.substr(0, star);
    suffix = pattern.substr(star + 1);
  }
  if (!dir.empty() && dir.back() != '/') dir += '/';
  for (int attempt = 0; attempt < 10000; ++attempt) {
    std::string path = dir + prefix + std::to_string(randomNumber()) + suffix;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      // Errors show the pattern with its star, not the random digits of one attempt.
      return Fail(ErrnoError("open " + dir + prefix + "*" + suffix, errno));
    }
    // Registered only after O_EXCL has succeeded, so the handler never removes a file that someone
    // else had under that name.
    int slot = registerPath(path);
    return TempFile(File(fd, path), path, slot);
  }
  return Fail("open " + dir + prefix + "*" + suffix + ": too many name clashes");
}

TempFile TempFile::Adopt(std::string path) {
  const int slot = registerPath(path);
  return TempFile(File(), std::move(path), slot);
}

TempFile::TempFile(TempFile&& other) noexcept
    : file_(std::move(other.file_)), path_(std::move(other.path_)), slot_(other.slot_) {
  // A moved-from string may still hold text, so it is cleared explicitly: an empty path is what
  // tells Remove there is nothing to unlink.
  other.path_.clear();
  other.slot_ = -1;
}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
    // The file owned so far goes first; once path_ is overwritten nothing would remove it.
    Remove();
    file_ = std::move(other.file_);
    path_ = std::move(other.path_);
    slot_ = other.slot_;
    other.path_.clear();
    other.slot_ = -1;
  }
  return *this;
}

TempFile::~TempFile() { Remove(); }

void TempFile::Remove() {
  (void)file_.Close();
  // Unlinked before it is unregistered: a signal in between finds a path that is already gone,
  // whereas the other order would leave a moment when the file exists unknown to the handler.
  if (!path_.empty()) ::unlink(path_.c_str());
  unregisterPath(slot_);
  slot_ = -1;
  path_.clear();
}

Result<TempFolder> TempFolder::Create(const std::string& parent, const std::string& prefix) {
  std::string templ = parent;
  if (!templ.empty() && templ.back() != '/') templ += '/';
  templ += prefix + "XXXXXX";
  // mkdtemp replaces the six X in place, so templ then holds the real name.
  if (::mkdtemp(templ.data()) == nullptr) {
    // Saved first, as building the message may change errno.
    const int err = errno;
    return Fail(ErrnoError("mkdir " + templ.substr(0, templ.size() - 6) + "*", err));
  }
  const int slot = registerFolder(templ);
  return TempFolder(std::move(templ), slot);
}

TempFolder::TempFolder(TempFolder&& other) noexcept
    : path_(std::move(other.path_)), slot_(other.slot_) {
  other.path_.clear();
  other.slot_ = -1;
}

TempFolder& TempFolder::operator=(TempFolder&& other) noexcept {
  if (this != &other) {
    Remove();
    path_ = std::move(other.path_);
    slot_ = other.slot_;
    other.path_.clear();
    other.slot_ = -1;
  }
  return *this;
}

TempFolder::~TempFolder() { Remove(); }

void TempFolder::Remove() {
  if (!path_.empty()) removeFolder(path_.c_str());
  unregisterFolder(slot_);
  slot_ = -1;
  path_.clear();
}

std::string TempFile::Release() {
  unregisterPath(slot_);
  slot_ = -1;
  std::string p = std::move(path_);
  path_.clear();
  return p;
}

Status WriteFileAtomic(const std::string& path, std::string_view bytes, mode_t new_mode,
                       ExistingMode existing) {
  // The mode a replaced regular file passes on; none for a new file, which takes new_mode
  // less the umask from open(2) itself.
  std::optional<mode_t> replaced_mode;
  struct stat st;
  // lstat looks at the link itself, so a symbolic link does not count as a regular file and passes
  // on no mode.
  if (::lstat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Fail(ErrnoError("open " + path, EISDIR));
    if (S_ISREG(st.st_mode)) replaced_mode = existing.Apply(st.st_mode & 07777);
  } else if (errno != ENOENT) {
    return Fail(ErrnoError("open " + path, errno));
  }
  const size_t slash = path.rfind('/');
  std::string dir = ".";
  // "a/b" gives "a" and "b", "/b" gives "/" and "b", and a bare "b" gives "." and "b". A path
  // ending in a slash leaves the name empty and is refused below.
  if (slash != std::string::npos) dir = slash == 0 ? "/" : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty()) return Fail(ErrnoError("open " + path, EISDIR));

  // Beside the target, so the rename stays on one file system. A file being replaced gets
  // its mode only once it is complete, so until then the temporary file is owner-only.
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 10000 && fd < 0; ++attempt) {
    tmp = dir + "/." + name + ".tmp-" + std::to_string(randomNumber());
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                replaced_mode ? mode_t{0600} : new_mode);
    if (fd < 0 && errno != EEXIST) return Fail(ErrnoError("open " + path, errno));
  }
  if (fd < 0) return Fail("open " + path + ": too many name clashes");
  TempFile owner = TempFile::Adopt(tmp);  // removed on every way out until renamed
  // Carries the target's path, so write and sync errors name that and not the temporary file.
  // Declared after owner, it is closed before owner unlinks on an early return.
  File file(fd, path);

  VESKO_RETURN_IF_ERROR(file.Write(AsBytes(bytes)));
  // The mode before the sync, so the sync makes it durable with the bytes.
  if (replaced_mode && ::fchmod(fd, *replaced_mode) != 0) {
    return Fail(ErrnoError("chmod " + path, errno));
  }
  VESKO_RETURN_IF_ERROR(file.Sync());
  // Closed before the rename, so an error that shows only on close still leaves the old file in
  // place.
  VESKO_RETURN_IF_ERROR(file.Close());
  if (::rename(tmp.c_str(), path.c_str()) != 0) return Fail(ErrnoError("rename " + path, errno));
  // The temporary name no longer exists after the rename, so the owner must give it up and free
  // its slot.
  owner.Release();

  // The rename itself is durable only once the directory is.
  int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return Fail(ErrnoError("sync " + dir, errno));
  const int synced = ::fsync(dir_fd);
  // Kept because the close below may overwrite errno.
  const int sync_err = errno;
  ::close(dir_fd);
  if (synced != 0) return Fail(ErrnoError("sync " + dir, sync_err));
  return {};
}

}  // namespace vesko
