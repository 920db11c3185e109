// An entry's bytes the fast way: the common entry read raw and inflated here, with libzip's
// own path (CopyEntry) for everything else and whenever this one stumbles.
#pragma once

#include <isa-l/igzip_lib.h>
#include <zip.h>

#include <cstddef>
#include <functional>
#include <span>
#include <string_view>

#include "base/error.h"
#include "base/io.h"
#include "base/worker_pool.h"
#include "base/write_behind.h"

namespace vesko::archive::extraction {

// What one extraction reuses for every entry.
struct Buffers {
  std::span<std::byte> out;  // the entry's bytes on their way to the file
  std::span<std::byte> in;   // compressed bytes as stored
  inflate_state* inflate = nullptr;
  // The second thread: writes a large entry's blocks, and whole small entries, while the
  // next bytes are read and inflated.
  WriteBehind* behind = nullptr;
  // Threads for a large deflated entry's segments (InflateSegments); none: one thread.
  WorkerPool* pool = nullptr;
};

// One entry to out. A stored or deflated entry, not encrypted, its sizes and CRC-32 known,
// is read raw and inflated here (libzip's path reads the archive a few KiB at a time and
// its inflate is the bulk of the extraction time); an entry of at least one block goes to
// out through buf.behind, which is flushed before this returns; a large deflated entry is
// first tried on buf.pool's threads (InflateSegments), written here. Anything unexpected on that
// path (a damaged stream, a size or CRC-32 that does not match, a failed read) starts the
// entry over on libzip's path (CopyEntry), which reports it in its own words: rewind must
// first empty out. Errors: CopyEntry's, rewind's, and a failed write to out.
Status CopyAnyEntry(zip_t* za, zip_uint64_t index, std::string_view name, Writer& out,
                    const std::function<Status()>& rewind, const Buffers& buf);

}  // namespace vesko::archive::extraction
