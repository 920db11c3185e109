#include "desktop/desktop.h"

#include "clipboard/clipboard.h"
#include "process/process.h"

namespace vesko::desktop {

Status SystemDesktop::CopyToSelection(std::string_view text) {
  return clipboard::CopyToSelection(text);
}

void SystemDesktop::OpenBrowser(const std::string& url) {
  // No desktop, no xdg-open: the user opens the printed URL by hand.
  (void)process::StartDetached({"xdg-open", url});
}

}  // namespace vesko::desktop
