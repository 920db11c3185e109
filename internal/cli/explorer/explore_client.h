// The explorer's calls to the service: the user's groups, folder listings with the names of
// their uploads, folder creation and deletion, upload deletion, uploading local files into a
// group folder and downloading an upload. Each is a plain blocking function that the
// explorer runs only on a background command, never on the UI loop. None touches the
// explorer's state; they share only the HTTP client (safe for concurrent use). api_base is
// the service's API root (Configuration::APIBaseURL) every URL is built on.
//
// Every HTTP operation: a URL that cannot be sent fails with the URL parser's error; no
// answer fails with "failed to reach the server: %w"; any status but the expected one fails
// with "server returned %s" (the status line, such as 404 Not Found) without reading the
// body; a body that does not decode fails with the decoder's error. Nothing is retried.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/base/error.h"
#include "internal/base/io.h"
#include "internal/platform/http/http.h"

namespace vesko::explore {

// One group of the user.
struct exploreGroup {
  std::string ID;    // "id"
  std::string Name;  // "name"
  std::string Role;  // "role": "maintainer" and "owner" may manage the group
};

// One folder listed in a group.
struct exploreFolder {
  std::string ID;    // "id"
  std::string Name;  // "name"
};

// One upload as the explorer shows it (built here, never decoded directly).
struct exploreFile {
  std::string id;    // the upload's id, to delete it
  std::string name;  // its item names joined with ", ", or the code when they cannot be had
  std::string code;  // its share code, to download it
};

struct exploreListing {
  std::vector<exploreFolder> folders;  // in the service's order
  std::vector<exploreFile> files;      // in the service's order
};

// POST /whoami with {"token": token} (the token travels in the body), expecting 200; the
// answer's user.groups in the service's order.
Result<std::vector<exploreGroup>> fetchMyGroups(http::Client& client, const std::string& api_base,
                                                const std::string& token);

// GET url with "Authorization: Bearer <token>", expecting 200; the first JSON value of the
// answer goes to decode, whose result is returned.
Status authedGet(http::Client& client, const std::string& token, const std::string& url,
                 const std::function<Status(const nlohmann::json&)>& decode);

// GET /admin/groups/<group>/explore, with "?folder=<folder>" only for a folder that is not
// the root (""), then one share lookup per upload, one after another (resolveUploadName).
Result<exploreListing> fetchExplore(http::Client& client, const std::string& api_base,
                                    const std::string& token, const std::string& group_id,
                                    const std::string& folder_id);

// The upload's item names from GET /download/info?code=<code>, joined with ", "; the code
// itself when the lookup fails or lists no items. Never fails.
std::string resolveUploadName(http::Client& client, const std::string& api_base,
                              const std::string& token, const std::string& code);

// POST /admin/groups/<group>/folders with {"name": name, "parent_id": parent} ("" for the
// root), expecting 201.
Status createGroupFolder(http::Client& client, const std::string& api_base, const std::string& token,
                         const std::string& group_id, const std::string& parent_id,
                         const std::string& name);

// DELETE /admin/groups/<group>/folders/<folder>, expecting 204.
Status deleteGroupFolder(http::Client& client, const std::string& api_base, const std::string& token,
                         const std::string& group_id, const std::string& folder_id);

// DELETE /admin/groups/<group>/uploads/<upload>, expecting 204.
Status deleteGroupUpload(http::Client& client, const std::string& api_base, const std::string& token,
                         const std::string& group_id, const std::string& upload_id);

// Packs paths into a temporary zip in temp_dir ("" for the system's), checksums it and sends
// it with tus to /upload/ with the bearer header only, never encrypted: metadata
// "encrypted" = "false", "filename" = a fresh random name, "checksum", "expiration" =
// expiration (the configured default), "groupId", and "folderId" unless folder_id is "" (the
// group's root). Nothing is printed and no share code is fetched. The temporary archive is
// gone on every way out. Errors: the packer's unchanged; "cannot checksum the archive: %w";
// opening or sizing the archive, unchanged; "cannot start the upload: %w"; "the upload
// failed: %w".
Status uploadToGroupFolder(http::Client& client, const std::string& api_base, const std::string& token,
                           const std::string& group_id, const std::string& folder_id,
                           const std::vector<std::string>& paths, const std::string& temp_dir,
                           const std::string& expiration);

// GET /download?code=<code> with the bearer header, expecting 200 and a multipart answer;
// every form-data part named "file" is extracted into work_dir (extractPart),
// other parts are skipped. Returns the extracted top-level names joined with ", ", or the code
// when there were none. Nothing is verified or decrypted. Errors: "invalid response: %w"
// (a Content-Type that does not parse); the multipart reader's (a missing boundary
// included) and extractPart's unchanged.
Result<std::string> downloadGroupFile(http::Client& client, const std::string& api_base,
                                      const std::string& token, const std::string& code,
                                      const std::string& temp_dir, const std::string& work_dir);

// Copies one zip archive from part into a new "vesko-download-*.zip" in temp_dir and
// extracts it into work_dir; the temporary file is gone on every way out.
// Returns the archive's top-level names in order of first appearance. Errors: "cannot
// create temp archive: %w", "cannot download the archive: %w", archive::Extract's unchanged.
Result<std::vector<std::string>> extractPart(Reader& part, const std::string& temp_dir,
                                             const std::string& work_dir);

}  // namespace vesko::explore
