// Uploads: tus 1.0.0 creation (POST /upload/) and appends (PATCH /upload/ID), the share
// code of a finished upload (GET /upload-result?id=) and the quota (GET /quota). Uploads
// are kept in the store (store.h) with their bytes under <store>/uploads/, so the download
// routes can serve them back.
//
// Switches:
//   "upload": {"location": "absolute" (default: http://HOST/api/v1/upload/ID) |
//                          "relative" (/api/v1/upload/ID) | "relative_path" (ID),
//              "location_suffix": text appended to the Location (for example "/")}
//   "upload_short_offset": N   the next append answers an Upload-Offset N bytes (at most
//                              the bytes of that append) below what it received, and keeps
//                              only that much; used up by that append.
//   "upload_result_body": text answer of /upload-result, "{code}" replaced by the code.
//   "quota": an object whose keys replace those of the default answer
//            {"usedBytes": bytes stored for this user, "limitMb": 1024}, or a text sent as
//            the whole body.
//   "limits": {"max_file_size_mb": N}: a creation whose Upload-Length exceeds N MiB is
//             refused with 413 (only when the switch sets it).
// Other statuses come from the generic faults. GET /_test/uploads lists the store.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <memory>

#include "test/service/service.h"
#include "test/service/store.h"

namespace vesko::testservice {
namespace {

constexpr std::string_view kTusVersion = "1.0.0";

// The whole text must be a number: "", "-1", "12x" and values above 64 bits all give nullopt, so
// none passes for 0 or for a shorter number.
std::optional<uint64_t> ParseUint(std::string_view s) {
  uint64_t v = 0;
  if (s.empty()) return std::nullopt;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Strict decoding: the length must be a multiple of 4, and "=" may stand only in the last two
// places of the last group. "TQ==" packs to 0x4D0000 with pad 2, so only the first byte, "M", is
// written. Empty input gives an empty string.
std::optional<std::string> DecodeBase64(std::string_view in) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  if (in.size() % 4 != 0) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < in.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (size_t k = 0; k < 4; ++k) {
      const char c = in[i + k];
      if (c == '=' && i + 4 == in.size() && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      if (pad > 0) return std::nullopt;
      v[k] = value(c);
      if (v[k] < 0) return std::nullopt;
    }
    const auto n = static_cast<uint32_t>((v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3]);
    out += static_cast<char>(n >> 16);
    if (pad < 2) out += static_cast<char>((n >> 8) & 0xff);
    if (pad < 1) out += static_cast<char>(n & 0xff);
  }
  return out;
}

// "key base64,key base64": the tus metadata form. A key may come without a value.
std::optional<std::map<std::string, std::string>> ParseMetadata(std::string_view header) {
  // "filename YS56aXA=,encrypted dHJ1ZQ==" gives filename "a.zip" and encrypted "true". An empty
  // header gives an empty map and a comma at the end is accepted, but an empty key, as in ",a" or
  // after ", ", refuses the whole header. For a repeated key the last value wins.
  std::map<std::string, std::string> out;
  while (!header.empty()) {
    const size_t comma = header.find(',');
    std::string_view pair = header.substr(0, comma);
    header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
    const size_t space = pair.find(' ');
    std::string key(pair.substr(0, space));
    if (key.empty()) return std::nullopt;
    std::string value;
    if (space != std::string_view::npos) {
      auto decoded = DecodeBase64(pair.substr(space + 1));
      if (!decoded) return std::nullopt;
      value = *decoded;
    }
    out[key] = value;
  }
  return out;
}

void ReplyError(httplib::Response& res, int status, const std::string& text) {
  Service::ReplyJson(res, status, {{"error", text}});
  res.set_header("Tus-Resumable", std::string(kTusVersion));
}

std::filesystem::path UploadsDir(const Service& service) { return service.store_dir() / "uploads"; }

// Gives a complete upload its items and share code.
void Finish(Service& service, StoredUpload& u) {
  // Leaves an upload alone while bytes are lacking or once it is finished, so both Create and
  // Append can call it without checking.
  if (u.finished() || u.offset != u.length) return;
  std::optional<std::vector<StoredItem>> items;
  // Encrypted bytes are not looked into. They, and data that does not read as a zip, become one
  // item with the uploaded file name and the full length. A zip without entries is not such a
  // case: its list stays empty.
  if (u.Meta("encrypted") != "true") items = ZipItems(u.data_path);
  if (!items)
    items = std::vector<StoredItem>{{u.Meta("filename"), false, 0, static_cast<int64_t>(u.length)}};
  u.items = std::move(*items);
  u.code = service.NextId("code");
}

json UploadJson(const StoredUpload& u) {
  json items = json::array();
  for (const auto& i : u.items) {
    items.push_back({{"name", i.name},
                     {"isFolder", i.is_folder},
                     {"fileCount", i.file_count},
                     {"size", i.size}});
  }
  return {{"id", u.id},
          {"code", u.code},
          {"user_id", u.user_id},
          {"data_path", u.data_path.string()},
          {"metadata", u.metadata},
          {"length", u.length},
          {"offset", u.offset},
          {"items", items}};
}

// Checks the headers and limits before anything is written, then makes the empty data file that
// Append later opens, and stores the record. A refused creation leaves neither file nor record.
void Create(Service& service, const httplib::Request& req, httplib::Response& res) {
  if (req.get_header_value("Tus-Resumable") != kTusVersion) {
    res.set_header("Tus-Version", std::string(kTusVersion));
    ReplyError(res, 412, "unsupported tus version");
    return;
  }
  const std::string user = req.get_header_value("X-Vesko-User-ID");
  // Either header is enough. With Authorization alone the upload gets an empty user_id, which
  // Result matches only to a request that has no user header either.
  if (user.empty() && !req.has_header("Authorization")) {
    ReplyError(res, 401, "missing identity");
    return;
  }
  auto length = ParseUint(req.get_header_value("Upload-Length"));
  if (!length) {
    ReplyError(res, 400, "invalid Upload-Length");
    return;
  }
  auto metadata = ParseMetadata(req.get_header_value("Upload-Metadata"));
  if (!metadata) {
    ReplyError(res, 400, "invalid Upload-Metadata");
    return;
  }
  if (json limits = service.Switch("limits"); limits.is_object()) {
    const int64_t max_mb = limits.value("max_file_size_mb", int64_t{0});
    // With a limit of 1, 1048576 bytes pass and 1048577 are refused. Zero or a negative limit
    // means none.
    if (max_mb > 0 && *length > static_cast<uint64_t>(max_mb) * 1048576) {
      ReplyError(res, 413, "upload is too large");
      return;
    }
  }

  // ec is not looked at: if the folder cannot be made, opening the file below fails and answers
  // 500.
  std::error_code ec;
  std::filesystem::create_directories(UploadsDir(service), ec);
  StoredUpload u;
  u.id = service.NextId("up");
  u.user_id = user;
  u.metadata = std::move(*metadata);
  u.length = *length;
  u.data_path = UploadsDir(service) / (u.id + ".bin");
  {
    std::ofstream create(u.data_path, std::ios::binary | std::ios::trunc);
    if (!create) {
      ReplyError(res, 500, "cannot create " + u.data_path.string());
      return;
    }
  }
  // An upload of length 0 is complete without any append, so it gets its item and code here. For
  // other lengths this does nothing.
  Finish(service, u);
  // u is moved into the store, so the id is taken from the result from here on.
  const std::string id = Uploads().Add(std::move(u));

  const json sw = service.Switch("upload");
  // An unknown mode counts as "absolute", which repeats the Host the client sent, so the Location
  // keeps the name it used.
  const std::string mode = sw.is_object() ? sw.value("location", "absolute") : "absolute";
  std::string location = "/api/v1/upload/" + id;
  if (mode == "relative_path") {
    location = id;
  } else if (mode != "relative") {
    location = "http://" + req.get_header_value("Host") + location;
  }
  if (sw.is_object()) location += sw.value("location_suffix", "");
  res.status = 201;
  res.set_header("Location", location);
  res.set_header("Tus-Resumable", std::string(kTusVersion));
}

// Takes one piece of an upload: checks the headers, writes the body at the stored offset, and only
// then moves the offset on. A failed append leaves the stored offset as it was.
void Append(Service& service, const httplib::Request& req, httplib::Response& res,
            const BodyReader& body) {
  if (req.get_header_value("Tus-Resumable") != kTusVersion) {
    res.set_header("Tus-Version", std::string(kTusVersion));
    ReplyError(res, 412, "unsupported tus version");
    return;
  }
  if (req.get_header_value("Content-Type") != "application/offset+octet-stream") {
    ReplyError(res, 415, "wrong content type");
    return;
  }
  // This is a copy, so the store is not locked while the body arrives; the result goes back
  // through UpdateById.
  auto upload = Uploads().FindById(req.matches[1].str());
  if (!upload) {
    ReplyError(res, 404, "upload not found");
    return;
  }
  auto offset = ParseUint(req.get_header_value("Upload-Offset"));
  if (!offset) {
    ReplyError(res, 400, "invalid Upload-Offset");
    return;
  }
  // An append must start exactly where the stored bytes end: neither gaps nor overlaps are taken.
  if (*offset != upload->offset) {
    ReplyError(res, 409, "offset mismatch");
    return;
  }

  // Opened without O_TRUNC, as the bytes of earlier appends must stay. From here to the close
  // there must be no early return, or fd leaks; failures are kept in flags and answered
  // afterwards.
  const int fd = ::open(upload->data_path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    ReplyError(res, 500, "cannot open the upload's file");
    return;
  }
  // Pieces arrive a few KiB at a time; write them in large blocks.
  constexpr size_t kBlock = 1 << 20;
  auto buf = std::make_unique<char[]>(kBlock);
  size_t buffered = 0;
  uint64_t received = 0, written_to = *offset;
  bool too_long = false, write_failed = false;
  // pwrite may write less than asked, so it is repeated until the block is out. written_to moves
  // only after a whole block, and an empty buffer counts as success.
  auto flush = [&] {
    size_t done = 0;
    while (done < buffered) {
      const ssize_t n = ::pwrite(fd, buf.get() + done, buffered - done,
                                 static_cast<off_t>(written_to + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    written_to += buffered;
    buffered = 0;
    return true;
  };
  const bool read_ok = body.Read([&](const char* data, size_t size) {
    // Tested before copying, so no byte beyond the declared length reaches the file: with length
    // 10, offset 4 and 4 bytes received, a piece of 3 is refused.
    if (*offset + received + size > upload->length) {
      too_long = true;
      return false;
    }
    received += size;
    while (size > 0) {
      // A piece may straddle two blocks: with 1048000 bytes buffered, 576 of a 4096-byte piece
      // fill the block, it is flushed, and the other 3520 start the next.
      const size_t n = std::min(size, kBlock - buffered);
      std::memcpy(buf.get() + buffered, data, n);
      buffered += n;
      data += n;
      size -= n;
      if (buffered == kBlock && !flush()) {
        write_failed = true;
        return false;
      }
    }
    return true;
  });
  // Writes the last, partly filled block, also when the body broke off. After a failed write it is
  // not tried again.
  if (!write_failed && !flush()) write_failed = true;

  uint64_t new_offset = *offset + received;
  // From offset 100 with 50 bytes received, N = 20 gives 130, while N = 80 gives 100, never less
  // than the append's start. A body that was not read to its end leaves the switch for the next
  // append.
  if (json shorter = service.Switch("upload_short_offset");
      shorter.is_number_unsigned() && read_ok) {
    service.MergeSwitches({{"upload_short_offset", nullptr}});
    new_offset -= std::min<uint64_t>(shorter.get<uint64_t>(), received);
  }
  // Cuts off the bytes that the shortened offset disowns, so that after a successful append the
  // file is as long as the stored offset says.
  if (::ftruncate(fd, static_cast<off_t>(new_offset)) != 0) write_failed = true;
  ::close(fd);

  // The flags come before read_ok, because the callback also stops the read in those two cases and
  // the answer should name the real cause.
  if (too_long) {
    ReplyError(res, 413, "more bytes than Upload-Length");
    return;
  }
  if (write_failed) {
    ReplyError(res, 500, "cannot store the upload's bytes");
    return;
  }
  if (!read_ok) {
    ReplyError(res, 400, "incomplete body");
    return;
  }
  // The bytes must be in the file by now, since Finish reads the zip from there. It runs with the
  // store locked and calls NextId, which takes the service's lock; so do not call the store from
  // inside WithLock, or the two orders can deadlock.
  Uploads().UpdateById(upload->id, [&](StoredUpload& u) {
    u.offset = new_offset;
    Finish(service, u);
  });
  res.status = 204;
  res.set_header("Upload-Offset", std::to_string(new_offset));
  res.set_header("Tus-Resumable", std::string(kTusVersion));
}

// Looks for the upload, then its owner, then whether it is finished, so another user gets 403
// whatever the upload's state.
void Result(Service& service, const httplib::Request& req, httplib::Response& res) {
  auto upload = Uploads().FindById(req.get_param_value("id"));
  if (!upload) {
    Service::ReplyJson(res, 404, {{"error", "upload not found"}});
    return;
  }
  if (upload->user_id != req.get_header_value("X-Vesko-User-ID")) {
    Service::ReplyJson(res, 403, {{"error", "not your upload"}});
    return;
  }
  if (!upload->finished()) {
    Service::ReplyJson(res, 409, {{"error", "upload is not finished"}});
    return;
  }
  std::string text = upload->code;
  if (json body = service.Switch("upload_result_body"); body.is_string()) {
    text = body.get<std::string>();
    // Only the first "{code}" is replaced; 6 is its length. A text without it is sent unchanged.
    if (size_t at = text.find("{code}"); at != std::string::npos) text.replace(at, 6, upload->code);
  }
  res.status = 200;
  res.set_content(text, "text/plain");
}

void Quota(Service& service, const httplib::Request& req, httplib::Response& res) {
  const std::string user = req.get_header_value("X-Vesko-User-ID");
  if (user.empty()) {
    Service::ReplyJson(res, 401, {{"error", "missing identity"}});
    return;
  }
  json quota = service.Switch("quota");
  if (quota.is_string()) {
    res.status = 200;
    res.set_content(quota.get<std::string>(), "application/json");
    return;
  }
  json body = {{"usedBytes", Uploads().UsedBytes(user)}, {"limitMb", 1024}};
  // Keys of the switch overwrite or join the default ones. A null is sent as null and does not
  // drop the key, unlike in "device_code".
  if (quota.is_object()) body.update(quota);
  Service::ReplyJson(res, 200, body);
}

void RegisterUploadRoutes(Service& service) {
  service.Post("/api/v1/upload/?", [&service](const httplib::Request& req, httplib::Response& res) {
    Create(service, req, res);
  });
  // This handler takes a BodyReader, so Append gets the body in pieces and does not look for it in
  // req.
  service.Patch("/api/v1/upload/([^/]+)/?",
                [&service](const httplib::Request& req, httplib::Response& res,
                           const BodyReader& body) { Append(service, req, res, body); });
  service.Get("/api/v1/upload-result",
              [&service](const httplib::Request& req, httplib::Response& res) {
                Result(service, req, res);
              });
  service.Get("/api/v1/quota", [&service](const httplib::Request& req, httplib::Response& res) {
    Quota(service, req, res);
  });
  service.server().Get("/_test/uploads", [](const httplib::Request&, httplib::Response& res) {
    json out = json::array();
    for (const auto& u : Uploads().All()) out.push_back(UploadJson(u));
    Service::ReplyJson(res, 200, out);
  });
}

}  // namespace

VESKO_TEST_SERVICE_ROUTES(RegisterUploadRoutes);

}  // namespace vesko::testservice
