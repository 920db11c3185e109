/*
 * Sums the sizes an archive's entries declare and compares the total with the space statvfs
 * reports for the destination. CheckFreeSpace drives this: declaredBytes reads only entry
 * metadata, RoomOf supplies the free bytes, and SizeText words both figures for the error.
 */
#include "archive/extract_space.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "archive/extract.h"
#include "archive/extract_zip.h"
#include "archive/paths.h"
#include "base/saturating.h"
#include "progress/progress.h"

namespace vesko::archive {
namespace extraction {
namespace {

// The bytes the file entries declare, saturating rather than wrapping.
Result<uint64_t> declaredBytes(zip_t* za, uint64_t first) {
  const zip_int64_t count = zip_get_num_entries(za, 0);
  uint64_t total = 0;
  for (auto i = static_cast<zip_int64_t>(first); i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za, index, ZIP_FL_ENC_RAW, &st) != 0)
      return Fail(ZipError(zip_get_error(za)));
    // An entry with no recorded size adds nothing, so the total can be too low.
    if (!(st.valid & ZIP_STAT_SIZE) || IsDirectoryEntry(za, index, st.name ? st.name : ""))
      continue;
    total = SaturatingAdd(total, st.size);
  }
  return total;
}

}  // namespace

Status CheckFreeSpace(zip_t* za, const std::string& dest, uint64_t first) {
  VESKO_ASSIGN_OR_RETURN(const uint64_t needed, declaredBytes(za, first));
  // An exact fit passes.
  if (const std::optional<Room> room = RoomOf(dest); room && needed > room->free) {
    return Fail(fmt::format("not enough free space in {}: the archive holds {}, {} are free", dest,
                            SizeText(needed), SizeText(room->free)));
  }
  return {};
}

}  // namespace extraction

std::optional<Room> RoomOf(const std::string& dir) {
  std::string at = dir;
  for (;;) {
    struct statvfs vfs;
    struct stat st;
    if (::statvfs(at.c_str(), &vfs) == 0 && ::stat(at.c_str(), &st) == 0) {
      // f_bavail leaves out blocks reserved for root and counts in f_frsize units, not f_bsize.
      return Room{static_cast<uint64_t>(vfs.f_bavail) * static_cast<uint64_t>(vfs.f_frsize),
                  static_cast<uint64_t>(st.st_dev)};
    }
    // Only a missing path moves up to its parent; other errors, or running out of parents, give no
    // answer.
    if (errno != ENOENT || at == "/" || at.empty()) return std::nullopt;
    at = DirPath(at);
  }
}

std::string SizeText(uint64_t bytes) {
  // Without this cap, a saturated total would turn negative in the signed cast.
  constexpr auto kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  return progress::HumanSize(static_cast<int64_t>(std::min(bytes, kMax)));
}

}  // namespace vesko::archive
