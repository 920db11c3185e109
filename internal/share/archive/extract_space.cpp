#include "internal/share/archive/extract_space.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <cstdint>
#include <optional>

#include <fmt/format.h>

#include "internal/share/archive/extract_zip.h"
#include "internal/share/archive/paths.h"

namespace vesko::archive::extraction {
namespace {

// The bytes the file entries declare, saturating rather than wrapping.
Result<uint64_t> declaredBytes(zip_t* za) {
  const zip_int64_t count = zip_get_num_entries(za, 0);
  uint64_t total = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za, index, ZIP_FL_ENC_RAW, &st) != 0)
      return Fail(ZipError(zip_get_error(za)));
    if (!(st.valid & ZIP_STAT_SIZE) || IsDirectoryEntry(za, index, st.name ? st.name : ""))
      continue;
    total = st.size > UINT64_MAX - total ? UINT64_MAX : total + st.size;
  }
  return total;
}

// Space available to this user on the file system of dir, or of its nearest existing
// parent while dir is not made yet; nullopt when none can be asked.
std::optional<uint64_t> freeBytes(const std::string& dir) {
  std::string at = dir;
  for (;;) {
    struct statvfs vfs;
    if (::statvfs(at.c_str(), &vfs) == 0) {
      return static_cast<uint64_t>(vfs.f_bavail) * static_cast<uint64_t>(vfs.f_frsize);
    }
    if (errno != ENOENT || at == "/") return std::nullopt;
    at = dirPath(at);
  }
}

}  // namespace

Status CheckFreeSpace(zip_t* za, const std::string& dest) {
  VESKO_ASSIGN_OR_RETURN(const uint64_t needed, declaredBytes(za));
  if (const std::optional<uint64_t> available = freeBytes(dest); available && needed > *available) {
    return Fail(
        fmt::format("not enough free space in {}: the archive holds {} bytes, {} bytes are free",
                    dest, needed, *available));
  }
  return {};
}

}  // namespace vesko::archive::extraction
