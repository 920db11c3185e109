// The release server: the manifest GET /releases/version.json and the published files
// GET /releases/NAME, served from the store's releases/ folder, where
// scripts/release-sign.sh publishes them (OUT_DIR = STORE/releases, BASE_URL = the
// service's URL followed by "/releases"). Without a published manifest the manifest
// answers 404 with a text body, which the program ignores, so tests that publish nothing
// see no update offer.
//
// Switches (read when a request arrives):
//   "release":          {"version": text (replaces the published manifest's version, or
//                                          makes up a manifest of that version alone),
//                        "status": N (the manifest's status, default 200),
//                        "body": the whole manifest body: an object as JSON, a text as it
//                                stands}
//   "release_download": {"status": N (every published file but the manifest answers N
//                                     with a JSON error body),
//                        "signature": "missing" (the ".sig" statements answer 404),
//                        "tamper": true (one byte in the middle of every other file is
//                                        changed on the way out),
//                        "endless": true (every file but the statements is a body
//                                         without end, until the client goes)}
// Both routes are recorded and honour the generic faults.
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "test/service/service.h"

namespace vesko::testservice {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void ReplyText(httplib::Response& res, int status, const std::string& body,
               const std::string& content_type) {
  res.status = status;
  res.set_content(body, content_type);
}

void Manifest(Service& service, httplib::Response& res) {
  json sw = service.Switch("release");
  if (!sw.is_object()) sw = json::object();
  const int status = sw.value("status", 200);
  if (auto body = sw.find("body"); body != sw.end()) {
    if (body->is_string()) {
      ReplyText(res, status, body->get<std::string>(), "application/json");
    } else {
      Service::ReplyJson(res, status, *body);
    }
    return;
  }

  std::optional<std::string> published = ReadWhole(service.store_dir() / "releases" /
                                                   "version.json");
  if (!published && !sw.contains("version")) {
    ReplyText(res, 404, "no release published\n", "text/plain");
    return;
  }
  json manifest = published ? json::parse(*published, nullptr, /*allow_exceptions=*/false)
                            : json::object();
  if (!manifest.is_object()) {
    // A broken file is served as it is, so a test can publish one on purpose.
    ReplyText(res, status, *published, "application/json");
    return;
  }
  if (sw.contains("version")) manifest["version"] = sw["version"];
  Service::ReplyJson(res, status, manifest);
}

void Download(Service& service, const std::string& name, httplib::Response& res) {
  json sw = service.Switch("release_download");
  if (!sw.is_object()) sw = json::object();
  if (sw.contains("status")) {
    Service::ReplyJson(res, sw.value("status", 500), {{"error", "download refused"}});
    return;
  }
  const bool signature = name.ends_with(".sig");
  if (signature && sw.value("signature", "") == "missing") {
    Service::ReplyJson(res, 404, {{"error", "not found"}});
    return;
  }
  // Names are single path elements; the route's pattern keeps "/" out.
  std::optional<std::string> bytes;
  if (name != "." && name != "..") bytes = ReadWhole(service.store_dir() / "releases" / name);
  if (!bytes) {
    Service::ReplyJson(res, 404, {{"error", "not found"}});
    return;
  }
  if (!signature && sw.value("endless", false)) {
    res.status = 200;
    res.set_chunked_content_provider("application/octet-stream",
                                     [](size_t, httplib::DataSink& sink) {
                                       static const std::string kChunk(64 * 1024, 'x');
                                       // A failed write means the client went: stop.
                                       return sink.write(kChunk.data(), kChunk.size());
                                     });
    return;
  }
  if (!signature && sw.value("tamper", false) && !bytes->empty()) {
    (*bytes)[bytes->size() / 2] ^= 0x01;
  }
  ReplyText(res, 200, *bytes, "application/octet-stream");
}

void RegisterReleaseRoutes(Service& service) {
  service.Get(
      "/releases/version\\.json",
      [&service](const httplib::Request&, httplib::Response& res) { Manifest(service, res); });
  service.Get("/releases/([^/]+)", [&service](const httplib::Request& req, httplib::Response& res) {
    Download(service, req.matches[1].str(), res);
  });
}

}  // namespace

VESKO_TEST_SERVICE_ROUTES(RegisterReleaseRoutes);

}  // namespace vesko::testservice
