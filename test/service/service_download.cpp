// Share lookup and archive download: GET /download/info and GET /download, serving the
// uploads of the store (test/service/store.h), plus POST /_test/shares to seed a share
// straight from a file.
//
// A share's password, message, encryption flag and checksum are the upload's metadata
// ("password", "message", "encrypted" == "true", "checksum"). A request whose
// X-Vesko-Password differs from a set password sees passwordProtected true on the lookup
// and 401 on the download. Unknown codes answer 404.
//
// The download is multipart/form-data with the archive in a part named "file", streamed
// from disk, and the headers X-Total-Size (the bytes of every file part) and
// X-Vesko-Checksum. The switch "download" changes that answer:
//   "checksum": text          sent instead of the stored checksum ("" sends none)
//   "checksum_upper": true    the checksum in upper case
//   "total": "short" | "long" | "absent" | "zero" | N | other text (sent as it stands)
//                             short is one byte less than the truth, long 1000 more
//   "content_type": text      the whole Content-Type header, e.g. "multipart/form-data"
//   "no_content_type": true   an empty Content-Type header (httplib never sends none)
//   "boundary": text          the multipart boundary
//   "extra_parts": N          N parts to be skipped before the file part (alternating: a
//                             form-data part named "note", an attachment named "file",
//                             a form-data part named "File")
//   "file_parts": N           how many file parts (default 1; 0: none)
//   "truncate_at": N          the connection is dropped after N bytes of the body
//   "hold_at": N              after N bytes of the body the answer waits, held like a
//                             request (see Holds in service.h), until released
//   "raw": true               the stored bytes alone as application/octet-stream (for
//                             comparing with a plain curl download)
//
// POST /_test/shares (not recorded) with a JSON object
//   {"code", "path", "encrypted", "password", "message", "checksum", "items"}
// stores a finished upload of the file at path under code; items (each "name",
// "isFolder", "fileCount", "size") default to the zip's top-level entries, or for an
// encrypted or unreadable file one item named after the file. Answers 201 {"code"}.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "test/service/service.h"
#include "test/service/store.h"

namespace vesko::testservice {
namespace {

json ItemsJson(const std::vector<StoredItem>& items) {
  json out = json::array();
  for (const auto& i : items) {
    out.push_back({{"name", i.name},
                   {"isFolder", i.is_folder},
                   {"fileCount", i.file_count},
                   {"size", i.size}});
  }
  return out;
}

// The finished upload named by ?code=, or a 404 answer.
std::optional<StoredUpload> FindShare(const httplib::Request& req, httplib::Response& res) {
  std::optional<StoredUpload> share;
  if (req.has_param("code")) share = Uploads().FindByCode(req.get_param_value("code"));
  if (!share || !share->finished()) {
    Service::ReplyJson(res, 404, {{"error", "Vesko not found or expired"}});
    return std::nullopt;
  }
  return share;
}

bool PasswordOk(const StoredUpload& share, const httplib::Request& req) {
  const std::string want = share.Meta("password");
  return want.empty() || req.get_header_value("X-Vesko-Password") == want;
}

// The body as a list of pieces: literal text or a whole file.
struct FileRange {
  uint64_t size = 0;
};
using Piece = std::variant<std::string, FileRange>;

// Streams the pieces; the data file is opened once per response.
class BodySource {
 public:
  BodySource(std::vector<Piece> pieces, int fd, uint64_t truncate_at, Holds& holds,
             uint64_t hold_at)
      : pieces_(std::move(pieces)), fd_(fd), truncate_at_(truncate_at), holds_(holds),
        hold_at_(hold_at) {
    for (const auto& p : pieces_) {
      starts_.push_back(size_);
      size_ += std::holds_alternative<std::string>(p) ? std::get<std::string>(p).size()
                                                      : std::get<FileRange>(p).size;
    }
  }
  ~BodySource() {
    if (fd_ >= 0) close(fd_);
  }
  BodySource(const BodySource&) = delete;
  BodySource& operator=(const BodySource&) = delete;

  uint64_t size() const { return size_; }

  bool Provide(size_t offset, size_t length, httplib::DataSink& sink) {
    if (offset >= truncate_at_) return false;  // httplib drops the connection
    length = std::min<uint64_t>(length, truncate_at_ - offset);
    if (!held_ && offset >= hold_at_) {
      held_ = true;
      holds_.Wait();
    }
    if (!held_) length = std::min<uint64_t>(length, hold_at_ - offset);
    const auto next = std::upper_bound(starts_.begin(), starts_.end(), offset);
    size_t i = static_cast<size_t>(next - starts_.begin()) - 1;
    const uint64_t within = offset - starts_[i];
    if (const auto* text = std::get_if<std::string>(&pieces_[i])) {
      const size_t n = std::min<uint64_t>(length, text->size() - within);
      return sink.write(text->data() + within, n);
    }
    const uint64_t left = std::get<FileRange>(pieces_[i]).size - within;
    const size_t n = std::min<uint64_t>({length, left, buf_.size()});
    const ssize_t got = pread(fd_, buf_.data(), n, static_cast<off_t>(within));
    if (got <= 0) return false;
    return sink.write(buf_.data(), static_cast<size_t>(got));
  }

 private:
  std::vector<Piece> pieces_;
  std::vector<uint64_t> starts_;
  uint64_t size_ = 0;
  int fd_;
  uint64_t truncate_at_;
  Holds& holds_;
  uint64_t hold_at_;
  bool held_ = false;
  std::vector<char> buf_ = std::vector<char>(256 * 1024);
};

std::string Upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

int64_t IntSwitch(const json& sw, const char* key, int64_t fallback) {
  auto it = sw.find(key);
  return it != sw.end() && it->is_number_integer() ? it->get<int64_t>() : fallback;
}

void ServeBody(Service& service, httplib::Response& res, std::vector<Piece> pieces, int fd,
               const json& sw, const std::string& content_type);

void ServeDownload(Service& service, const httplib::Request& req, httplib::Response& res) {
  std::optional<StoredUpload> share = FindShare(req, res);
  if (!share) return;
  if (!PasswordOk(*share, req)) {
    Service::ReplyJson(res, 401, {{"error", "Invalid password"}});
    return;
  }
  json sw = service.Switch("download");
  if (!sw.is_object()) sw = json::object();

  std::error_code ec;
  const uint64_t size = std::filesystem::file_size(share->data_path, ec);
  const int fd = ec ? -1 : open(share->data_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    Service::ReplyJson(res, 500, {{"error", "stored upload is missing"}});
    return;
  }
  Uploads().UpdateByCode(share->code, [](StoredUpload& u) { ++u.download_count; });

  const bool raw = sw.value("raw", false);
  const std::string boundary = sw.value("boundary", std::string("vesko-test-boundary-7f3a"));
  const int64_t extra = IntSwitch(sw, "extra_parts", 0);
  const int64_t files = IntSwitch(sw, "file_parts", 1);
  std::vector<Piece> pieces;
  if (raw) {
    pieces.emplace_back(FileRange{size});
    return ServeBody(service, res, std::move(pieces), fd, sw, "application/octet-stream");
  }
  static const char* const kSkipped[] = {
      "form-data; name=\"note\"",
      "attachment; name=\"file\"; filename=\"decoy.zip\"",
      "form-data; name=\"File\"",
  };
  for (int64_t i = 0; i < extra; ++i) {
    pieces.emplace_back("--" + boundary + "\r\nContent-Disposition: " + kSkipped[i % 3] +
                        "\r\nContent-Type: text/plain\r\n\r\nnot the archive " + std::to_string(i) +
                        "\r\n");
  }
  const std::string filename = share->Meta("filename").empty() ? "archive.zip"
                                                               : share->Meta("filename");
  for (int64_t i = 0; i < files; ++i) {
    pieces.emplace_back("--" + boundary +
                        "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" +
                        filename + "\"\r\nContent-Type: application/octet-stream\r\n\r\n");
    pieces.emplace_back(FileRange{size});
    pieces.emplace_back(std::string("\r\n"));
  }
  pieces.emplace_back("--" + boundary + "--\r\n");

  const uint64_t archive_bytes = size * static_cast<uint64_t>(std::max<int64_t>(files, 0));
  std::optional<std::string> total = std::to_string(archive_bytes);
  if (auto t = sw.find("total"); t != sw.end()) {
    if (t->is_number_integer()) {
      total = std::to_string(t->get<int64_t>());
    } else if (t->is_string()) {
      const std::string v = t->get<std::string>();
      if (v == "short") total = std::to_string(archive_bytes - 1);
      else if (v == "long") total = std::to_string(archive_bytes + 1000);
      else if (v == "absent") total.reset();
      else if (v == "zero") total = "0";
      else total = v;
    }
  }
  std::string checksum = share->Meta("checksum");
  if (auto c = sw.find("checksum"); c != sw.end() && c->is_string())
    checksum = c->get<std::string>();
  if (sw.value("checksum_upper", false)) checksum = Upper(checksum);

  res.status = 200;
  if (total) res.set_header("X-Total-Size", *total);
  if (!checksum.empty()) res.set_header("X-Vesko-Checksum", checksum);

  std::string content_type = "multipart/form-data; boundary=" + boundary;
  if (auto c = sw.find("content_type"); c != sw.end() && c->is_string()) {
    content_type = c->get<std::string>();
  }
  ServeBody(service, res, std::move(pieces), fd, sw, content_type);
}

void ServeBody(Service& service, httplib::Response& res, std::vector<Piece> pieces, int fd,
               const json& sw, const std::string& content_type) {
  const uint64_t truncate_at = static_cast<uint64_t>(
      IntSwitch(sw, "truncate_at", std::numeric_limits<int64_t>::max()));
  const uint64_t hold_at = static_cast<uint64_t>(
      IntSwitch(sw, "hold_at", std::numeric_limits<int64_t>::max()));
  auto source = std::make_shared<BodySource>(std::move(pieces), fd, truncate_at, service.holds(),
                                             hold_at);
  res.set_content_provider(source->size(), content_type.c_str(),
                           [source](size_t offset, size_t length, httplib::DataSink& sink) {
                             return source->Provide(offset, length, sink);
                           });
  if (sw.value("no_content_type", false)) {
    // httplib fills in text/plain when the header is missing; an empty value reads the same
    // as none on the client, which parses nothing either way.
    res.headers.erase("Content-Type");
    res.set_header("Content-Type", "");
  }
}

void ServeInfo(const httplib::Request& req, httplib::Response& res) {
  std::optional<StoredUpload> share = FindShare(req, res);
  if (!share) return;
  Service::ReplyJson(res, 200,
                     {{"items", ItemsJson(share->items)},
                      {"encrypted", share->Meta("encrypted") == "true"},
                      {"passwordProtected", !PasswordOk(*share, req)},
                      {"message", share->Meta("message")}});
}

void SeedShare(const httplib::Request& req, httplib::Response& res) {
  json seed = json::parse(req.body, nullptr, /*allow_exceptions=*/false);
  if (!seed.is_object() || !seed.value("code", json()).is_string() ||
      !seed.value("path", json()).is_string()) {
    Service::ReplyJson(res, 400, {{"error", "a share needs a text code and path"}});
    return;
  }
  StoredUpload upload;
  upload.code = seed["code"].get<std::string>();
  upload.data_path = seed["path"].get<std::string>();
  std::error_code ec;
  upload.length = upload.offset = std::filesystem::file_size(upload.data_path, ec);
  if (ec) {
    Service::ReplyJson(res, 400, {{"error", "cannot read " + upload.data_path.string()}});
    return;
  }
  const bool encrypted = seed.value("encrypted", false);
  upload.metadata["filename"] = upload.data_path.filename().string();
  upload.metadata["encrypted"] = encrypted ? "true" : "false";
  for (const char* key : {"password", "message", "checksum"}) {
    if (auto v = seed.find(key); v != seed.end() && v->is_string()) upload.metadata[key] = *v;
  }
  if (auto items = seed.find("items"); items != seed.end() && items->is_array()) {
    for (const auto& i : *items) {
      upload.items.push_back({i.value("name", ""), i.value("isFolder", false),
                              i.value("fileCount", int64_t{0}), i.value("size", int64_t{0})});
    }
  } else if (auto zip = encrypted ? std::nullopt : ZipItems(upload.data_path)) {
    upload.items = *zip;
  } else {
    upload.items.push_back(
        {upload.metadata["filename"], false, 0, static_cast<int64_t>(upload.length)});
  }
  Uploads().Add(std::move(upload));
  Service::ReplyJson(res, 201, {{"code", seed["code"]}});
}

void RegisterDownloadRoutes(Service& service) {
  service.Get("/api/v1/download/info", ServeInfo);
  service.Get("/api/v1/download", [&service](const httplib::Request& req, httplib::Response& res) {
    ServeDownload(service, req, res);
  });
  service.server().Post("/_test/shares", SeedShare);
}

}  // namespace

VESKO_TEST_SERVICE_ROUTES(RegisterDownloadRoutes);

}  // namespace vesko::testservice
