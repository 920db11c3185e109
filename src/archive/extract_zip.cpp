#include "archive/extract_zip.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdint>
#include <string>

#include <fmt/format.h>

namespace vesko::archive::extraction {

Error ZipError(zip_error_t* err) {
  std::string text = zip_error_strerror(err);
  // "Not a zip archive" becomes "not a zip archive"; "CRC error" stays.
  if (text.size() > 1 && std::islower(static_cast<unsigned char>(text[1]))) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return Error("zip: " + text);
}

Error ZipError(int code) {
  zip_error_t err;
  zip_error_init_with_code(&err, code);
  Error e = ZipError(&err);
  zip_error_fini(&err);
  return e;
}

bool IsDirectoryEntry(zip_t* za, zip_uint64_t index, std::string_view name) {
  if (!name.empty() && name.back() == '/') return true;
  zip_uint8_t opsys = 0;
  zip_uint32_t attr = 0;
  if (zip_file_get_external_attributes(za, index, 0, &opsys, &attr) != 0) return false;
  switch (opsys) {
    case ZIP_OPSYS_UNIX:
    case ZIP_OPSYS_OS_X: return ((attr >> 16) & S_IFMT) == S_IFDIR;
    case ZIP_OPSYS_DOS:
    case ZIP_OPSYS_WINDOWS_NTFS:
    case ZIP_OPSYS_VFAT: return (attr & 0x10) != 0;  // MS-DOS directory attribute
    default: return false;
  }
}

Status CopyEntry(zip_t* za, zip_uint64_t index, std::string_view name, Writer& out,
                 std::span<std::byte> buf) {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(za, index, 0, &st) != 0) return Fail(ZipError(zip_get_error(za)));
  ZipFile zf(zip_fopen_index(za, index, 0));
  if (!zf) return Fail(ZipError(zip_get_error(za)));

  if (!(st.valid & ZIP_STAT_SIZE)) return Fail(fmt::format("zip: {}: no declared size", name));
  // The stream of a damaged or hostile entry can go on far past what the directory
  // declares: ask for no more than one byte beyond it, and stop there.
  uint64_t copied = 0;
  for (;;) {
    const uint64_t left = st.size - copied;
    const size_t want = left < buf.size() ? static_cast<size_t>(left) + 1 : buf.size();
    zip_int64_t n = zip_fread(zf.get(), buf.data(), want);
    if (n < 0) return Fail(ZipError(zip_file_get_error(zf.get())));
    if (n == 0) break;
    if (static_cast<uint64_t>(n) > left) {
      return Fail(fmt::format("zip: {}: more than the declared {} bytes", name, st.size));
    }
    copied += static_cast<uint64_t>(n);
    VESKO_RETURN_IF_ERROR(out.Write(buf.first(static_cast<size_t>(n))));
  }
  if (copied != st.size) {
    return Fail(fmt::format("zip: {}: {} bytes instead of {}", name, copied, st.size));
  }
  return {};
}

}  // namespace vesko::archive::extraction
