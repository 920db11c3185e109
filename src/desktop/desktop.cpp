#include "internal/platform/desktop/desktop.h"

#include "internal/platform/clipboard/clipboard.h"
#include "internal/platform/process/process.h"

namespace vesko {

Status SystemDesktop::CopyToSelection(std::string_view text) {
  return clipboard::CopyToSelection(text);
}

void SystemDesktop::OpenBrowser(const std::string& url) {
  // No desktop, no xdg-open: the user opens the printed URL by hand.
  (void)process::StartDetached({"xdg-open", url});
}

}  // namespace vesko
