#include "commands/upload_info.h"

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

std::string baseName(const std::string& path) {
  size_t end = path.size();
  while (end > 0 && path[end - 1] == '/') --end;
  if (end == 0) return path.empty() ? "." : "/";
  const size_t slash = path.rfind('/', end - 1);
  const size_t start = slash == std::string::npos ? 0 : slash + 1;
  return path.substr(start, end - start);
}

Result<UploadItem> statUploadItem(const archive::InputSummary& input) {
  if (input.error) return Fail(*input.error);
  UploadItem item;
  item.Name = baseName(input.path);
  item.IsFolder = input.is_folder;
  item.FileCount = input.file_count;
  item.Size = input.size;
  return item;
}

std::string uploadInfoText(const archive::Inputs& inputs) {
  std::string out = "\nThis upload contains:\n";
  for (const archive::InputSummary& input : inputs.summaries) {
    auto item = statUploadItem(input);
    if (!item) continue;
    // One line per item: a line break in a file name cannot draw items of its own.
    const std::string name = style::SafeText(item->Name, style::LineFeeds::kEscape);
    if (item->IsFolder) {
      out += fmt::format("  • \033[34m{}/ ({} files, {})\n\033[0m", name, item->FileCount,
                         progress::HumanSize(item->Size));
    } else {
      out += fmt::format("  • \033[2m{} ({})\n\033[0m", name, progress::HumanSize(item->Size));
    }
  }
  return out;
}

void printUploadInfo(Writer& out, const archive::Inputs& inputs) {
  Say(out, uploadInfoText(inputs));
}

std::string quotaBarText(const QuotaResponse& quota) {
  if (quota.LimitMb <= 0) {
    return fmt::format("Quota: {} used (unlimited)\n", progress::HumanSize(quota.UsedBytes));
  }
  // A limit too large for a byte count in 64 bits is shown at the largest one that fits.
  const int64_t limit = std::min(quota.LimitMb, INT64_MAX / 1048576) * 1048576;
  double ratio = static_cast<double>(quota.UsedBytes) / static_cast<double>(limit);
  if (ratio > 1) ratio = 1;
  if (ratio < 0) ratio = 0;  // a negative count draws as an empty bar
  const int filled = static_cast<int>(ratio * 20);
  std::string bar;
  for (int i = 0; i < 20; ++i) bar += i < filled ? "█" : "░";
  // printf's %.0f rounds an exact half to the even neighbour: 12.5 prints as 12.
  return fmt::format("Quota: [{}] {} / {} used ({})\n", bar, progress::HumanSize(quota.UsedBytes),
                     progress::HumanSize(limit), fmt::sprintf("%.0f%%", ratio * 100));
}

void printQuotaBar(Writer& out, const QuotaResponse& quota) { Say(out, quotaBarText(quota)); }

}  // namespace vesko::commands
