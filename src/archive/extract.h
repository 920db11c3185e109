// Safe extraction of a zip archive into a directory.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vesko::archive {

// Unpacks the zip file at archive_path below destination (relative to the working
// directory when not absolute; created when missing). Entries are handled in central-
// directory order: directories are created (0755 before umask), every other entry,
// symbolic links included, becomes a regular file (0666 before umask) holding the entry's
// bytes, streamed through fixed buffers with CRC-32 and size checked. Each file is
// written to a new hidden ".vesko-extract-DIGITS" beside its target and renamed over it
// once complete and checked, so whatever stood under that name (a file, a hard link to a
// file elsewhere, a FIFO, a link inside the destination) is replaced without asking and
// never written through, and a damaged entry leaves no partial file behind; a small file
// already read and checked whole goes straight to its name when nothing stands there
// (created exclusively, removed again if the write fails or an earlier entry does). Existing
// directories are reused; nothing of the archive's own permissions or times is applied.
//
// Returns the distinct non-empty top-level names of what was written, in order of first
// appearance: the first element of each entry's cleaned path below destination, so an
// entry stored as "holiday.jpg/../.bashrc" counts as ".bashrc" and "./a/b" as "a". Stops at the
// first failing entry; the entries written before stay. Errors:
//   "cannot open the archive: <cause>"   missing, unreadable or not a zip file
//   "not enough free space in DEST: the archive holds N, M are free"
//                                        (sizes as SizeText gives them) the file
//                                        entries' declared sizes add up to more
//                                        than the destination's file system has free;
//                                        checked before anything is written
//   "zip: NAME: more than the declared N bytes"
//                                        an entry's stream goes on past its declared
//                                        size: the copy stops at once
//   "unsafe path in archive: \"NAME\""   the entry would land outside destination (NAME as
//                                        stored, quoted with backslash escapes)
//   "a symbolic link in the destination is in the way: PATH (entry \"NAME\")"
//                                        a link already in destination (PATH, the first
//                                        on the entry's way; left out when it cannot be
//                                        told) would lead the entry outside; any link at
//                                        all where openat2 is missing or refused, as under
//                                        some seccomp filters: the walk then goes element
//                                        by element
//   otherwise the system's own text, e.g. "mkdir /d/a: not a directory",
//   "open /d/x: is a directory" (a directory stands there), "rename /d/x: ...",
//   "zip: CRC error" (damaged entry).
Result<std::vector<std::string>> Extract(const std::string& archive_path,
                                         const std::string& destination);

// Where an extraction takes over when the entries before it are in place already (put
// there by StagedExtract): the first entry to write, and the names those before it gave.
struct ExtractFrom {
  uint64_t entry = 0;
  std::vector<std::string> names;
};

// Extract of the entries from from.entry on, as if those before had just been written:
// the names returned continue from.names (each still once), and the free-space check counts
// only the entries it writes.
Result<std::vector<std::string>> Extract(const std::string& archive_path,
                                         const std::string& destination, ExtractFrom from);

// The room on the file system a folder lies on.
struct Room {
  uint64_t free = 0;    // bytes available to this user
  uint64_t device = 0;  // the file system's device: equal for two folders on one
};

// The room of dir's file system, or of its nearest existing parent while dir is not made
// yet; nullopt when none can be asked.
std::optional<Room> RoomOf(const std::string& dir);

// A byte count as the listing of a share shows it ("7.6 MB").
std::string SizeText(uint64_t bytes);

// The first path element of an entry name after dropping one leading "/"; may be empty.
std::string TopLevelName(std::string_view name);

}  // namespace vesko::archive
