// What a command talks to, handed in by its caller: the HTTP client, standard input,
// standard output and error, the clock and the directories it works in. Run builds the
// real one once; tests build their own with fakes.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/clock.h"
#include "internal/base/error.h"
#include "internal/base/io.h"
#include "internal/platform/http/http.h"
#include "internal/platform/term/linereader.h"

namespace vesko {

// Directories read once at start-up.
struct Paths {
  std::string home;  // $HOME; empty when it is not set
  std::string temp;  // where temporary files go: $TMPDIR when set and not empty, else /tmp

  // The paths of this process's environment.
  static Paths FromEnvironment();
};

// The user's desktop: the primary selection and the web browser.
class Desktop {
 public:
  virtual ~Desktop() = default;
  // Copies text to the primary selection; the error says why it could not.
  virtual Status CopyToSelection(std::string_view text) = 0;
  // Opens url in the browser without waiting; failures are the user's to notice.
  virtual void OpenBrowser(const std::string& url) = 0;
};

struct Env {
  http::Client& client;    // every service call
  term::LineReader& in;    // answers to prompts, one shared reader
  Writer& out;             // prompts, summaries, codes and notices
  Writer& err;             // error lines; flushes out first
  Clock& clock;
  Desktop& desktop;
  Paths paths;
};

}  // namespace vesko
