// What a command talks to, handed in by its caller: the HTTP client, standard input,
// standard output and error, the clock, the directories it works in, the loaded
// configuration and the settings the program was built with. Run builds the real one once;
// tests build their own with fakes.
#pragma once

#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/error.h"
#include "base/io.h"
#include "desktop/desktop.h"
#include "http/http.h"
#include "style/style.h"
#include "term/linereader.h"

namespace vesko {

namespace config {
struct Configuration;  // src/config/configuration.h
}  // namespace config

namespace env {

// Directories read once at start-up.
struct Paths {
  std::string home;  // $HOME; empty when it is not set
  std::string temp;  // where temporary files go: $TMPDIR when set and not empty, else /tmp
  std::string work;  // the working directory, absolute; "." when it cannot be read

  // The paths of this process's environment.
  static Paths FromEnvironment();
};

// What the program was built with; main fills it from the build's definitions.
struct BuildSettings {
  std::string version;             // the release version text, "v0.2.10"
  std::string default_server_url;  // the server until the configuration file names another
  // The release manifest's URL; empty: no release check at all (packaged builds, whose
  // executable a package manager owns).
  std::string release_manifest_url;
  // The ed25519 public key that verifies downloaded releases, as 64 hexadecimal digits;
  // empty: no update can be verified, so none is installed.
  std::string release_public_key;
};

struct Env {
  http::Client& client;  // every service call
  term::LineReader& in;  // answers to prompts, one shared reader
  Writer& out;           // prompts, summaries, codes and notices
  Writer& err;           // error lines; flushes out first
  Writer& bars;          // the progress bars' lines
  Clock& clock;
  desktop::Desktop& desktop;
  // The user's settings: the built-in ones until Run loads the file; configure changes them
  // here and saves them. Read by every command, and by the explorer's workers only through
  // the copies they are given.
  config::Configuration& config;
  Paths paths;
  BuildSettings build;
  // What the terminal on standard output can show; kNone when it is no terminal.
  style::ColorProfile profile = style::ColorProfile::kNone;
  // The descriptors the explorer reads keys from and draws on (standard input and output in
  // the program); -1 for none.
  int terminal_in = -1;
  int terminal_out = -1;
};

}  // namespace env
}  // namespace vesko
