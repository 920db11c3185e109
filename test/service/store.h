// Finished and unfinished uploads of the test service, shared by the upload routes (which
// create and fill them) and the download routes (which serve them back). One store per
// process; every operation takes the store's own lock, so handlers on httplib's worker
// threads may call it at any time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesko::testservice {

// A top-level item of a share as /download/info lists it.
struct StoredItem {
  std::string name;
  bool is_folder = false;
  int64_t file_count = 0;  // files below a folder; 0 for a file
  int64_t size = 0;        // uncompressed bytes
};

struct StoredUpload {
  std::string id;                   // the last element of the upload URL
  std::string code;                 // the share code; empty until every byte has arrived
  std::string user_id;              // X-Vesko-User-ID of the creation request
  std::filesystem::path data_path;  // the bytes received so far, exactly as sent
  // Upload-Metadata, decoded: filename, checksum, encrypted, expiration,
  // maxDownloadCount, and password, message when the client sent them.
  std::map<std::string, std::string> metadata;
  uint64_t length = 0;  // Upload-Length
  uint64_t offset = 0;  // bytes stored
  // Filled when the upload finishes: the archive's top-level entries (first path
  // elements, in order of appearance, with file counts and uncompressed sizes), or for an
  // encrypted or unreadable archive one file item named by "filename" with the stored size.
  std::vector<StoredItem> items;
  int64_t download_count = 0;  // for the download routes to count with

  bool finished() const { return !code.empty(); }
  // metadata[key], or "" when absent.
  std::string Meta(std::string_view key) const;
};

// The top-level items of a zip archive read from its central directory (ZIP64 included);
// std::nullopt when the file is not a readable zip.
std::optional<std::vector<StoredItem>> ZipItems(const std::filesystem::path& zip);

class UploadStore {
 public:
  // Adds an upload; returns its id (upload.id when set, else a fresh one).
  std::string Add(StoredUpload upload);
  // Copies of one upload, by id or by share code.
  std::optional<StoredUpload> FindById(std::string_view id) const;
  std::optional<StoredUpload> FindByCode(std::string_view code) const;
  // Runs fn on the stored record under the lock; false when there is no such upload.
  bool UpdateById(std::string_view id, const std::function<void(StoredUpload&)>& fn);
  bool UpdateByCode(std::string_view code, const std::function<void(StoredUpload&)>& fn);
  // Every upload, in the order added.
  std::vector<StoredUpload> All() const;
  // Sum of the stored bytes of one user's uploads.
  uint64_t UsedBytes(std::string_view user_id) const;

 private:
  StoredUpload* FindLocked(std::string_view id, std::string_view code);

  mutable std::mutex mu_;
  std::vector<StoredUpload> uploads_;
  uint64_t next_id_ = 0;
};

// The process-wide store.
UploadStore& Uploads();

}  // namespace vesko::testservice
