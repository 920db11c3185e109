// One large deflated entry inflated on several threads, when its stream allows it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/error.h"
#include "base/io.h"
#include "base/worker_pool.h"

namespace vesko::archive::extraction {

// The entry as the archive's directory declares it.
struct DeflatedEntry {
  uint64_t comp_size = 0;
  uint64_t size = 0;
  uint32_t crc = 0;
};

// How the stream is cut. A segment holds at most in_max compressed bytes; at most out_cap
// of its inflated bytes are held at once, and one segment buffer of each per slot.
struct SegmentLimits {
  size_t in_max = 1024 * 1024;
  size_t out_cap = 4 * 1024 * 1024;
  size_t slots = 0;  // 0: one per worker of the pool, 2 to 8
};

enum class Inflated { kDone, kFallBack };

// Inflates the raw deflate stream that compressed gives (the entry's comp_size bytes) into
// out, in order. An encoder that empties its history now and then (a full flush) leaves
// an empty stored block, the bytes 00 00 FF FF, where it did: the stream is cut at those
// candidates into segments, and each is inflated on pool's workers from a fresh state with
// a final empty block appended, kept only when it decodes cleanly, never looks back
// before its own start and ends exactly at its end. Sizes and CRC-32s are added up and
// checked against entry.
//
// kFallBack when the stream cannot be split that way (no candidate within in_max bytes,
// a segment that fails, a look-back across a cut, a total size or CRC-32 other than
// entry's, a read that fails): out may hold some of the bytes then, and the caller
// starts the entry over on its sequential path, which gives the same bytes or reports
// the damage in its own words. No byte beyond entry.size ever reaches out.
// Errors: out's own only.
Result<Inflated> InflateSegments(Reader& compressed, const DeflatedEntry& entry, Writer& out,
                                 WorkerPool& pool, const SegmentLimits& limits = {});

}  // namespace vesko::archive::extraction
