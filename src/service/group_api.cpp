#include "service/group_api.h"

#include <memory>
#include <utility>

#include <nlohmann/json.hpp>

#include "http/url.h"
#include "json/codec.h"
#include "service/decode.h"

namespace vesko::service {
namespace {

// The request for path, or the URL parser's error when it cannot be sent.
Result<http::Request> newRequest(const Client& service, std::string method, std::string_view path) {
  http::Request req = service.NewRequest(std::move(method), path);
  VESKO_RETURN_IF_ERROR(ParsableURL(req.url));
  return req;
}

std::string groupPath(const std::string& group_id) {
  return "/admin/groups/" + http::PathEscape(group_id);
}

Status deleteAt(const Client& service, const std::string& path) {
  VESKO_ASSIGN_OR_RETURN(http::Request req, newRequest(service, "DELETE", path));
  VESKO_RETURN_IF_ERROR(service.Call(std::move(req), 204));
  return {};
}

}  // namespace

Result<ExploreListing> GetExplore(const Client& service, const std::string& group_id,
                                  const std::string& folder_id) {
  std::string path = groupPath(group_id) + "/explore";
  if (!folder_id.empty()) path += "?folder=" + http::QueryEscape(folder_id);
  VESKO_ASSIGN_OR_RETURN(http::Request req, newRequest(service, "GET", path));
  VESKO_ASSIGN_OR_RETURN(auto resp, service.Call(std::move(req), 200));
  VESKO_ASSIGN_OR_RETURN(nlohmann::json answer, json::DecodeFirstValue(*resp->body));
  VESKO_RETURN_IF_ERROR(json::RequireObject(answer));

  ExploreListing listing;
  VESKO_RETURN_IF_ERROR(AppendEach<Folder>(answer, "folders", listing.folders,
                                           {{"id", &Folder::id}, {"name", &Folder::name}}));
  using Up = GroupUpload;
  VESKO_RETURN_IF_ERROR(
      AppendEach<Up>(answer, "uploads", listing.uploads, {{"id", &Up::id}, {"code", &Up::code}}));
  return listing;
}

Status CreateGroupFolder(const Client& service, const std::string& group_id,
                         const std::string& parent_id, const std::string& name) {
  // name before parent_id: the order the service has always been sent.
  nlohmann::ordered_json body;
  body["name"] = name;
  body["parent_id"] = parent_id;
  const std::string encoded = json::EncodeJSON(body, json::JsonLayout::kCompact);

  VESKO_ASSIGN_OR_RETURN(http::Request req,
                         newRequest(service, "POST", groupPath(group_id) + "/folders"));
  req.headers.Set("Content-Type", "application/json");
  req.SetBody(encoded);
  VESKO_RETURN_IF_ERROR(service.Call(std::move(req), 201));
  return {};
}

Status DeleteGroupFolder(const Client& service, const std::string& group_id,
                         const std::string& folder_id) {
  return deleteAt(service, groupPath(group_id) + "/folders/" + http::PathEscape(folder_id));
}

Status DeleteGroupUpload(const Client& service, const std::string& group_id,
                         const std::string& upload_id) {
  return deleteAt(service, groupPath(group_id) + "/uploads/" + http::PathEscape(upload_id));
}

}  // namespace vesko::service
