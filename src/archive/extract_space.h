// The free-space check made before anything of an archive is written.
#pragma once

#include <zip.h>

#include <cstdint>
#include <string>

#include "base/error.h"

namespace vesko::archive::extraction {

// Refuses an archive whose file entries (directories aside) declare more bytes in all than
// the file system of dest has free for this user, so that it does not fill the disk and
// stop half-way. dest may not exist yet: its nearest existing parent is asked then; when no
// file system can be asked, nothing is refused. Errors: libzip's (ZipError) and
// "not enough free space in DEST: the archive holds N, M are free" (SizeText). Entries
// before first are in place already and not counted.
Status CheckFreeSpace(zip_t* za, const std::string& dest, uint64_t first = 0);

}  // namespace vesko::archive::extraction
