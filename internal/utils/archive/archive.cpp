/*
 * Packs files and folders into a temporary zip, reporting progress by input bytes. ToTemp measures
 * the total if a callback is set, then picks a root for each path with archiveRoot and has
 * addToZip walk it, naming entries relative to that root. All paths share one zip writer, one copy
 * buffer and one running byte count.
 */
#include "internal/utils/archive/archive.h"

#include <dirent.h>
#include <sys/random.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>

#include <fmt/format.h>

#include "internal/base/file.h"
#include "internal/utils/archive/paths.h"
#include "internal/utils/archive/zip_writer.h"

namespace vesko::archive {
namespace {

// Names in a directory, without "." and "..", in directory order.
Result<std::vector<std::string>> listDir(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return Fail(ErrnoError("open " + path, errno));
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on failure; only errno tells them apart, so it is
    // cleared before each call.
    errno = 0;
    const dirent* d = ::readdir(dir);
    if (d == nullptr) break;
    std::string_view name = d->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  // Saved first because closedir may overwrite errno.
  const int err = errno;
  ::closedir(dir);
  if (err != 0) return Fail(ErrnoError("readdirent " + path, err));
  return names;
}

void addSizes(const std::string& path, int64_t& total) {
  struct stat st;
  // lstat does not follow links, so a link cycle cannot trap the recursion.
  if (::lstat(path.c_str(), &st) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    total += st.st_size;
    return;
  }
  auto names = listDir(path);
  if (!names) return;
  for (const std::string& name : *names) addSizes(joinPath(path, name), total);
}

// The entry name of path below root. A root made absolute (for a path ending in "..")
// needs the path in absolute form as well.
Result<std::string> entryName(const std::string& root, const std::string& path) {
  // With root "/home" and path "../a.txt" in working directory /home/u/work, the path becomes
  // /home/u/a.txt and the entry "u/a.txt".
  if (!root.empty() && root.front() == '/' && (path.empty() || path.front() != '/')) {
    VESKO_ASSIGN_OR_RETURN(std::string abs, absPath(path));
    return relPath(root, abs);
  }
  return relPath(root, path);
}

}  // namespace

Result<int64_t> TotalSize(const std::vector<std::string>& paths) {
  int64_t total = 0;
  for (const std::string& p : paths) addSizes(p, total);
  return total;
}

Result<std::string> archiveRoot(std::string_view path) {
  if (isLocal(path)) return std::string(".");
  const size_t slash = path.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (last == "..") {
    // The lexical parent of ".." lies inside the folder it names; go one level above it.
    VESKO_ASSIGN_OR_RETURN(std::string abs, absPath(path));
    // In /home/u/work, ".." is /home/u, so the root is /home and entry names keep the folder's
    // name "u".
    return dirPath(abs);
  }
  return dirPath(path);
}

Result<size_t> progressWriter::Write(std::span<const std::byte> data) {
  auto n = w_.Write(data);
  // A failed write counts as zero bytes and is not reported; a short one counts only what was
  // accepted.
  const size_t done = n ? *n : 0;
  if (done > 0) {
    written_ += static_cast<int64_t>(done);
    fn_(written_, total_);
  }
  return n;
}

Status addToZip(ZipWriter& zw, const std::string& root, const std::string& path, int64_t& written,
                const ProgressFunc* progress, int64_t total, std::span<std::byte> buf) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return Fail(ErrnoError("stat " + path, errno));
  if (S_ISDIR(st.st_mode)) {
    VESKO_ASSIGN_OR_RETURN(std::vector<std::string> names, listDir(path));
    // listDir gives directory order, which can vary; sorting keeps the entry order stable.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      VESKO_RETURN_IF_ERROR(
          addToZip(zw, root, joinPath(path, name), written, progress, total, buf));
    }
    return {};
  }
  // Only non-directories get an entry; a folder appears just as a prefix in the names of files
  // below it.
  VESKO_ASSIGN_OR_RETURN(std::string name, entryName(root, path));
  VESKO_ASSIGN_OR_RETURN(Writer * entry, zw.CreateEntry(std::move(name)));
  VESKO_ASSIGN_OR_RETURN(File file, File::Open(path));
  if (progress != nullptr && *progress) {
    // A new wrapper per file, but written is held by reference: files of 10 and 20 bytes end at 10
    // and then 30.
    progressWriter pw(*entry, written, *progress, total);
    VESKO_RETURN_IF_ERROR(CopyBuffer(pw, file, buf));
  } else {
    VESKO_RETURN_IF_ERROR(CopyBuffer(*entry, file, buf));
  }
  return {};
}

Result<std::string> ToTemp(const std::vector<std::string>& paths, const ProgressFunc& progress) {
  int64_t total = 0;
  if (progress) total = TotalSize(paths).value_or(0);

  auto temp = TempFile::Create("vesko-upload-*.zip");
  if (!temp) return WrapFail("Failure: Cannot create temp archive", temp.error());

  {
    // The inner scope ends the writer's life before the temporary file beneath it is closed.
    ZipWriter zw(temp->file());
    auto buf = std::make_unique_for_overwrite<std::byte[]>(kCopyBufferSize);
    int64_t written = 0;
    for (const std::string& path : paths) {
      // The macros return from the enclosing function; the lambda catches that, so both steps'
      // errors get the same prefix.
      Status st = [&]() -> Status {
        VESKO_ASSIGN_OR_RETURN(std::string root, archiveRoot(path));
        return addToZip(zw, root, path, written, &progress, total, {buf.get(), kCopyBufferSize});
      }();
      if (!st) return WrapFail("Failure: Cannot build archive", st.error());
    }
    if (Status st = zw.Close(); !st) return WrapFail("Failure: Cannot finalize archive", st.error());
  }
  if (Status st = temp->CloseFile(); !st) {
    return WrapFail("Failure: Cannot finalize archive", st.error());
  }
  return temp->Release();
}

std::string RandomName() {
  unsigned char b[16];
  if (::getrandom(b, sizeof b, 0) != static_cast<ssize_t>(sizeof b)) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    return fmt::format("vesko-{}.zip", ns);
  }
  // Sets the UUID version and variant bits: 0xab in byte 6 becomes 0x4b, and 0xff in byte 8
  // becomes 0xbf.
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  std::string hex;
  for (int i = 0; i < 16; ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) hex += '-';
    hex += fmt::format("{:02x}", b[i]);
  }
  return hex + ".zip";
}

}  // namespace vesko::archive
