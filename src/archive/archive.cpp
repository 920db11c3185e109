#include "archive/archive.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "archive/paths.h"
#include "archive/zip_writer.h"
#include "base/cancel.h"
#include "base/dir.h"
#include "base/file.h"
#include "base/signals.h"
#include "base/strings.h"

namespace vesko::archive {
namespace {

// A folder's names in byte-wise order, without "." and "..".
std::vector<std::string> sortedNames(DirListing& listing) {
  std::vector<std::string> names;
  names.reserve(listing.entries.size());
  for (DirEntry& entry : listing.entries) names.push_back(std::move(entry.name));
  std::sort(names.begin(), names.end());
  return names;
}

enum class Follow { kNo, kYes };

struct FileStatus {
  bool ok = false;
  int err = 0;  // errno when not ok
  struct stat st {};
};

FileStatus statPath(const std::string& path, Follow follow) {
  FileStatus s;
  s.ok = (follow == Follow::kYes ? ::stat(path.c_str(), &s.st) : ::lstat(path.c_str(), &s.st)) == 0;
  if (!s.ok) s.err = errno;
  return s;
}

// "named pipe" for a FIFO and so on: what a path is when it is neither a regular file nor
// a folder.
std::string_view specialKind(mode_t mode) {
  if (S_ISFIFO(mode)) return "named pipe";
  if (S_ISCHR(mode)) return "character device";
  if (S_ISBLK(mode)) return "block device";
  if (S_ISSOCK(mode)) return "socket";
  return "special file";
}

// Reading a named pipe blocks until a writer comes, a device like /dev/zero never ends:
// only regular files and folders are packed. `link` says the path is a symbolic link to
// such a file.
Error specialFileError(const std::string& path, mode_t mode, bool link) {
  return Error(QuoteText(path) + (link ? " links to a " : " is a ") +
               std::string(specialKind(mode)) + ", not a regular file or folder");
}

// The entry name of path below root. A root made absolute (for a path ending in "..")
// needs the path in absolute form as well.
Result<std::string> entryName(const std::string& root, const std::string& path) {
  if (!root.empty() && root.front() == '/' && (path.empty() || path.front() != '/')) {
    VESKO_ASSIGN_OR_RETURN(std::string abs, AbsPath(path));
    return RelPath(root, abs);
  }
  return RelPath(root, path);
}

// Which views still look at an entry: the summary and total (links not followed) and the
// packer (links followed). Below a link to a folder only the packer looks; after the
// packer's first failure only the summary does.
struct Views {
  bool counted = false;
  bool packed = false;
};

// Whether a folder's children may be walked on two threads.
enum class Split { kNo, kYes };

class Scanner {
 public:
  Scanner() = default;
  explicit Scanner(std::string root) : root_(std::move(root)) {}

  Inputs Run(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
      InputSummary summary;
      summary.path = path;
      // The path's own status follows links, for the summary and the packer alike.
      const FileStatus followed = statPath(path, Follow::kYes);
      bool pack = packing();
      if (pack) {
        auto root = ArchiveRoot(path);
        if (root) {
          root_ = std::move(*root);
        } else {
          fail(std::move(root.error()));
          pack = false;
        }
      }
      files_ = 0;
      bytes_ = 0;
      visit(path, {.counted = true, .packed = pack}, &followed, Split::kYes);
      if (!followed.ok) {
        summary.error = ErrnoError("stat " + path, followed.err);
      } else if (S_ISDIR(followed.st.st_mode)) {
        summary.is_folder = true;
        summary.file_count = files_;
        summary.size = bytes_;
      } else {
        summary.size = followed.st.st_size;
      }
      // The total does not follow the path itself either, so it takes the counted bytes
      // even where the summary shows a file by its target's size.
      inputs_.total_size += bytes_;
      inputs_.summaries.push_back(std::move(summary));
    }
    return std::move(inputs_);
  }

 private:
  bool packing() const { return !inputs_.pack_error; }
  void fail(Error err) { inputs_.pack_error = std::move(err); }

  // One entry, and a folder's contents depth first in byte-wise name order. followed is
  // the entry's status after following links when already known.
  void visit(const std::string& path, Views views, const FileStatus* followed,
             Split split = Split::kNo) {
    views.packed = views.packed && packing();
    if (!views.counted && !views.packed) return;
    // The summary counts what it finds without following links: a link is one entry of the
    // link's own size. The packer follows them: a link is read as its target, and a link
    // to a folder is walked. Only for a link do the two statuses differ, so only a link
    // (or an entry whose own status failed) costs a second call.
    FileStatus own;
    if (views.counted) own = statPath(path, Follow::kNo);
    FileStatus target;
    if (views.packed) {
      if (followed != nullptr) {
        target = *followed;
      } else if (own.ok && !S_ISLNK(own.st.st_mode)) {
        target = own;
      } else {
        target = statPath(path, Follow::kYes);
      }
      if (!target.ok) {
        fail(ErrnoError("stat " + path, target.err));
        views.packed = false;
      }
    }

    bool count_dir = false;
    if (views.counted && own.ok) {
      if (S_ISDIR(own.st.st_mode)) {
        count_dir = true;
      } else {
        ++files_;
        bytes_ += own.st.st_size;
      }
    }
    bool pack_dir = false;
    if (views.packed) {
      if (S_ISDIR(target.st.st_mode)) {
        pack_dir = true;
      } else if (S_ISREG(target.st.st_mode)) {
        AddFile(path, target.st.st_size);
      } else if (!inputs_.refused) {
        const FileStatus self = views.counted ? own : statPath(path, Follow::kNo);
        inputs_.refused = specialFileError(path, target.st.st_mode,
                                           self.ok && S_ISLNK(self.st.st_mode));
      }
    }
    if (!count_dir && !pack_dir) return;

    // A folder that cannot be listed (wholly or in part) stops the packer; the summary
    // counts what was listed.
    // Errors read "open PATH: reason" or "cannot read directory PATH: reason".
    DirListing listing = ListDirectory(path);
    if (pack_dir && listing.error) {
      fail(std::move(*listing.error));
      pack_dir = false;
    }
    if (!count_dir && !pack_dir) return;
    const std::vector<std::string> names = sortedNames(listing);
    const Views child_views{.counted = count_dir, .packed = pack_dir};
    if (split == Split::kYes && names.size() >= 2 && VisitOnTwoThreads(path, names, child_views)) {
      return;
    }
    for (const std::string& name : names) visit(JoinPath(path, name), child_views, nullptr);
  }

  // What walking one child adds.
  struct Part {
    PackList entries;
    std::optional<Error> refused;
    std::optional<Error> pack_error;
    int64_t files = 0;
    int64_t bytes = 0;
  };

  // Walks a folder's children on this thread and a second one, each child on its own, then
  // adds them up in name order as one walk would: the counts of every child, the entries
  // of children walked before the packer's first failure, and that failure. (A child's
  // counts never depend on the packer's state, so walking it early changes nothing.)
  // Stat calls dominate a tree of small files, and this halves the time to the summary.
  // False when no thread could be started; nothing was walked then.
  bool VisitOnTwoThreads(const std::string& path, const std::vector<std::string>& names,
                         Views views) {
    std::vector<Part> parts(names.size());
    std::atomic<size_t> next{0};
    auto work = [&] {
      for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < names.size();) {
        Scanner sub(root_);
        sub.visit(JoinPath(path, names[i]), views, nullptr);
        parts[i] = {std::move(sub.inputs_.entries), std::move(sub.inputs_.refused),
                    std::move(sub.inputs_.pack_error), sub.files_, sub.bytes_};
      }
    };
    std::thread helper;
    try {
      SignalsBlocked quiet;
      helper = std::thread(work);
    } catch (const std::system_error&) {
    }
    if (!helper.joinable()) return false;
    work();
    helper.join();
    for (Part& part : parts) {
      files_ += part.files;
      bytes_ += part.bytes;
      if (!packing()) continue;
      inputs_.entries.Append(part.entries);
      part.entries = {};  // freed as it goes, so the walk never holds the list twice
      if (part.refused && !inputs_.refused) inputs_.refused = std::move(part.refused);
      if (part.pack_error) fail(std::move(*part.pack_error));
    }
    return true;
  }

  void AddFile(const std::string& path, int64_t size) {
    auto name = entryName(root_, path);
    if (!name) return fail(std::move(name.error()));
    inputs_.entries.Add(path, *name, size);
  }

  Inputs inputs_;
  std::string root_;   // entry names of the current path are relative to it
  int64_t files_ = 0;  // non-directories counted under the current path
  int64_t bytes_ = 0;  // and their sizes
};

// The file a descriptor is open on, whatever path led there, and its size then.
struct OpenStatus {
  dev_t dev = 0;
  ino_t ino = 0;
  mode_t mode = 0;
  int64_t size = -1;  // -1: unknown, or not a regular file
};

std::optional<OpenStatus> openStatus(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return OpenStatus{st.st_dev, st.st_ino, st.st_mode,
                    S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : -1};
}

bool sameFile(const std::optional<OpenStatus>& a, const std::optional<OpenStatus>& b) {
  return a && b && a->dev == b->dev && a->ino == b->ino;
}

// Copies file to out to its end. A regular file's size is known from its descriptor, so
// the last read asks for one byte more than is left: getting exactly the rest back is the
// end, without the read that returns nothing (one syscall less per file, which counts in
// a tree of small files). A file that grew or shrank meanwhile is read to its end as
// before. A stop asked of this thread (the explorer quitting) ends it before the next
// block, so a huge file does not hold the program up.
Status copyFile(Writer& out, File& file, int64_t size, std::span<std::byte> buf) {
  int64_t left = size;  // bytes still expected; -1: unknown
  for (;;) {
    if (StopRequested()) return Fail(Error("stopped", ErrorKind::kInterrupted));
    std::span<std::byte> want = buf;
    if (left >= 0 && static_cast<uint64_t>(left) < buf.size())
      want = buf.first(static_cast<size_t>(left) + 1);
    VESKO_ASSIGN_OR_RETURN(size_t n, file.Read(want));
    if (n == 0) return {};
    VESKO_RETURN_IF_ERROR(out.Write(want.first(n)));
    if (left < 0) continue;
    left -= static_cast<int64_t>(n);
    if (left == 0 && n < want.size()) return {};
    if (left < 0) left = -1;
  }
}

// Packs one scanned file. The archive being written (own) is never read back: a path that
// leads to it by the time it is opened (swapped for a link, say, in a shared temporary
// directory) would feed the archive into itself without end, so it is left out silently.
// source is the entry's path, in a string reused from one file to the next.
Status packFile(ZipWriter& zw, const PackEntry& entry, std::string& source,
                const std::optional<OpenStatus>& own, int64_t& written,
                const ProgressFunc& progress, int64_t total, std::span<std::byte> buf) {
  source.assign(entry.source);
  // Without blocking: a path swapped for a named pipe since the scan must not wait for a
  // writer. The check after opening is what counts; the flag does nothing to regular files.
  VESKO_ASSIGN_OR_RETURN(File file, File::OpenWith(source, O_RDONLY | O_NONBLOCK | O_NOCTTY));
  const std::optional<OpenStatus> opened = openStatus(file.fd());
  if (opened && !S_ISREG(opened->mode)) {
    const FileStatus self = statPath(source, Follow::kNo);
    return Fail(specialFileError(source, opened->mode, self.ok && S_ISLNK(self.st.st_mode)));
  }
  if (sameFile(opened, own)) return {};
  const int64_t size = opened ? opened->size : -1;
  VESKO_ASSIGN_OR_RETURN(
      Writer * out, zw.CreateEntry(entry.name, static_cast<uint64_t>(std::max<int64_t>(size, 0))));
  if (progress) {
    ProgressWriter pw(*out, written, progress, total);
    return copyFile(pw, file, size, buf);
  }
  return copyFile(*out, file, size, buf);
}

}  // namespace

Inputs Scan(const std::vector<std::string>& paths) { return Scanner().Run(paths); }

namespace {

// The head of a PackList record; the source and, when flagged, the name follow.
struct RecordHead {
  int64_t size;
  uint32_t source_len;
  uint32_t name;  // its length, and kOwnName when it is stored after the source
};
constexpr uint32_t kOwnName = uint32_t{1} << 31;

RecordHead recordHead(const char* at) {
  RecordHead head;
  std::memcpy(&head, at, sizeof head);
  return head;
}

size_t recordSize(const RecordHead& head) {
  return sizeof head + head.source_len + ((head.name & kOwnName) ? head.name & ~kOwnName : 0);
}

}  // namespace

void PackList::Add(std::string_view source, std::string_view name, int64_t size) {
  const bool tail = source.ends_with(name);
  const RecordHead head{size, static_cast<uint32_t>(source.size()),
                        static_cast<uint32_t>(name.size()) | (tail ? 0 : kOwnName)};
  const size_t len = recordSize(head);
  if (blocks_.empty() || blocks_.back().capacity() - blocks_.back().size() < len) {
    // Each new block as large as the list so far, up to kBlockSize: a list of one file
    // takes one record's worth.
    blocks_.emplace_back().reserve(std::max(len, std::min(bytes_, kBlockSize)));
  }
  std::vector<char>& block = blocks_.back();
  const char* raw = reinterpret_cast<const char*>(&head);
  block.insert(block.end(), raw, raw + sizeof head);
  block.insert(block.end(), source.begin(), source.end());
  if (!tail) block.insert(block.end(), name.begin(), name.end());
  ++count_;
  bytes_ += len;
}

void PackList::Append(const PackList& other) {
  for (const PackEntry entry : other) Add(entry.source, entry.name, entry.size);
}

PackEntry PackList::Iterator::operator*() const {
  const char* at = list_->blocks_[block_].data() + at_;
  const RecordHead head = recordHead(at);
  const std::string_view source(at + sizeof head, head.source_len);
  const size_t name_len = head.name & ~kOwnName;
  const char* name = (head.name & kOwnName) ? source.data() + source.size()
                                            : source.data() + source.size() - name_len;
  return {source, {name, name_len}, head.size};
}

PackList::Iterator& PackList::Iterator::operator++() {
  at_ += recordSize(recordHead(list_->blocks_[block_].data() + at_));
  if (at_ == list_->blocks_[block_].size()) {
    ++block_;
    at_ = 0;
  }
  return *this;
}

Result<std::string> ArchiveRoot(std::string_view path) {
  if (IsLocal(path)) return std::string(".");
  const size_t slash = path.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (last == "..") {
    // The lexical parent of ".." lies inside the folder it names; go one level above it.
    VESKO_ASSIGN_OR_RETURN(std::string abs, AbsPath(path));
    return DirPath(abs);
  }
  return DirPath(path);
}

Result<size_t> ProgressWriter::Write(std::span<const std::byte> data) {
  auto n = w_.Write(data);
  const size_t done = n ? *n : 0;
  if (done > 0) {
    written_ += static_cast<int64_t>(done);
    fn_(written_, total_);
  }
  return n;
}

Result<TempFile> ToTemp(const Inputs& inputs, const std::string& temp_dir,
                        const ProgressFunc& progress, Writer* also) {
  // Refused before the archive exists.
  if (inputs.refused) return WrapFail("Failure: Cannot build archive", *inputs.refused);
  auto temp = TempFile::Create("vesko-upload-*.zip", temp_dir);
  if (!temp) return WrapFail("Failure: Cannot create temp archive", temp.error());

  {
    const std::optional<OpenStatus> own = openStatus(temp->file().fd());
    std::optional<MultiWriter> tee;
    if (also != nullptr) tee.emplace(std::vector<Writer*>{&temp->file(), also});
    Writer& out = tee ? static_cast<Writer&>(*tee) : temp->file();
    ZipWriter zw(out);
    auto buf = std::make_unique_for_overwrite<std::byte[]>(kCopyBufferSize);
    int64_t written = 0;
    std::string source;
    for (const PackEntry entry : inputs.entries) {
      Status st = packFile(zw, entry, source, own, written, progress, inputs.total_size,
                           {buf.get(), kCopyBufferSize});
      if (!st) return WrapFail("Failure: Cannot build archive", st.error());
    }
    // The scan stopped the packer's walk here; everything before it is packed first, so
    // an earlier file that cannot be read is still the failure reported.
    if (inputs.pack_error) return WrapFail("Failure: Cannot build archive", *inputs.pack_error);
    if (Status st = zw.Close(); !st)
      return WrapFail("Failure: Cannot finalize archive", st.error());
  }
  if (Status st = temp->CloseFile(); !st) {
    return WrapFail("Failure: Cannot finalize archive", st.error());
  }
  return std::move(*temp);
}

std::string RandomName() {
  unsigned char b[16];
  if (::getrandom(b, sizeof b, 0) != static_cast<ssize_t>(sizeof b)) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    return fmt::format("vesko-{}.zip", ns);
  }
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  std::string hex;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) hex += '-';
    hex += fmt::format("{:02x}", b[i]);
  }
  return hex + ".zip";
}

}  // namespace vesko::archive
