// Tests only: the process-wide configuration record set for a test and given back after.
// Header-only: only tests that already link the configuration module include it.
#pragma once

#include <utility>

#include "internal/cli/config/configuration.h"

namespace vesko::testing {

class ScopedConfiguration {
 public:
  explicit ScopedConfiguration(config::Configuration c) : saved_(config::Current()) {
    config::Current() = std::move(c);
  }
  // The record every fake-server test uses: the server http://fake.test:9, "15m" and 1.
  ScopedConfiguration() : ScopedConfiguration(config::Configuration{"http://fake.test:9", "15m", 1}) {}
  ~ScopedConfiguration() { config::Current() = saved_; }
  ScopedConfiguration(const ScopedConfiguration&) = delete;
  ScopedConfiguration& operator=(const ScopedConfiguration&) = delete;

 private:
  config::Configuration saved_;
};

}  // namespace vesko::testing
