// Group exploring: folder listings with their uploads (GET /admin/groups/G/explore with an
// optional ?folder=F), folder creation (POST /admin/groups/G/folders), folder deletion
// (DELETE /admin/groups/G/folders/F) and upload deletion (DELETE /admin/groups/G/uploads/U).
// Uploads into a group are the tus uploads of service_upload.cpp whose metadata carries
// "groupId" (and "folderId" unless they go to the group's root); downloads are those of
// service_download.cpp. Both take the bearer header in place of X-Vesko-User-ID.
//
// The user's groups and roles are those /whoami answers: the "groups" list of the
// "whoami_user" switch, each {"id", "name", "role"}. Every route here needs an
// "Authorization: Bearer <token>" header (else 401) and a known group (else 404); creating
// and deleting need the role "maintainer" or "owner" (else 403). An unknown folder or upload
// answers 404, an empty folder name 400.
//
// Switches:
//   "explore_folders": folders that exist from the start, each
//                      {"id", "group", "name", "parent_id" ("" or absent: the root)}.
// Delays and other statuses come from the generic faults, keyed by the raw path, for example
// {"faults": {"GET /api/v1/admin/groups/g1/explore": {"delay_ms": 2000}}}.
#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "test/service/service.h"
#include "test/service/store.h"

namespace vesko::testservice {
namespace {

struct Folder {
  std::string id;
  std::string group;
  std::string parent;  // "" for the group's root
  std::string name;
};

// Changes made through the routes; seeded folders come from the switch at every request.
struct ExploreState {
  std::vector<Folder> created;
  std::set<std::string> deleted_folders;
  std::set<std::string> deleted_uploads;
};

ExploreState& State() {
  static ExploreState state;
  return state;
}

void ReplyError(httplib::Response& res, int status, const std::string& text) {
  Service::ReplyJson(res, status, {{"error", text}});
}

// Every folder now: the seeded ones (the "explore_folders" switch, read before taking the
// lock), then the created ones, less the deleted ones. Call under the service's lock.
std::vector<Folder> FoldersLocked(const json& seeds) {
  std::vector<Folder> all;
  if (seeds.is_array()) {
    for (const json& s : seeds) {
      if (!s.is_object()) continue;
      all.push_back(
          {s.value("id", ""), s.value("group", ""), s.value("parent_id", ""), s.value("name", "")});
    }
  }
  all.insert(all.end(), State().created.begin(), State().created.end());
  std::erase_if(all, [](const Folder& f) { return State().deleted_folders.contains(f.id); });
  return all;
}

std::optional<Folder> FindFolder(const std::vector<Folder>& all, const std::string& group,
                                 const std::string& id) {
  for (const Folder& f : all) {
    if (f.group == group && f.id == id) return f;
  }
  return std::nullopt;
}

// Checks the bearer header and the group; returns the user's role in it, or nullopt after
// answering the error.
std::optional<std::string> Authorize(const Service& service, const httplib::Request& req,
                                     httplib::Response& res, const std::string& group) {
  const std::string auth = req.get_header_value("Authorization");
  if (!auth.starts_with("Bearer ") || auth.size() == 7) {
    ReplyError(res, 401, "missing bearer token");
    return std::nullopt;
  }
  json user = service.Switch("whoami_user");
  if (user.is_object() && user.value("groups", json()).is_array()) {
    for (const json& g : user["groups"]) {
      if (g.is_object() && g.value("id", "") == group) return g.value("role", "");
    }
  }
  ReplyError(res, 404, "group not found");
  return std::nullopt;
}

bool MayManage(const std::string& role) { return role == "maintainer" || role == "owner"; }

void Explore(Service& service, const httplib::Request& req, httplib::Response& res) {
  const std::string group = req.matches[1].str();
  if (!Authorize(service, req, res, group)) return;
  const std::string folder = req.get_param_value("folder");
  json folders = json::array();
  bool found = folder.empty();
  const json seeds = service.Switch("explore_folders");
  service.WithLock([&] {
    std::vector<Folder> all = FoldersLocked(seeds);
    if (!folder.empty()) found = FindFolder(all, group, folder).has_value();
    for (const Folder& f : all) {
      if (f.group == group && f.parent == folder)
        folders.push_back({{"id", f.id}, {"name", f.name}});
    }
  });
  if (!found) {
    ReplyError(res, 404, "folder not found");
    return;
  }
  json uploads = json::array();
  std::set<std::string> deleted;
  service.WithLock([&] { deleted = State().deleted_uploads; });
  for (const StoredUpload& u : Uploads().All()) {
    if (!u.finished() || deleted.contains(u.id)) continue;
    if (u.Meta("groupId") != group || u.Meta("folderId") != folder) continue;
    uploads.push_back({{"id", u.id}, {"code", u.code}});
  }
  Service::ReplyJson(res, 200, {{"folders", folders}, {"uploads", uploads}});
}

void CreateFolder(Service& service, const httplib::Request& req, httplib::Response& res) {
  const std::string group = req.matches[1].str();
  auto role = Authorize(service, req, res, group);
  if (!role) return;
  if (!MayManage(*role)) {
    ReplyError(res, 403, "only a maintainer or owner can create folders");
    return;
  }
  json body = json::parse(req.body, nullptr, /*allow_exceptions=*/false);
  const std::string name = body.is_object() ? body.value("name", "") : "";
  const std::string parent = body.is_object() ? body.value("parent_id", "") : "";
  if (name.empty()) {
    ReplyError(res, 400, "a folder needs a name");
    return;
  }
  std::optional<Folder> created;
  const json seeds = service.Switch("explore_folders");
  service.WithLock([&] {
    if (!parent.empty() && !FindFolder(FoldersLocked(seeds), group, parent)) return;
    created = Folder{"", group, parent, name};
  });
  if (!created) {
    ReplyError(res, 404, "parent folder not found");
    return;
  }
  created->id = service.NextId("folder");
  service.WithLock([&] { State().created.push_back(*created); });
  Service::ReplyJson(res, 201, {{"id", created->id}, {"name", name}, {"parent_id", parent}});
}

void DeleteFolder(Service& service, const httplib::Request& req, httplib::Response& res) {
  const std::string group = req.matches[1].str();
  const std::string id = req.matches[2].str();
  auto role = Authorize(service, req, res, group);
  if (!role) return;
  if (!MayManage(*role)) {
    ReplyError(res, 403, "only a maintainer or owner can delete");
    return;
  }
  bool found = false;
  const json seeds = service.Switch("explore_folders");
  service.WithLock([&] {
    std::vector<Folder> all = FoldersLocked(seeds);
    if (!FindFolder(all, group, id)) return;
    found = true;
    // The folder goes with every folder below it.
    std::vector<std::string> doomed = {id};
    for (size_t i = 0; i < doomed.size(); ++i) {
      for (const Folder& f : all) {
        if (f.group == group && f.parent == doomed[i]) doomed.push_back(f.id);
      }
    }
    State().deleted_folders.insert(doomed.begin(), doomed.end());
  });
  if (!found) {
    ReplyError(res, 404, "folder not found");
    return;
  }
  res.status = 204;
}

void DeleteUpload(Service& service, const httplib::Request& req, httplib::Response& res) {
  const std::string group = req.matches[1].str();
  const std::string id = req.matches[2].str();
  auto role = Authorize(service, req, res, group);
  if (!role) return;
  if (!MayManage(*role)) {
    ReplyError(res, 403, "only a maintainer or owner can delete");
    return;
  }
  auto upload = Uploads().FindById(id);
  bool gone = false;
  service.WithLock([&] { gone = State().deleted_uploads.contains(id); });
  if (!upload || gone || upload->Meta("groupId") != group) {
    ReplyError(res, 404, "upload not found");
    return;
  }
  service.WithLock([&] { State().deleted_uploads.insert(id); });
  res.status = 204;
}

void RegisterExploreRoutes(Service& service) {
  service.Get("/api/v1/admin/groups/([^/]+)/explore",
              [&service](const httplib::Request& req, httplib::Response& res) {
                Explore(service, req, res);
              });
  service.Post("/api/v1/admin/groups/([^/]+)/folders",
               [&service](const httplib::Request& req, httplib::Response& res) {
                 CreateFolder(service, req, res);
               });
  service.Delete("/api/v1/admin/groups/([^/]+)/folders/([^/]+)",
                 [&service](const httplib::Request& req, httplib::Response& res) {
                   DeleteFolder(service, req, res);
                 });
  service.Delete("/api/v1/admin/groups/([^/]+)/uploads/([^/]+)",
                 [&service](const httplib::Request& req, httplib::Response& res) {
                   DeleteUpload(service, req, res);
                 });
}

}  // namespace

VESKO_TEST_SERVICE_ROUTES(RegisterExploreRoutes);

}  // namespace vesko::testservice
