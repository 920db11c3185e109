/*
 * Builds each display as a string first and hands it to Say in a thin wrapper, so the exact text
 * can be checked without a terminal. The upload summary turns scanned paths into items and joins
 * their lines; the quota line is computed from the used bytes and the limit.
 */
#include "commands/upload_info.h"

#include "commands/download.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>

#include <fmt/format.h>
#include <fmt/printf.h>

#include "base/stdio.h"
#include "progress/progress.h"
#include "style/safe.h"

namespace vesko::commands {

std::string BaseName(const std::string& path) {
  size_t end = path.size();
  while (end > 0 && path[end - 1] == '/') --end;
  if (end == 0) return path.empty() ? "." : "/";
  // The search starts at the last character kept, so trailing slashes cannot match: "/x/y/" gives
  // end 4, a slash at 2 and the result "y".
  const size_t slash = path.rfind('/', end - 1);
  const size_t start = slash == std::string::npos ? 0 : slash + 1;
  return path.substr(start, end - start);
}

Result<UploadItem> StatUploadItem(const archive::InputSummary& input) {
  if (input.error) return Fail(*input.error);
  UploadItem item;
  item.name = BaseName(input.path);
  item.is_folder = input.is_folder;
  item.file_count = input.file_count;
  item.size = input.size;
  return item;
}

std::string UploadInfoText(const archive::Inputs& inputs) {
  std::string out = "\nThis upload contains:\n";
  for (const archive::InputSummary& input : inputs.summaries) {
    // A path that could not be read is left out without a message.
    if (auto item = StatUploadItem(input)) out += ItemLine(*item);
  }
  return out;
}

void PrintUploadInfo(Writer& out, const archive::Inputs& inputs) {
  Say(out, UploadInfoText(inputs));
}

std::string QuotaBarText(const QuotaResponse& quota) {
  if (quota.limit_mb <= 0) {
    return fmt::format("Quota: {} used (unlimited)\n", progress::HumanSize(quota.used_bytes));
  }
  // A limit too large for a byte count in 64 bits is shown at the largest one that fits.
  const int64_t limit = std::min(quota.limit_mb, INT64_MAX / 1048576) * 1048576;
  // The limit is at least 1048576 here, so the division is by a positive number.
  double ratio = static_cast<double>(quota.used_bytes) / static_cast<double>(limit);
  if (ratio > 1) ratio = 1;
  if (ratio < 0) ratio = 0;  // a negative count draws as an empty bar
  // Cells are cut off, not rounded: a ratio of 0.375 is 7.5 cells and draws 7, beside a printed
  // 38%.
  const int filled = static_cast<int>(ratio * 20);
  std::string bar;
  for (int i = 0; i < 20; ++i) bar += i < filled ? "█" : "░";
  // printf's %.0f rounds an exact half to the even neighbour: 12.5 prints as 12.
  return fmt::format("Quota: [{}] {} / {} used ({})\n", bar, progress::HumanSize(quota.used_bytes),
                     progress::HumanSize(limit), fmt::sprintf("%.0f%%", ratio * 100));
}

void PrintQuotaBar(Writer& out, const QuotaResponse& quota) { Say(out, QuotaBarText(quota)); }

}  // namespace vesko::commands
