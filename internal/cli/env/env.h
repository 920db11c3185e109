// What a command talks to, handed in by its caller: the HTTP client, standard input,
// standard output and error, the clock and the directories it works in. Run builds the
// real one once; tests build their own with fakes.
#pragma once

#include <string>

#include "internal/base/clock.h"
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

struct Env {
  http::Client& client;    // every service call
  term::LineReader& in;    // answers to prompts, one shared reader
  Writer& out;             // prompts, summaries, codes and notices
  Writer& err;             // error lines; flushes out first
  Clock& clock;
  Paths paths;
};

}  // namespace vesko
