// Extraction's use of libzip: its errors in our words, its handles owned, which entries are
// directories, and an entry's bytes read through libzip itself.
#pragma once

#include <zip.h>

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>

#include "base/error.h"
#include "base/io.h"

namespace vesko::archive::extraction {

// The one place a libzip error becomes our text: "zip: " and libzip's own words, the first
// letter lower-cased unless the word is an acronym ("zip: not a zip archive",
// "zip: CRC error").
Error ZipError(zip_error_t* err);
Error ZipError(int code);

struct ZipCloser {
  void operator()(zip_t* za) const { zip_discard(za); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* zf) const { zip_fclose(zf); }
};
using ZipArchive = std::unique_ptr<zip_t, ZipCloser>;
using ZipFile = std::unique_ptr<zip_file_t, ZipFileCloser>;

// Whether entry index (named name) stands for a directory: a name ending in "/", or the
// directory bit of its external attributes under Unix or MS-DOS conventions.
bool IsDirectoryEntry(zip_t* za, zip_uint64_t index, std::string_view name);

// Copies one entry's bytes to out through buf, libzip inflating and checking the CRC-32;
// the size is checked here, and a stream longer than declared stops one byte past it.
// Errors: libzip's (ZipError), "zip: NAME: no declared size",
// "zip: NAME: more than the declared N bytes", "zip: NAME: N bytes instead of M", and
// out's own.
Status CopyEntry(zip_t* za, zip_uint64_t index, std::string_view name, Writer& out,
                 std::span<std::byte> buf);

}  // namespace vesko::archive::extraction
