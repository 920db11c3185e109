// What an upload is about to share, and how much of the account's quota is used: the two
// displays shown before the upload asks for confirmation.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/io.h"
#include "internal/platform/http/http.h"

namespace vesko::commands {

// One path as the summary shows it.
struct uploadItem {
  std::string name;  // last element of the path ("." stays, "/" for the root)
  bool is_folder = false;
  int64_t file_count = 0;  // non-directory entries inside a folder; 0 for a file
  int64_t size = 0;        // a file's size; a folder's sum over its counted entries
};

// The status of path (links followed) and, for a folder, its walk without following links:
// a link inside counts as one entry of the link's own size, and a link given as the path
// itself is walked as that one entry. Unreadable entries and unlistable folders are
// skipped. Fails only when the path's own status cannot be read ("stat PATH: reason").
Result<uploadItem> statUploadItem(const std::string& path);

// The last element of path: trailing "/" ignored, "." for an empty path, "/" for a path of
// only slashes.
std::string baseName(const std::string& path);

// "\nThis upload contains:\n" and one line per readable path, in order:
//   "  • \033[34mdocs/ (3 files, 1.5 KB)\n\033[0m"   a folder, blue
//   "  • \033[2mreport.pdf (2.0 MB)\n\033[0m"          a file, dim
std::string uploadInfoText(const std::vector<std::string>& paths);
// Writes uploadInfoText to out.
void printUploadInfo(Writer& out, const std::vector<std::string>& paths);

// The JSON answer of GET /quota.
struct QuotaResponse {
  int64_t UsedBytes = 0;  // "usedBytes"
  int64_t LimitMb = 0;    // "limitMb"; 0 or less: unlimited
};

// GET APIBaseURL() + "/quota" with X-Vesko-User-ID through client. Errors: the HTTP
// client's, "quota request failed" for a status outside 200-299, or the decoder's.
Result<QuotaResponse> fetchQuota(http::Client& client, const std::string& user_id);

// "Quota: [██░░░░░░░░░░░░░░░░░░] 128.0 KB / 1.0 MB used (12%)\n", or with a limit of 0 or
// less "Quota: 128.0 KB used (unlimited)\n". The ratio is capped to 0..1, so 20 cells at
// most and no negative count; the percentage is rounded half to even.
std::string quotaBarText(const QuotaResponse& quota);
// Writes quotaBarText to out.
void printQuotaBar(Writer& out, const QuotaResponse& quota);

}  // namespace vesko::commands
