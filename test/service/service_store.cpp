// The upload store shared by the upload and download routes (test/service/store.h).
#include <algorithm>
#include <cstring>
#include <fstream>

#include "test/service/store.h"

namespace vesko::testservice {
namespace {

// Starts from the last byte, the highest one, so 50 4b 05 06 gives 0x06054b50. There is no bounds
// check: the caller makes sure that n bytes are there.
uint64_t Le(const unsigned char* p, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// True only when all n bytes were read. After a short read out still has length n, so go by the
// result. The clear() is needed because an earlier short read leaves flags set that make the next
// read fail.
bool ReadAt(std::ifstream& in, uint64_t offset, size_t n, std::string& out) {
  out.assign(n, '\0');
  in.clear();
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(out.data(), static_cast<std::streamsize>(n));
  return static_cast<size_t>(in.gcount()) == n;
}

const unsigned char* U(const std::string& s, size_t at = 0) {
  return reinterpret_cast<const unsigned char*>(s.data()) + at;
}

}  // namespace

// A missing key and a key with an empty value both give "".
std::string StoredUpload::Meta(std::string_view key) const {
  auto it = metadata.find(std::string(key));
  return it == metadata.end() ? "" : it->second;
}

// Lists the top-level entries from the archive's central directory alone, without unpacking.
// "docs/a" of 5 bytes and "docs/b" of 7 become one folder "docs" with file_count 2 and size 12. An
// unreadable or malformed archive gives nullopt, an archive without entries an empty list.
std::optional<std::vector<StoredItem>> ZipItems(const std::filesystem::path& zip) {
  std::error_code ec;
  const uint64_t size = std::filesystem::file_size(zip, ec);
  if (ec || size < 22) return std::nullopt;
  std::ifstream in(zip, std::ios::binary);
  if (!in) return std::nullopt;

  // The end-of-central-directory record sits in the last 64 KiB + 22 bytes.
  const uint64_t tail_len = std::min<uint64_t>(size, 65535 + 22);
  std::string tail;
  if (!ReadAt(in, size - tail_len, tail_len, tail)) return std::nullopt;
  size_t eocd = std::string::npos;
  // Searches backwards from the last place where 22 bytes still fit, so the match nearest the end
  // wins. The size check above keeps tail_len - 22 from wrapping; a 22-byte file is tested at
  // index 0 only.
  for (size_t i = tail_len - 22 + 1; i-- > 0;) {
    if (Le(U(tail, i), 4) == 0x06054b50) {
      eocd = i;
      break;
    }
  }
  if (eocd == std::string::npos) return std::nullopt;
  uint64_t entries = Le(U(tail, eocd + 10), 2);
  uint64_t cd_size = Le(U(tail, eocd + 12), 4);
  uint64_t cd_offset = Le(U(tail, eocd + 16), 4);
  // One saturated field is enough to take all three values from the zip64 record, found through
  // the 20-byte locator just before this one.
  if (entries == 0xffff || cd_size == 0xffffffff || cd_offset == 0xffffffff) {
    if (eocd < 20 || Le(U(tail, eocd - 20), 4) != 0x07064b50) return std::nullopt;
    std::string z64;
    if (!ReadAt(in, Le(U(tail, eocd - 20 + 8), 8), 56, z64) || Le(U(z64), 4) != 0x06064b50) {
      return std::nullopt;
    }
    entries = Le(U(z64, 32), 8);
    cd_size = Le(U(z64, 40), 8);
    cd_offset = Le(U(z64, 48), 8);
  }
  std::string cd;
  // ReadAt allocates cd_size bytes before reading, so the size a file claims is capped at 1 GiB
  // first.
  if (cd_size > (uint64_t{1} << 30) || !ReadAt(in, cd_offset, cd_size, cd)) return std::nullopt;

  std::vector<StoredItem> items;
  size_t pos = 0;
  for (uint64_t e = 0; e < entries; ++e) {
    if (pos + 46 > cd.size() || Le(U(cd, pos), 4) != 0x02014b50) return std::nullopt;
    uint64_t usize = Le(U(cd, pos + 24), 4);
    const size_t name_len = Le(U(cd, pos + 28), 2);
    const size_t extra_len = Le(U(cd, pos + 30), 2);
    const size_t comment_len = Le(U(cd, pos + 32), 2);
    if (pos + 46 + name_len + extra_len + comment_len > cd.size()) return std::nullopt;
    std::string name = cd.substr(pos + 46, name_len);
    // The real size is then the first value of the extra field with id 1.
    if (usize == 0xffffffff) {
      for (size_t x = pos + 46 + name_len; x + 4 <= pos + 46 + name_len + extra_len;) {
        const uint64_t id = Le(U(cd, x), 2), len = Le(U(cd, x + 2), 2);
        if (id == 0x0001 && len >= 8) usize = Le(U(cd, x + 4), 8);
        x += 4 + len;
      }
    }
    pos += 46 + name_len + extra_len + comment_len;

    const size_t slash = name.find('/');
    const bool folder = slash != std::string::npos;
    const std::string top = folder ? name.substr(0, slash) : name;
    // A file and a folder of the same name stay separate items.
    auto it = std::find_if(items.begin(), items.end(), [&](const StoredItem& i) {
      return i.name == top && i.is_folder == folder;
    });
    if (it == items.end()) {
      items.push_back({top, folder, 0, 0});
      it = items.end() - 1;
    }
    if (folder && name.back() == '/') continue;  // a folder entry of another writer
    if (folder) ++it->file_count;
    it->size += static_cast<int64_t>(usize);
  }
  return items;
}

UploadStore& Uploads() {
  static UploadStore store;
  return store;
}

// The caller must hold mu_, and the pointer is good only while it does, as Add can move the
// elements. An empty key matches nothing, so uploads that have no code yet are not found by "".
StoredUpload* UploadStore::FindLocked(std::string_view id, std::string_view code) {
  for (auto& u : uploads_) {
    if (!id.empty() && u.id == id) return &u;
    if (!code.empty() && u.code == code) return &u;
  }
  return nullptr;
}

std::string UploadStore::Add(StoredUpload upload) {
  std::lock_guard lock(mu_);
  if (upload.id.empty()) upload.id = "upload-" + std::to_string(++next_id_);
  uploads_.push_back(std::move(upload));
  return uploads_.back().id;
}

// Returns a copy, which later updates do not change; use UpdateById to write. The const_cast is
// there only because FindLocked is not const.
std::optional<StoredUpload> UploadStore::FindById(std::string_view id) const {
  std::lock_guard lock(mu_);
  if (id.empty()) return std::nullopt;
  const StoredUpload* u = const_cast<UploadStore*>(this)->FindLocked(id, "");
  return u ? std::optional(*u) : std::nullopt;
}

std::optional<StoredUpload> UploadStore::FindByCode(std::string_view code) const {
  std::lock_guard lock(mu_);
  if (code.empty()) return std::nullopt;
  const StoredUpload* u = const_cast<UploadStore*>(this)->FindLocked("", code);
  return u ? std::optional(*u) : std::nullopt;
}

// fn runs with mu_ held, so keep calls back into the store out of it.
bool UploadStore::UpdateById(std::string_view id, const std::function<void(StoredUpload&)>& fn) {
  std::lock_guard lock(mu_);
  StoredUpload* u = id.empty() ? nullptr : FindLocked(id, "");
  if (u == nullptr) return false;
  fn(*u);
  return true;
}

bool UploadStore::UpdateByCode(std::string_view code,
                               const std::function<void(StoredUpload&)>& fn) {
  std::lock_guard lock(mu_);
  StoredUpload* u = code.empty() ? nullptr : FindLocked("", code);
  if (u == nullptr) return false;
  fn(*u);
  return true;
}

std::vector<StoredUpload> UploadStore::All() const {
  std::lock_guard lock(mu_);
  return uploads_;
}

// Sums the bytes received so far, not the declared lengths, so unfinished uploads count too.
uint64_t UploadStore::UsedBytes(std::string_view user_id) const {
  std::lock_guard lock(mu_);
  uint64_t total = 0;
  for (const auto& u : uploads_) {
    if (u.user_id == user_id) total += u.offset;
  }
  return total;
}

}  // namespace vesko::testservice
