// What an upload is about to share, and how much of the account's quota is used: the two
// displays shown before the upload asks for confirmation.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "base/error.h"
#include "base/io.h"
#include "service/share_api.h"

namespace vesko::commands {

// One path as the summary shows it: the record the downloader's listing has, seen from the
// sender's side. name is the last element of the path ("." stays, "/" for the root);
// file_count the non-directory entries inside a folder, 0 for a file; size a file's size, a
// folder's sum over its counted entries.
using UploadItem = service::DownloadInfoItem;

// The summary line's numbers of one scanned path (archive::Scan has the rules: the path
// itself followed, nothing inside a folder). Fails when the path's own status could not
// be read, with the scan's error ("stat PATH: reason").
Result<UploadItem> StatUploadItem(const archive::InputSummary& input);

// The last element of path: trailing "/" ignored, "." for an empty path, "/" for a path of
// only slashes.
std::string BaseName(const std::string& path);

// "\nThis upload contains:\n" and one line per readable scanned path, in order:
//   "  • \033[34mdocs/ (3 files, 1.5 KB)\n\033[0m"   a folder, blue
//   "  • \033[2mreport.pdf (2.0 MB)\n\033[0m"          a file, dim
// Names pass through style::SafeText with line feeds escaped: one line per item.
std::string UploadInfoText(const archive::Inputs& inputs);
// Writes UploadInfoText to out.
void PrintUploadInfo(Writer& out, const archive::Inputs& inputs);

using QuotaResponse = service::QuotaResponse;

// "Quota: [██░░░░░░░░░░░░░░░░░░] 128.0 KB / 1.0 MB used (12%)\n", or with a limit of 0 or
// less "Quota: 128.0 KB used (unlimited)\n". The ratio is capped to 0..1, so 20 cells at
// most and no negative count; the percentage is rounded half to even.
std::string QuotaBarText(const QuotaResponse& quota);
// Writes QuotaBarText to out.
void PrintQuotaBar(Writer& out, const QuotaResponse& quota);

}  // namespace vesko::commands
