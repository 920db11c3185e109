// Where extracted entries land: names resolved below the destination directory, and files
// and directories made there without ever following a link out of it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/fd.h"
#include "base/file.h"

namespace vesko::archive::extraction {

// "unsafe path in archive: \"NAME\"", NAME as stored, quoted with backslash escapes.
Error UnsafePath(std::string_view name);

// "a symbolic link in the destination is in the way: LINK (entry \"NAME\")": not the
// archive's fault but the destination's. Without LINK (empty): "... in the way of the
// entry \"NAME\"".
Error LinkInTheWay(std::string_view name, std::string_view link);

// The destination directory. Every file and directory below it is opened relative to one
// descriptor with RESOLVE_BENEATH, so a symbolic link already present in the destination
// cannot carry an entry outside it (the name check alone sees only the names). Without
// openat2 (before Linux 5.6, or refused by a seccomp filter) the walk goes element by
// element and refuses every link. Paths called rel below are relative to the destination,
// clean and without ".."; "" is the destination itself.
class Destination {
 public:
  // abs: the destination, absolute and clean. Nothing is made before the first call that
  // needs it.
  explicit Destination(std::string abs);

  // The entry name's place below the destination, written out ("a.jpg/../.bashrc" is
  // ".bashrc", "./a/b" is "a/b"). Error: UnsafePath when it would land outside.
  Result<std::string> Resolve(std::string_view name) const;

  // The absolute path of rel, for messages.
  std::string AbsOf(std::string_view rel) const;
  // name in the directory rel, as a rel.
  static std::string JoinRel(std::string_view dir, std::string_view name);

  // Creates rel and its missing parents (0755 before umask), the destination itself first
  // when missing. False when a link on the way leads outside. Errors: "mkdir PATH: reason",
  // "open PATH: reason". The directories this call made, parents first, are appended to
  // made when given.
  Result<bool> MkdirAll(std::string_view rel, std::vector<std::string>* made = nullptr);
  // Removes the empty directory rel that MkdirAll made, and forgets it was made.
  void Unmake(const std::string& rel);

  // The directory rel, opened beneath the destination for the *at calls; an Fd that owns
  // none means a link on the way leads outside. Error: "mkdir PATH: reason".
  Result<Fd> OpenDir(std::string_view rel);

  // Whether following the links of rel, the last element included, leads outside.
  // Without openat2 every link counts as leading outside.
  bool Escapes(std::string_view rel);

  // The absolute path of the first symbolic link on rel's way, the last element included;
  // empty when there is none (any more).
  std::string FirstLink(std::string_view rel);

  // A new file (0666 before umask) with a fresh hidden name ".vesko-extract-DIGITS" in dir
  // (opened with OpenDir), created exclusively: nothing that stands there already is ever
  // opened. Returns the descriptor and the name. Error: "open TARGET: reason", naming the
  // file it stands in for.
  Result<std::pair<Fd, std::string>> CreateTemp(const Fd& dir, const std::string& target);
  // A new file (0666 before umask) named base in dir, created exclusively as CreateTemp's:
  // -1 with errno set (EEXIST when anything stands there, a link included).
  int CreateNew(const Fd& dir, const std::string& base);

 private:
  Status open();
  Result<Fd> OpenDirBelow(std::string_view rel);
  int OpenBeneath(int at, const std::string& rel, int flags, mode_t mode);

  std::string abs_;
  std::string inside_;  // abs_ as the start of a path below it: with a final "/"
  Fd dir_;
  bool no_openat2_ = false;
  std::unordered_set<std::string> made_;
};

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

// The place of the file entry name at rel, its directory reused from last when the same
// and remembered there otherwise. Errors: "open PATH: is a directory" when rel is the destination
// or a directory stands there; LinkInTheWay when a link in the destination is in the way;
// OpenDir's.
Result<Place> PlaceOf(std::string_view name, Destination& dest, std::string_view rel,
                      LastDir& last);

// Writes the entry's bytes (fill) to a new file beside the target and replaces the target
// by a rename once complete and checked: whatever stands there (a hard link to a file
// elsewhere, a FIFO, a link) is never opened or written through, and a damaged entry never
// stands under the real name; the new file is removed on every failure (and by the
// interrupt cleanup meanwhile). Errors: CreateTemp's, fill's, the close's,
// "rename PATH: reason".
Status PlaceFile(const Place& p, Destination& dest, const std::function<Status(File&)>& fill);

// Writes a new file's bytes in order, leaving zeros unwritten (the position moves on
// instead), checked in pieces that never cross a multiple of kHoleBlock: a long run of
// zeros takes no disk space, however the writes split it. Finish sets the size, which
// counts a hole at the end. Every byte still passes through Write, so checks on the stream
// before it see them all. The file must start empty at position 0, and its position
// belongs to this writer until Finish.
class SparseFileWriter final : public Writer {
 public:
  static constexpr size_t kHoleBlock = 64 * 1024;

  explicit SparseFileWriter(File& file) : file_(file) {}
  // Errors: "seek PATH: reason", File::Write's.
  Result<size_t> Write(std::span<const std::byte> data) override;
  // Errors: "truncate PATH: reason", "seek PATH: reason".
  Status Finish();
  // Back to an empty file at position 0, for an entry read again from its start. Errors:
  // "truncate PATH: reason", "seek PATH: reason".
  Status Rewind();

 private:
  File& file_;
  uint64_t offset_ = 0;   // bytes given to Write so far
  uint64_t skipped_ = 0;  // zeros at the end of those, not yet passed by the position
};

}  // namespace vesko::archive::extraction
