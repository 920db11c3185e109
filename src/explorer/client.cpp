#include "explorer/client.h"

#include <memory>
#include <utility>

#include "archive/archive.h"
#include "base/file.h"
#include "checksum/checksum.h"
#include "http/url.h"
#include "json/codec.h"
#include "tus/tus.h"

namespace vesko::explorer {
namespace {

// The request for path, or the URL parser's error when it cannot be sent.
Result<http::Request> newRequest(const service::Client& service, std::string method,
                                 std::string_view path,
                                 service::Sign sign = service::Sign::kAsCaller) {
  http::Request req = service.NewRequest(std::move(method), path, sign);
  if (auto parsed = http::ParseURL(req.url); !parsed) return Fail(parsed.error());
  return req;
}

// Calls each(element) for every element of obj[key]; absent or null reads as empty.
Status forEachIn(const nlohmann::json& obj, std::string_view key,
                 const std::function<Status(const nlohmann::json&)>& each) {
  if (!obj.is_object()) return {};
  auto it = obj.find(std::string(key));
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_array()) {
    return Fail(json::WrongValue(key, "an array of objects", *it));
  }
  for (const nlohmann::json& element : *it) {
    if (!element.is_null() && !element.is_object()) {
      return Fail(json::WrongValue(key, "an object for each element", element));
    }
    VESKO_RETURN_IF_ERROR(each(element));
  }
  return {};
}

Status authedDelete(const service::Client& service, const std::string& path) {
  VESKO_ASSIGN_OR_RETURN(http::Request req, newRequest(service, "DELETE", path));
  VESKO_ASSIGN_OR_RETURN(auto resp, service.Call(std::move(req), 204));
  return {};
}

// Ids come from the server: escaped, one cannot reach another path or add a parameter.
std::string groupPath(const std::string& group_id) {
  return "/admin/groups/" + http::PathEscape(group_id);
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

Result<std::vector<Group>> fetchMyGroups(const service::Client& service, const std::string& token) {
  nlohmann::ordered_json body;
  body["token"] = token;
  const std::string encoded = json::EncodeJSON(body, json::JsonLayout::kCompact);

  VESKO_ASSIGN_OR_RETURN(http::Request req,
                         newRequest(service, "POST", "/whoami", service::Sign::kAnonymously));
  req.headers.Set("Content-Type", "application/json");
  req.SetBody(encoded);
  VESKO_ASSIGN_OR_RETURN(auto resp, service.Call(std::move(req), 200));

  VESKO_ASSIGN_OR_RETURN(nlohmann::json answer, json::DecodeFirstValue(*resp->body));
  VESKO_RETURN_IF_ERROR(json::RequireObject(answer));
  std::vector<Group> groups;
  if (!answer.is_object() || !answer.contains("user") || answer["user"].is_null()) return groups;
  const nlohmann::json& user = answer["user"];
  if (!user.is_object()) {
    return Fail(json::WrongValue("user", "an object", user));
  }
  Status decoded = forEachIn(user, "groups", [&](const nlohmann::json& g) -> Status {
    Group group;
    VESKO_RETURN_IF_ERROR(json::DecodeField(g, "id", group.ID));
    VESKO_RETURN_IF_ERROR(json::DecodeField(g, "name", group.Name));
    VESKO_RETURN_IF_ERROR(json::DecodeField(g, "role", group.Role));
    groups.push_back(std::move(group));
    return {};
  });
  if (!decoded) return Fail(decoded.error());
  return groups;
}

Status authedGet(const service::Client& service, const std::string& path,
                 const std::function<Status(const nlohmann::json&)>& decode) {
  VESKO_ASSIGN_OR_RETURN(http::Request req, newRequest(service, "GET", path));
  VESKO_ASSIGN_OR_RETURN(auto resp, service.Call(std::move(req), 200));
  VESKO_ASSIGN_OR_RETURN(nlohmann::json answer, json::DecodeFirstValue(*resp->body));
  VESKO_RETURN_IF_ERROR(json::RequireObject(answer));
  return decode(answer);
}

Result<Listing> fetchExplore(const service::Client& service, const std::string& group_id,
                             const std::string& folder_id) {
  std::string url = groupPath(group_id) + "/explore";
  if (!folder_id.empty()) url += "?folder=" + http::QueryEscape(folder_id);

  struct PendingUpload {
    std::string id;
    std::string code;
  };
  Listing listing;
  std::vector<PendingUpload> uploads;
  auto decodeFolder = [&](const nlohmann::json& f) -> Status {
    Folder folder;
    VESKO_RETURN_IF_ERROR(json::DecodeField(f, "id", folder.ID));
    VESKO_RETURN_IF_ERROR(json::DecodeField(f, "name", folder.Name));
    listing.folders.push_back(std::move(folder));
    return {};
  };
  auto decodeUpload = [&](const nlohmann::json& u) -> Status {
    PendingUpload up;
    VESKO_RETURN_IF_ERROR(json::DecodeField(u, "id", up.id));
    VESKO_RETURN_IF_ERROR(json::DecodeField(u, "code", up.code));
    uploads.push_back(std::move(up));
    return {};
  };
  Status listed = authedGet(service, url, [&](const nlohmann::json& answer) -> Status {
    Status folders = forEachIn(answer, "folders", decodeFolder);
    if (!folders) return folders;
    return forEachIn(answer, "uploads", decodeUpload);
  });
  if (!listed) return Fail(listed.error());
  for (PendingUpload& up : uploads) {
    std::string name = resolveUploadName(service, up.code);
    listing.files.push_back(ExploreFile{std::move(up.id), std::move(name), std::move(up.code)});
  }
  return listing;
}

std::string resolveUploadName(const service::Client& service, const std::string& code) {
  std::vector<std::string> names;
  auto decodeItem = [&](const nlohmann::json& item) -> Status {
    std::string name;
    VESKO_RETURN_IF_ERROR(json::DecodeField(item, "name", name));
    names.push_back(std::move(name));
    return {};
  };
  Status looked = authedGet(
      service, "/download/info?code=" + http::QueryEscape(code),
      [&](const nlohmann::json& answer) { return forEachIn(answer, "items", decodeItem); });
  if (!looked || names.empty()) return code;
  return joinNames(names);
}

Status createGroupFolder(const service::Client& service, const std::string& group_id,
                         const std::string& parent_id, const std::string& name) {
  // Keys in order, as an encoder of a text-to-text map writes them.
  nlohmann::ordered_json body;
  body["name"] = name;
  body["parent_id"] = parent_id;
  const std::string encoded = json::EncodeJSON(body, json::JsonLayout::kCompact);

  VESKO_ASSIGN_OR_RETURN(http::Request req,
                         newRequest(service, "POST", groupPath(group_id) + "/folders"));
  req.headers.Set("Content-Type", "application/json");
  req.SetBody(encoded);
  VESKO_ASSIGN_OR_RETURN(auto resp, service.Call(std::move(req), 201));
  return {};
}

Status deleteGroupFolder(const service::Client& service, const std::string& group_id,
                         const std::string& folder_id) {
  return authedDelete(service, groupPath(group_id) + "/folders/" + http::PathEscape(folder_id));
}

Status deleteGroupUpload(const service::Client& service, const std::string& group_id,
                         const std::string& upload_id) {
  return authedDelete(service, groupPath(group_id) + "/uploads/" + http::PathEscape(upload_id));
}

Status uploadToGroupFolder(const service::Client& service, const std::string& group_id,
                           const std::string& folder_id, const std::vector<std::string>& paths,
                           const std::string& temp_dir, const std::string& expiration) {
  VESKO_ASSIGN_OR_RETURN(TempFile archive, archive::ToTemp(archive::Scan(paths), temp_dir));
  auto sum = checksum::HashFile(archive.path());
  if (!sum) return WrapFail("cannot checksum the archive", sum.error());
  VESKO_ASSIGN_OR_RETURN(File file, File::Open(archive.path()));
  VESKO_ASSIGN_OR_RETURN(uint64_t size, file.Size());

  tus::Metadata metadata = {
      {"encrypted", "false"}, {"filename", archive::RandomName()},
      {"checksum", *sum},     {"expiration", expiration},
      {"groupId", group_id},
  };
  if (!folder_id.empty()) metadata.emplace_back("folderId", folder_id);

  VESKO_ASSIGN_OR_RETURN(std::string upload_url,
                         service.Upload(file, static_cast<int64_t>(size), metadata, {}, {}));
  return {};
}

Result<std::string> downloadGroupFile(const service::Client& service, const std::string& code,
                                      const std::string& temp_dir, const std::string& work_dir) {
  VESKO_ASSIGN_OR_RETURN(http::Request req,
                         newRequest(service, "GET", "/download?code=" + http::QueryEscape(code)));
  service::ReceiveOptions options;
  options.temp_dir = temp_dir;
  options.dest_dir = work_dir;
  VESKO_ASSIGN_OR_RETURN(std::vector<std::string> names, service.Receive(std::move(req), options));
  if (names.empty()) return code;
  return joinNames(names);
}

}  // namespace vesko::explorer
