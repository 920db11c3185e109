// Files over POSIX descriptors, section readers and temporary files.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "base/io.h"

namespace vesko {

// An open file descriptor, closed when the object goes. Reads and writes use the file
// position; ReadAt uses pread and leaves the position alone (safe from several threads).
class File final : public Reader, public Writer {
 public:
  File() = default;
  File(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() override;

  // Opens an existing file for reading. Errors read "open PATH: reason".
  static Result<File> Open(const std::string& path);
  // Creates or truncates a file for writing with the given mode (before umask).
  static Result<File> Create(const std::string& path, mode_t mode = 0666);
  // Opens with explicit open(2) flags.
  static Result<File> OpenWith(const std::string& path, int flags, mode_t mode = 0);

  Result<size_t> Read(std::span<std::byte> buf) override;
  Result<size_t> Write(std::span<const std::byte> data) override;
  // Reads up to buf.size() bytes at offset; 0 at or past the end.
  Result<size_t> ReadAt(std::span<std::byte> buf, uint64_t offset) const;
  Result<uint64_t> Size() const;
  Status Seek(uint64_t offset);
  Status Sync();
  // Closes now and reports a failure to close (a write error can surface only here).
  Status Close();

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  bool is_open() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
  std::string path_;
};

// Reads bytes [offset, offset + length) of a file with pread. Rewind() starts it again, so
// a request body built on it can be replayed. The file must outlive the reader.
class SectionReader final : public Reader {
 public:
  SectionReader(const File& file, uint64_t offset, uint64_t length)
      : file_(file), offset_(offset), length_(length) {}
  Result<size_t> Read(std::span<std::byte> buf) override;
  void Rewind() { pos_ = 0; }
  uint64_t length() const { return length_; }

 private:
  const File& file_;
  uint64_t offset_;
  uint64_t length_;
  uint64_t pos_ = 0;
};

// The temporary directory: TMPDIR when set and not empty, else /tmp.
std::string TempDir();

// A temporary file that is removed when the owner goes, unless released. While it exists
// its path is also known to the interrupt cleanup (InstallInterruptCleanup), so Ctrl-C or
// SIGTERM removes it too.
class TempFile {
 public:
  TempFile() = default;
  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&& other) noexcept;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile();

  // Creates a new file in TempDir() from pattern, whose last "*" becomes random digits
  // (appended when there is none): O_CREAT|O_EXCL, mode 0600. Retries on a name clash.
  static Result<TempFile> Create(const std::string& pattern);
  // The same in dir; an empty dir means TempDir().
  static Result<TempFile> Create(const std::string& pattern, const std::string& dir);
  // Takes over a temporary file another owner made and released (its descriptor is not
  // opened): from now on it is removed by this owner and by the interrupt cleanup.
  static TempFile Adopt(std::string path);

  File& file() { return file_; }
  const std::string& path() const { return path_; }
  // Closes the descriptor, keeps the file (and its removal on destruction).
  Status CloseFile() { return file_.Close(); }
  // Removes the file now; a second call does nothing.
  void Remove();
  // Keeps the file on disk: the owner no longer removes it. Returns its path.
  std::string Release();

 private:
  TempFile(File file, std::string path, int slot)
      : file_(std::move(file)), path_(std::move(path)), slot_(slot) {}
  File file_;
  std::string path_;
  int slot_ = -1;
};

// A hidden folder of files (no subfolders) that is removed with its files when the owner
// goes; while it exists the interrupt cleanup empties and removes it too.
class TempFolder {
 public:
  TempFolder() = default;
  TempFolder(TempFolder&& other) noexcept;
  TempFolder& operator=(TempFolder&& other) noexcept;
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder();

  // Creates parent/PREFIXXXXXXX with mkdtemp: a new name, mode 0700. Error:
  // "mkdir PARENT/PREFIX*: reason".
  static Result<TempFolder> Create(const std::string& parent, const std::string& prefix);

  const std::string& path() const { return path_; }
  // Removes the files in it and the folder now; a second call does nothing.
  void Remove();

 private:
  TempFolder(std::string path, int slot) : path_(std::move(path)), slot_(slot) {}
  std::string path_;
  int slot_ = -1;
};

// What WriteFileAtomic does to the permission bits of a regular file it replaces.
class ExistingMode {
 public:
  // They stay as they are.
  static constexpr ExistingMode Keep() { return ExistingMode(07777); }
  // Only those in allowed stay: Tighten(0700) leaves an owner-only file.
  static constexpr ExistingMode Tighten(mode_t allowed) { return ExistingMode(allowed); }
  constexpr mode_t Apply(mode_t existing) const { return existing & allowed_; }

 private:
  constexpr explicit ExistingMode(mode_t allowed) : allowed_(allowed) {}
  mode_t allowed_;
};

// Replaces the file at path with bytes so that a reader, or a crash, sees either the whole
// old file or the whole new one: the bytes go to a new ".NAME.tmp-DIGITS" file beside it
// (O_CREAT|O_EXCL), which is synced, given its mode and renamed over path; then the
// directory is synced. The mode is new_mode less the umask when path does not exist yet,
// and the replaced file's permission bits passed through existing when it was a regular
// file. Anything else at path (a symbolic link, say) is replaced, never followed.
//
// On failure the temporary file is removed and path is left as it was, except after the
// rename: a failure to sync the directory is still reported, though the new file is in
// place. Errors name path: "open PATH: permission denied" (the temporary file cannot be
// made), "open PATH: is a directory", "write PATH: no space left on device", "sync PATH:
// ...", "chmod PATH: ...", "rename PATH: ...", "sync DIR: ...". Safe from several threads
// for different paths.
Status WriteFileAtomic(const std::string& path, std::string_view bytes, mode_t new_mode,
                       ExistingMode existing);

// Installs handlers for SIGINT, SIGTERM and SIGHUP that remove every live TempFile and then
// end the process the way the signal would have. Call once, early in main.
void InstallInterruptCleanup();

}  // namespace vesko
