/*
 * Turns the explorer's requests into calls on the service, share and archive layers and shapes
 * their answers for display. A listing is fetched first, then each upload's code is looked up for
 * readable names, so its cost grows with the number of uploads. Uploads are packed into an archive
 * before anything is sent, and downloads are extracted as their parts arrive. Errors return to the
 * caller at once, except in the name lookup, which falls back to the code.
 */
#include "explorer/client.h"

#include <utility>

#include "archive/archive.h"
#include "base/file.h"
#include "service/share_api.h"
#include "share/share.h"

namespace vesko::explorer {
namespace {

// Joins {"a.txt", "photos"} to "a.txt, photos"; an empty list gives an empty string.
std::string joinNames(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& name : names) {
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

}  // namespace

Result<std::vector<Group>> FetchMyGroups(const service::Client& service, const std::string& token) {
  VESKO_ASSIGN_OR_RETURN(
      service::WhoamiResponse answer,
      service::Whoami(service, token, service::WhoamiFields::kGroups, service::ParsableURL));
  return std::move(answer.groups);
}

Result<Listing> FetchExplore(const service::Client& service, const std::string& group_id,
                             const std::string& folder_id) {
  VESKO_ASSIGN_OR_RETURN(service::ExploreListing got,
                         service::GetExplore(service, group_id, folder_id));
  Listing listing;
  listing.folders = std::move(got.folders);
  for (service::GroupUpload& up : got.uploads) {
    // The lookup must come before the next line, which moves the code out of the upload.
    std::string name = ResolveUploadName(service, up.code);
    listing.files.push_back(ExploreFile{std::move(up.id), std::move(name), std::move(up.code)});
  }
  return listing;
}

std::string ResolveUploadName(const service::Client& service, const std::string& code) {
  auto info = service::GetDownloadInfo(service, code, "", service::ParsableURL,
                                       service::InfoFields::kItemNames);
  if (!info || info->items.empty()) return code;
  std::vector<std::string> names;
  for (service::DownloadInfoItem& item : info->items) names.push_back(std::move(item.name));
  return joinNames(names);
}

Status UploadToGroupFolder(const service::Client& service, const std::string& group_id,
                           const std::string& folder_id, const std::vector<std::string>& paths,
                           const std::string& temp_dir, const std::string& expiration) {
  share::PackOptions pack;
  pack.temp_dir = temp_dir;
  pack.voice = share::Voice::kPlain;
  VESKO_ASSIGN_OR_RETURN(share::Packed packed, share::Pack(archive::Scan(paths), pack));

  service::ShareUpload upload;
  upload.filename = archive::RandomName();
  upload.checksum = packed.checksum;
  upload.expiration = expiration;
  upload.group_id = group_id;
  upload.folder_id = folder_id;
  // `packed` stays in scope until the upload returns, because the archive is read from it during
  // the call.
  VESKO_RETURN_IF_ERROR(service::UploadShare(service, packed.sending, packed.size, upload, {}, {}));
  return {};
}

Result<std::string> DownloadGroupFile(const service::Client& service, const std::string& code,
                                      const std::string& temp_dir, const std::string& work_dir) {
  share::ReceiveOptions receive;
  receive.temp_dir = temp_dir;
  receive.dest_dir = work_dir;
  receive.voice = share::Voice::kPlain;
  // Filled by the ReceiveEach handler while Download runs, so it must outlive that call.
  std::vector<std::string> names;
  VESKO_RETURN_IF_ERROR(service::Download(service, code, "", service::ParsableURL,
                                          service::Verify::kNone, {},
                                          share::ReceiveEach(receive, names)));
  // A response without any file part is a success, and the code then stands for the missing names.
  if (names.empty()) return code;
  return joinNames(names);
}

}  // namespace vesko::explorer
