// The group endpoints the explorer uses, each written once with its records: a group's
// listing (GET /admin/groups/<group>/explore), folder creation and deletion, and upload
// deletion. The user's groups come from Whoami (account_api.h). Ids go into the URL
// escaped: as path segments, and the folder as a query value.
//
// Every call: a URL that cannot be sent fails with the URL parser's error; no answer fails
// with Send's error; a status other than the one expected fails as service.Call says (in
// the plain voice "server returned STATUS", the body not read); a body that does not decode
// fails with the decoder's error.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "service/client.h"

namespace vesko::service {

// One folder listed in a group.
struct Folder {
  std::string id;    // "id"
  std::string name;  // "name"
};

// One upload listed in a group.
struct GroupUpload {
  std::string id;    // "id"
  std::string code;  // "code": its share code
};

// Answer of GET /admin/groups/<group>/explore.
struct ExploreListing {
  std::vector<Folder> folders;       // "folders", in the service's order
  std::vector<GroupUpload> uploads;  // "uploads", in the service's order
};

// GET /admin/groups/<group>/explore, with "?folder=<folder>" only for a folder that is not
// the root (""), as the caller, expecting 200.
Result<ExploreListing> GetExplore(const Client& service, const std::string& group_id,
                                  const std::string& folder_id);

// POST /admin/groups/<group>/folders with {"name": name, "parent_id": parent} ("" for the
// root), expecting 201.
Status CreateGroupFolder(const Client& service, const std::string& group_id,
                         const std::string& parent_id, const std::string& name);

// DELETE /admin/groups/<group>/folders/<folder>, expecting 204.
Status DeleteGroupFolder(const Client& service, const std::string& group_id,
                         const std::string& folder_id);

// DELETE /admin/groups/<group>/uploads/<upload>, expecting 204.
Status DeleteGroupUpload(const Client& service, const std::string& group_id,
                         const std::string& upload_id);

}  // namespace vesko::service
