// The explorer's calls to the service: the user's groups, folder listings with the names of
// their uploads, folder creation and deletion, upload deletion, uploading local files into a
// group folder and downloading an upload. Each is a plain blocking function that the
// explorer runs only on a background command, never on the UI loop. None touches the
// explorer's state; they go through a service::Client (safe for concurrent use) whose
// caller is the user's bearer token and whose voice is kPlain.
//
// Group, folder and upload ids go into paths through http::PathEscape, ids and codes into
// queries through http::QueryEscape: the server's ids name nothing but themselves.
//
// Every HTTP operation: a URL that cannot be sent fails with the URL parser's error; no
// answer fails with "failed to reach the server: <cause>"; any status but the expected one
// fails with "server returned STATUS" (the status line, such as 404 Not Found) without
// reading the body; a body that does not decode fails with the decoder's error. Nothing is
// retried.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "service/account_api.h"
#include "service/client.h"
#include "service/group_api.h"

namespace vesko::explorer {

using Group = service::Group;
using Folder = service::Folder;

// One upload as the explorer shows it (built here, never decoded directly).
struct ExploreFile {
  std::string id;    // the upload's id, to delete it
  std::string name;  // its item names joined with ", ", or the code when they cannot be had
  std::string code;  // its share code, to download it
};

struct Listing {
  std::vector<Folder> folders;     // in the service's order
  std::vector<ExploreFile> files;  // in the service's order
};

// The user's groups, in the service's order: service::Whoami (the token in the body, no
// bearer header).
Result<std::vector<Group>> FetchMyGroups(const service::Client& service, const std::string& token);

// service::GetExplore, then one share lookup per upload, one after another
// (ResolveUploadName).
Result<Listing> FetchExplore(const service::Client& service, const std::string& group_id,
                             const std::string& folder_id);

// The upload's item names from service::GetDownloadInfo, joined with ", "; the code itself
// when the lookup fails or lists no items. Never fails.
std::string ResolveUploadName(const service::Client& service, const std::string& code);

// Packs paths into a temporary zip in temp_dir ("" for the system's) with share::Pack,
// never encrypted, and sends it with service::UploadShare (the bearer header only):
// metadata "encrypted" = "false", "filename" = a fresh random name, "checksum",
// "expiration" = expiration (the configured default), "groupId", and "folderId" unless
// folder_id is "" (the group's root). Nothing is printed and no share code is fetched. The
// temporary archive is gone on every way out. Errors: share::Pack's in its plain voice (the
// packer's unchanged; opening or sizing the archive, unchanged); service.Upload's ("cannot
// start the upload: <cause>", "the upload failed: <cause>").
Status UploadToGroupFolder(const service::Client& service, const std::string& group_id,
                           const std::string& folder_id, const std::vector<std::string>& paths,
                           const std::string& temp_dir, const std::string& expiration);

// service::Download with the bearer header: every form-data part named "file" goes to
// share::Receive in its plain voice and is extracted into work_dir, other parts are
// skipped. Returns the extracted top-level names joined with ", ", or the code when there
// were none. Nothing is verified or decrypted. Errors: service.Receive's ("invalid
// response: <cause>" for a Content-Type that does not parse, the multipart reader's, a
// missing boundary included, "cannot create temp archive: <cause>", "cannot download the
// archive: <cause>", archive::Extract's).
Result<std::string> DownloadGroupFile(const service::Client& service, const std::string& code,
                                      const std::string& temp_dir, const std::string& work_dir);

}  // namespace vesko::explorer
