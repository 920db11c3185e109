#include "archive/extract_inflate.h"

#include <algorithm>
#include <cstdint>

#include "archive/crc32.h"
#include "archive/extract_zip.h"
#include "archive/parallel_inflate.h"

namespace vesko::archive::extraction {
namespace {

// Whether the direct path wrote the whole entry, or libzip's must start it over.
enum class Direct { kDone, kRetry };

Result<Direct> inflateEntry(zip_file_t* zf, const zip_stat_t& st, Writer& out, const Buffers& buf,
                            bool behind) {
  const bool stored = st.comp_method == ZIP_CM_STORE;
  inflate_state& state = *buf.inflate;
  if (!stored) {
    isal_inflate_init(&state);
    state.crc_flag = ISAL_GZIP_NO_HDR;  // raw deflate, CRC-32 of the output kept in state.crc
  }
  uint64_t in_left = st.comp_size;
  uint64_t copied = 0;
  uint32_t crc = 0;
  for (;;) {
    std::span<std::byte> to = buf.out;
    if (behind) {
      VESKO_ASSIGN_OR_RETURN(to, buf.behind->Next());
    }
    std::span<const std::byte> block;
    if (stored) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(in_left, to.size()));
      if (want == 0) break;
      zip_int64_t n = zip_fread(zf, to.data(), want);
      if (n <= 0) return Direct::kRetry;
      in_left -= static_cast<uint64_t>(n);
      block = to.first(static_cast<size_t>(n));
      crc = Crc32(crc, block);
    } else {
      if (state.avail_in == 0 && in_left > 0) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(in_left, buf.in.size()));
        zip_int64_t n = zip_fread(zf, buf.in.data(), want);
        if (n <= 0) return Direct::kRetry;
        in_left -= static_cast<uint64_t>(n);
        state.next_in = reinterpret_cast<uint8_t*>(buf.in.data());
        state.avail_in = static_cast<uint32_t>(n);
      }
      const uint32_t avail_before = state.avail_in;
      state.next_out = reinterpret_cast<uint8_t*>(to.data());
      state.avail_out = static_cast<uint32_t>(to.size());
      if (isal_inflate(&state) < 0) return Direct::kRetry;
      block = to.first(to.size() - state.avail_out);
      // No progress before the end of the stream: out of input.
      if (block.empty() && state.block_state != ISAL_BLOCK_FINISH &&
          state.avail_in == avail_before) {
        return Direct::kRetry;
      }
    }
    // A stream longer than declared stops here, before it reaches the disk.
    if (block.size() > st.size - copied) return Direct::kRetry;
    copied += block.size();
    if (behind) {
      buf.behind->Submit(out, block.size());
    } else {
      VESKO_RETURN_IF_ERROR(out.Write(block));
    }
    if (!stored && state.block_state == ISAL_BLOCK_FINISH) break;
  }
  if (!stored) crc = state.crc;
  if (copied != st.size || crc != st.crc) return Direct::kRetry;
  return Direct::kDone;
}

// The common entry (stored or deflated, not encrypted, sizes and CRC-32 known) read raw
// and inflated here: libzip's own path reads the archive a few KiB at a time and its
// inflate is the bulk of the extraction time. Anything unexpected (a damaged stream, a
// size or CRC-32 that does not match, a failed read) is kRetry: the caller starts the entry
// over on libzip's path, which reports it in its own words. Only a failed write is an error.
Result<Direct> copyEntryDirect(zip_t* za, zip_uint64_t index, const zip_stat_t& st, Writer& out,
                               const Buffers& buf) {
  ZipFile zf(zip_fopen_index(za, index, ZIP_FL_COMPRESSED));
  if (!zf) return Direct::kRetry;
  const bool behind = buf.behind != nullptr && st.size >= buf.behind->block_size();
  Result<Direct> done = inflateEntry(zf.get(), st, out, buf, behind);
  // Nothing may still be on its way to out when this returns, and a failed write (the
  // earlier event) wins over whatever stopped the inflate.
  if (behind) VESKO_RETURN_IF_ERROR(buf.behind->Flush());
  return done;
}

// Below this a deflated entry is inflated on one thread: the segments would be few.
constexpr uint64_t kParallelMin = 8 * 1024 * 1024;

// The entry's compressed bytes as libzip reads them.
class RawEntryReader final : public Reader {
 public:
  explicit RawEntryReader(zip_file_t* zf) : zf_(zf) {}
  Result<size_t> Read(std::span<std::byte> buf) override {
    const zip_int64_t n = zip_fread(zf_, buf.data(), buf.size());
    if (n < 0) return Fail(ZipError(zip_file_get_error(zf_)));
    return static_cast<size_t>(n);
  }

 private:
  zip_file_t* zf_;
};

// The entry's segments on buf.pool's threads; kRetry when that cannot be done.
Result<Direct> copyEntryParallel(zip_t* za, zip_uint64_t index, const zip_stat_t& st, Writer& out,
                                 const Buffers& buf) {
  ZipFile zf(zip_fopen_index(za, index, ZIP_FL_COMPRESSED));
  if (!zf) return Direct::kRetry;
  RawEntryReader raw(zf.get());
  VESKO_ASSIGN_OR_RETURN(Inflated done,
                         InflateSegments(raw, {st.comp_size, st.size, st.crc}, out, *buf.pool));
  return done == Inflated::kDone ? Direct::kDone : Direct::kRetry;
}

// Whether copyEntryDirect can take the entry.
bool directEntry(const zip_stat_t& st) {
  constexpr zip_uint64_t kNeeded = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC |
                                   ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
  return (st.valid & kNeeded) == kNeeded && st.encryption_method == ZIP_EM_NONE &&
         st.comp_size > 0 && (st.comp_method == ZIP_CM_STORE || st.comp_method == ZIP_CM_DEFLATE);
}

}  // namespace

Status CopyAnyEntry(zip_t* za, zip_uint64_t index, std::string_view name, Writer& out,
                    const std::function<Status()>& rewind, const Buffers& buf) {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(za, index, 0, &st) == 0 && directEntry(st)) {
    if (buf.pool != nullptr && buf.pool->threads() >= 2 && st.comp_method == ZIP_CM_DEFLATE &&
        st.size >= kParallelMin) {
      VESKO_ASSIGN_OR_RETURN(Direct done, copyEntryParallel(za, index, st, out, buf));
      if (done == Direct::kDone) return {};
      // Sequentially, the same bytes or the damage in that path's words.
      VESKO_RETURN_IF_ERROR(rewind());
    }
    VESKO_ASSIGN_OR_RETURN(Direct done, copyEntryDirect(za, index, st, out, buf));
    if (done == Direct::kDone) return {};
    VESKO_RETURN_IF_ERROR(rewind());
  }
  return CopyEntry(za, index, name, out, buf.out);
}

}  // namespace vesko::archive::extraction
