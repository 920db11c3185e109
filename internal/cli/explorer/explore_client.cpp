#include "internal/cli/explorer/explore_client.h"

#include <memory>
#include <utility>

#include <fmt/format.h>

#include "internal/base/file.h"
#include "internal/cli/config/jsoncodec.h"
#include "internal/platform/http/url.h"
#include "internal/platform/multipart/mediatype.h"
#include "internal/platform/multipart/multipart.h"
#include "internal/platform/tus/tus.h"
#include "internal/share/archive/archive.h"
#include "internal/share/archive/extract.h"
#include "internal/share/checksum/checksum.h"

namespace vesko::explore {
namespace {

using json = nlohmann::json;

std::string bearer(const std::string& token) { return "Bearer " + token; }

// The request for url, or the URL parser's error when it cannot be sent.
Result<http::Request> newRequest(std::string method, std::string url) {
  if (auto parsed = http::ParseURL(url); !parsed) return Fail(parsed.error());
  http::Request req;
  req.method = std::move(method);
  req.url = std::move(url);
  return req;
}

// Sends req and checks the status; the body of any other status is never read.
Result<std::unique_ptr<http::Response>> send(http::Client& client, http::Request req, int want) {
  auto resp = client.Do(std::move(req));
  if (!resp) return WrapFail("failed to reach the server", resp.error());
  if ((*resp)->status_code != want) return Fail("server returned " + (*resp)->status);
  return std::move(*resp);
}

std::string_view kindOf(const json& v) {
  switch (v.type()) {
    case json::value_t::string: return "string";
    case json::value_t::boolean: return "bool";
    case json::value_t::array: return "array";
    case json::value_t::object: return "object";
    default: return "number";
  }
}

// Calls each(element) for every element of obj[key]; absent or null reads as empty.
Status forEachIn(const json& obj, std::string_view key, std::string_view type,
                 const std::function<Status(const json&)>& each) {
  if (!obj.is_object()) return {};
  auto it = obj.find(std::string(key));
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_array()) {
    return Fail(fmt::format("cannot decode {} into field {} of type []{}", kindOf(*it), key, type));
  }
  for (const json& element : *it) {
    if (!element.is_null() && !element.is_object()) {
      return Fail(fmt::format("cannot decode {} into an object of type {}", kindOf(element), type));
    }
    VESKO_RETURN_IF_ERROR(each(element));
  }
  return {};
}

Status authedDelete(http::Client& client, const std::string& token, std::string url) {
  VESKO_ASSIGN_OR_RETURN(http::Request req, newRequest("DELETE", std::move(url)));
  req.headers.Set("Authorization", bearer(token));
  VESKO_ASSIGN_OR_RETURN(auto resp, send(client, std::move(req), 204));
  return {};
}

std::string groupURL(const std::string& api_base, const std::string& group_id) {
  return api_base + "/admin/groups/" + group_id;
}

std::string joinNames(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& name : names) {
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

}  // namespace

Result<std::vector<exploreGroup>> fetchMyGroups(http::Client& client, const std::string& api_base,
                                                const std::string& token) {
  nlohmann::ordered_json body;
  body["token"] = token;
  const std::string encoded = config::EncodeJSON(body, config::JsonLayout::kCompact);

  VESKO_ASSIGN_OR_RETURN(http::Request req, newRequest("POST", api_base + "/whoami"));
  req.headers.Set("Content-Type", "application/json");
  req.SetBody(encoded);
  VESKO_ASSIGN_OR_RETURN(auto resp, send(client, std::move(req), 200));

  VESKO_ASSIGN_OR_RETURN(json answer, config::DecodeFirstValue(*resp->body));
  VESKO_RETURN_IF_ERROR(config::RequireObject(answer));
  std::vector<exploreGroup> groups;
  if (!answer.is_object() || !answer.contains("user") || answer["user"].is_null()) return groups;
  const json& user = answer["user"];
  if (!user.is_object()) {
    return Fail(fmt::format("cannot decode {} into field user of type exploreUser", kindOf(user)));
  }
  Status decoded = forEachIn(user, "groups", "exploreGroup", [&](const json& g) -> Status {
    exploreGroup group;
    VESKO_RETURN_IF_ERROR(config::DecodeField(g, "id", group.ID));
    VESKO_RETURN_IF_ERROR(config::DecodeField(g, "name", group.Name));
    VESKO_RETURN_IF_ERROR(config::DecodeField(g, "role", group.Role));
    groups.push_back(std::move(group));
    return {};
  });
  if (!decoded) return Fail(decoded.error());
  return groups;
}

Status authedGet(http::Client& client, const std::string& token, const std::string& url,
                 const std::function<Status(const nlohmann::json&)>& decode) {
  VESKO_ASSIGN_OR_RETURN(http::Request req, newRequest("GET", url));
  req.headers.Set("Authorization", bearer(token));
  VESKO_ASSIGN_OR_RETURN(auto resp, send(client, std::move(req), 200));
  VESKO_ASSIGN_OR_RETURN(json answer, config::DecodeFirstValue(*resp->body));
  VESKO_RETURN_IF_ERROR(config::RequireObject(answer));
  return decode(answer);
}

Result<exploreListing> fetchExplore(http::Client& client, const std::string& api_base,
                                    const std::string& token, const std::string& group_id,
                                    const std::string& folder_id) {
  std::string url = groupURL(api_base, group_id) + "/explore";
  if (!folder_id.empty()) url += "?folder=" + folder_id;

  struct upload {
    std::string id;
    std::string code;
  };
  exploreListing listing;
  std::vector<upload> uploads;
  auto decodeFolder = [&](const json& f) -> Status {
    exploreFolder folder;
    VESKO_RETURN_IF_ERROR(config::DecodeField(f, "id", folder.ID));
    VESKO_RETURN_IF_ERROR(config::DecodeField(f, "name", folder.Name));
    listing.folders.push_back(std::move(folder));
    return {};
  };
  auto decodeUpload = [&](const json& u) -> Status {
    upload up;
    VESKO_RETURN_IF_ERROR(config::DecodeField(u, "id", up.id));
    VESKO_RETURN_IF_ERROR(config::DecodeField(u, "code", up.code));
    uploads.push_back(std::move(up));
    return {};
  };
  Status listed = authedGet(client, token, url, [&](const json& answer) -> Status {
    Status folders = forEachIn(answer, "folders", "exploreFolder", decodeFolder);
    if (!folders) return folders;
    return forEachIn(answer, "uploads", "exploreUpload", decodeUpload);
  });
  if (!listed) return Fail(listed.error());
  for (upload& up : uploads) {
    std::string name = resolveUploadName(client, api_base, token, up.code);
    listing.files.push_back(exploreFile{std::move(up.id), std::move(name), std::move(up.code)});
  }
  return listing;
}

std::string resolveUploadName(http::Client& client, const std::string& api_base,
                              const std::string& token, const std::string& code) {
  std::vector<std::string> names;
  auto decodeItem = [&](const json& item) -> Status {
    std::string name;
    VESKO_RETURN_IF_ERROR(config::DecodeField(item, "name", name));
    names.push_back(std::move(name));
    return {};
  };
  Status looked = authedGet(client, token, api_base + "/download/info?code=" + code,
                            [&](const json& answer) {
                              return forEachIn(answer, "items", "downloadInfoItem", decodeItem);
                            });
  if (!looked || names.empty()) return code;
  return joinNames(names);
}

Status createGroupFolder(http::Client& client, const std::string& api_base, const std::string& token,
                         const std::string& group_id, const std::string& parent_id,
                         const std::string& name) {
  // Keys in order, as an encoder of a text-to-text map writes them.
  nlohmann::ordered_json body;
  body["name"] = name;
  body["parent_id"] = parent_id;
  const std::string encoded = config::EncodeJSON(body, config::JsonLayout::kCompact);

  VESKO_ASSIGN_OR_RETURN(http::Request req, newRequest("POST", groupURL(api_base, group_id) + "/folders"));
  req.headers.Set("Content-Type", "application/json");
  req.headers.Set("Authorization", bearer(token));
  req.SetBody(encoded);
  VESKO_ASSIGN_OR_RETURN(auto resp, send(client, std::move(req), 201));
  return {};
}

Status deleteGroupFolder(http::Client& client, const std::string& api_base, const std::string& token,
                         const std::string& group_id, const std::string& folder_id) {
  return authedDelete(client, token, groupURL(api_base, group_id) + "/folders/" + folder_id);
}

Status deleteGroupUpload(http::Client& client, const std::string& api_base, const std::string& token,
                         const std::string& group_id, const std::string& upload_id) {
  return authedDelete(client, token, groupURL(api_base, group_id) + "/uploads/" + upload_id);
}

Status uploadToGroupFolder(http::Client& client, const std::string& api_base, const std::string& token,
                           const std::string& group_id, const std::string& folder_id,
                           const std::vector<std::string>& paths, const std::string& temp_dir,
                           const std::string& expiration) {
  VESKO_ASSIGN_OR_RETURN(TempFile archive, archive::ToTemp(archive::Scan(paths), temp_dir));
  auto sum = checksum::HashFile(archive.path());
  if (!sum) return WrapFail("cannot checksum the archive", sum.error());
  VESKO_ASSIGN_OR_RETURN(File file, File::Open(archive.path()));
  VESKO_ASSIGN_OR_RETURN(uint64_t size, file.Size());

  tus::Metadata metadata = {
      {"encrypted", "false"},
      {"filename", archive::RandomName()},
      {"checksum", *sum},
      {"expiration", expiration},
      {"groupId", group_id},
  };
  if (!folder_id.empty()) metadata.emplace_back("folderId", folder_id);

  http::Headers headers;
  headers.Set("Authorization", bearer(token));
  tus::Uploader uploader(client, std::move(headers), tus::kChunkSize);
  const auto length = static_cast<int64_t>(size);
  auto upload_url = uploader.Create(api_base + "/upload/", length, metadata);
  if (!upload_url) return WrapFail("cannot start the upload", upload_url.error());
  if (Status sent = uploader.Transfer(*upload_url, file, length, {}); !sent) {
    return WrapFail("the upload failed", sent.error());
  }
  return {};
}

Result<std::string> downloadGroupFile(http::Client& client, const std::string& api_base,
                                      const std::string& token, const std::string& code,
                                      const std::string& temp_dir, const std::string& work_dir) {
  VESKO_ASSIGN_OR_RETURN(http::Request req, newRequest("GET", api_base + "/download?code=" + code));
  req.headers.Set("Authorization", bearer(token));
  VESKO_ASSIGN_OR_RETURN(auto resp, send(client, std::move(req), 200));

  auto media = multipart::ParseMediaType(resp->headers.Get("Content-Type").value_or(""));
  if (!media) return WrapFail("invalid response", media.error());
  multipart::PartsReader parts(*resp->body, media->Param("boundary"));
  std::vector<std::string> names;
  for (;;) {
    VESKO_ASSIGN_OR_RETURN(multipart::Part * part, parts.NextPart());
    if (part == nullptr) break;
    if (part->FormName() != "file") continue;  // the next NextPart reads past it
    VESKO_ASSIGN_OR_RETURN(std::vector<std::string> got, extractPart(*part, temp_dir, work_dir));
    names.insert(names.end(), got.begin(), got.end());
  }
  if (names.empty()) return code;
  return joinNames(names);
}

Result<std::vector<std::string>> extractPart(Reader& part, const std::string& temp_dir,
                                             const std::string& work_dir) {
  auto created = TempFile::Create("vesko-download-*.zip", temp_dir);
  if (!created) return WrapFail("cannot create temp archive", created.error());
  TempFile download = std::move(*created);
  auto copied = Copy(download.file(), part);
  (void)download.CloseFile();
  if (!copied) return WrapFail("cannot download the archive", copied.error());
  return archive::Extract(download.path(), work_dir);
}

}  // namespace vesko::explore
