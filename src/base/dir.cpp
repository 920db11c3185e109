/*
 * Lists a directory through one opendir handle, turning what readdir says of each entry into a
 * DirEntry. Where the type is unknown and the caller wants it resolved, the entry itself is asked.
 * Failures go into the listing beside the entries read so far.
 */
#include "base/dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <string_view>
#include <utility>

namespace vesko {
namespace {

// Lets unique_ptr close the handle on every return path.
struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

DirEntry::Type typeOf(mode_t mode) {
  if (S_ISREG(mode)) return DirEntry::Type::kRegular;
  if (S_ISDIR(mode)) return DirEntry::Type::kDirectory;
  if (S_ISLNK(mode)) return DirEntry::Type::kLink;
  return DirEntry::Type::kOther;
}

DirEntry::Type typeOf(unsigned char d_type) {
  switch (d_type) {
    case DT_UNKNOWN: return DirEntry::Type::kUnknown;
    case DT_REG: return DirEntry::Type::kRegular;
    case DT_DIR: return DirEntry::Type::kDirectory;
    case DT_LNK: return DirEntry::Type::kLink;
    default: return DirEntry::Type::kOther;
  }
}

}  // namespace

DirListing ListDirectory(const std::string& path, EntryTypes types) {
  DirListing listing;
  std::unique_ptr<DIR, DirCloser> dir(::opendir(path.c_str()));
  if (!dir) {
    listing.error = ErrnoError("open " + path, errno);
    return listing;
  }
  for (;;) {
    // readdir reports a failure only through errno, and anything called since the last
    // entry (the lstat below) may have set it.
    errno = 0;
    const dirent* d = ::readdir(dir.get());
    if (d == nullptr) {
      // A null entry with errno still 0 is the plain end of the directory.
      if (const int err = errno; err != 0)
        listing.error = ErrnoError("cannot read directory " + path, err);
      return listing;
    }
    const std::string_view name = d->d_name;
    if (name == "." || name == "..") continue;
    // The name is copied because the next readdir may overwrite d.
    DirEntry entry{std::string(name), typeOf(d->d_type)};
    if (entry.type == DirEntry::Type::kUnknown && types == EntryTypes::kResolved) {
      struct stat st;
      // Looks the name up relative to the open handle, so no path has to be joined. Without
      // AT_SYMLINK_NOFOLLOW a link would get its target's type.
      if (::fstatat(::dirfd(dir.get()), d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        entry.type = typeOf(st.st_mode);
      }
    }
    listing.entries.push_back(std::move(entry));
  }
}

}  // namespace vesko
