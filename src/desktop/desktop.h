// The user's desktop: the primary selection and the web browser, behind an interface so
// the commands can be run with a fake one.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace vesko::desktop {

class Desktop {
 public:
  virtual ~Desktop() = default;
  // Copies text to the primary selection; the error says why it could not.
  virtual Status CopyToSelection(std::string_view text) = 0;
  // Opens url in the browser without waiting; failures are the user's to notice.
  virtual void OpenBrowser(const std::string& url) = 0;
};

// The real one: the clipboard programs on PATH (xsel, xclip, wl-copy, termux-clipboard-set),
// and "xdg-open" from PATH with the URL as its only argument, detached, standard streams on
// /dev/null, no shell.
class SystemDesktop final : public Desktop {
 public:
  Status CopyToSelection(std::string_view text) override;
  void OpenBrowser(const std::string& url) override;
};

}  // namespace vesko::desktop
