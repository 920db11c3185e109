// The configuration and credentials files, read from a scratch HOME: the same bytes are
// written as both files. An existing file is never answered by asking the server; a file
// that reads fails only as a decode failure; a record that reads is written back by its
// encoder and read again to the same record.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "base/file.h"
#include "config/configuration.h"
#include "config/credentials.h"
#include "fuzz/fuzz_support.h"
#include "http/http.h"

namespace {

using vesko::fuzz::Check;
namespace config = vesko::config;

// The files exist, so nothing may reach for the server.
class NoServer final : public vesko::http::Transport {
 public:
  // Violated ends the process and is declared noreturn, so no Response has to be made up here.
  vesko::Result<std::unique_ptr<vesko::http::Response>> RoundTrip(vesko::http::Request&) override {
    vesko::fuzz::Violated("an existing file is read without the server");
  }
};

// The lambda runs on the first call, so one folder serves every input of the process;
// MakeScratchDir has it removed at exit. The .vesko folder is made here because writeFile opens
// files but creates no folders.
const std::string& scratchHome() {
  static const std::string kHome = [] {
    std::string dir = vesko::fuzz::MakeScratchDir("vesko-fuzz-config").string();
    if (mkdir((dir + "/.vesko").c_str(), 0755) != 0) __builtin_trap();
    return dir;
  }();
  return kHome;
}

// Mode "wb" empties the file first, so no bytes of the previous input stay behind a shorter one. A
// failure here is one of the harness and not of a property, so it traps without a property name.
void writeFile(const std::string& path, std::string_view bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) __builtin_trap();
  // Empty input skips fwrite, whose pointer may then be null, and leaves a file of length zero,
  // which still counts as existing.
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size())
    __builtin_trap();
  // fwrite may leave bytes in the stream's buffer, so a full disk can first show up when fclose
  // flushes them.
  if (std::fclose(f) != 0) __builtin_trap();
}

bool sameConfig(const config::Configuration& a, const config::Configuration& b) {
  return a.server_url == b.server_url && a.default_expiration == b.default_expiration &&
         a.default_download_count == b.default_download_count;
}

void configFile(vesko::http::Client& client, const vesko::env::Paths& paths,
                std::string_view bytes) {
  const std::string file = paths.home + "/.vesko/config.json";
  writeFile(file, bytes);
  config::Configuration c = config::Configuration::BuiltIn("https://vesko.example");
  auto loaded = c.LoadWithFile(client, paths);
  if (!loaded) {
    Check(loaded.error().text().starts_with("failed to decode config file: "),
          "a config file fails only to decode", loaded.error().text());
    return;
  }
  // The encoder's text replaces the fuzzed bytes under the same path, so the second load reads
  // what was written from c.
  writeFile(file, config::EncodeConfigurationFile(c));
  // These start values are there to be overwritten: a field that the reload leaves alone keeps
  // "x", "y" or 7 and differs from c, unless c holds that very value.
  config::Configuration again{"x", "y", 7};
  auto reloaded = again.LoadWithFile(client, paths);
  Check(reloaded.has_value(), "a written config file reads", config::EncodeConfigurationFile(c));
  Check(sameConfig(c, again), "a config file reads back the same",
        config::EncodeConfigurationFile(c));
}

void credentialsFile(const vesko::env::Paths& paths, std::string_view bytes) {
  const std::string file = paths.home + "/.vesko/credentials.json";
  writeFile(file, bytes);
  auto loaded = config::LoadCredentials(paths);
  if (!loaded) {
    Check(loaded.error().text().starts_with("failed to decode credentials file: "),
          "a credentials file fails only to decode", loaded.error().text());
    return;
  }
  // The result has two layers: an error for a file that fails to decode, and an empty optional for
  // no credentials. Both must be ruled out before the double dereference below.
  Check(loaded->has_value(), "an existing credentials file gives credentials");
  const config::Credentials& c = **loaded;
  writeFile(file, config::EncodeCredentialsFile(c));
  auto again = config::LoadCredentials(paths);
  // The order of the operands matters: the load's success and the optional are tested before the
  // fields are read through them.
  Check(again && again->has_value() && (*again)->user_id == c.user_id && (*again)->token == c.token,
        "a credentials file reads back the same", config::EncodeCredentialsFile(c));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // One folder fills the three members of Paths, and both checks build their file names from home,
  // so the loaders must look under the same home.
  vesko::env::Paths paths{scratchHome(), scratchHome(), scratchHome()};
  vesko::http::Client client(std::make_shared<NoServer>());
  configFile(client, paths, bytes);
  credentialsFile(paths, bytes);
  return 0;
}
