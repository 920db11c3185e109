// Opening an archive for extraction, so that every name comes back as the writer stored it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "archive/extract_zip.h"
#include "base/error.h"

namespace vesko::archive::extraction {

// Opens the zip file at path read-only through libzip. libzip refuses a whole archive
// ("zip archive inconsistent") when a central header marks its name as UTF-8 (bit 11)
// while the name holds a control character or is not UTF-8, and our writer marks every
// UTF-8 name with a control character. Names are read raw here, so the mark means nothing
// to extraction: libzip is shown the archive with the mark cleared in the central
// directory (UTF8MarkBytes), every other byte as stored. Errors: "open PATH: reason" and
// libzip's (ZipError).
Result<ZipArchive> OpenArchive(const std::string& path);

// Where the central directory lies: the one the end record at the very end of the file
// names (the record whose comment reaches the end exactly, ZIP64 included).
struct CentralDirectory {
  uint64_t offset = 0;
  uint64_t size = 0;
  uint64_t count = 0;  // entries, as the end record declares them
};

// The central directory of the file fd of size bytes; nullopt when no end record names
// one that lies whole before it.
std::optional<CentralDirectory> FindCentralDirectory(int fd, uint64_t size);

// The file offsets of the flag bytes holding bit 11 (the high byte of each central
// header's general-purpose flags) where that bit is set, ascending, for the central
// directory that the end record at the very end of the file names (ZIP64 included). None
// when no such directory can be read whole: libzip then judges the archive as it is.
std::vector<uint64_t> UTF8MarkBytes(int fd, uint64_t size);

}  // namespace vesko::archive::extraction
