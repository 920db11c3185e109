// Tests only: a command's world made of fakes. The client answers from a FakeTransport,
// standard input is scripted text, output, errors and bars are collected, the clock only
// moves when the code sleeps, home, the temporary and the working directory are fresh
// folders, the configuration names the server http://fake.test:9 with "15m" and 1, and the
// build settings are the test's own (default server https://default-server.test, no release
// check), whatever the program was built with.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/io.h"
#include "config/configuration.h"
#include "env/env.h"
#include "http/http.h"
#include "term/linereader.h"
#include "test/support/fake_transport.h"
#include "test/support/temp_dir.h"

namespace vesko::testkit {

// Starts at an arbitrary point; SleepFor moves it on and records the pause.
class FakeClock final : public Clock {
 public:
  TimePoint Now() override { return now; }
  void SleepFor(Duration d) override {
    sleeps.push_back(d);
    if (d > Duration::zero()) now += d;
  }

  TimePoint now = TimePoint(std::chrono::hours(1000));
  std::vector<Duration> sleeps;
};

// Records what the program hands to the desktop; copying succeeds unless copy_error is set.
class FakeDesktop final : public desktop::Desktop {
 public:
  Status CopyToSelection(std::string_view text) override {
    copied.emplace_back(text);
    if (!copy_error.empty()) return Fail(copy_error);
    return {};
  }
  void OpenBrowser(const std::string& url) override { opened.push_back(url); }

  std::vector<std::string> copied;
  std::vector<std::string> opened;
  std::string copy_error;
};

class TestEnv {
 public:
  // stdin_text is what the command reads as standard input.
  explicit TestEnv(std::string stdin_text = "");

  env::Env& env() { return env_; }
  // Everything written to standard output / standard error / the bars so far.
  const std::string& out() const { return out_.str(); }
  const std::string& err() const { return err_.str(); }
  const std::string& bars() const { return bars_.str(); }
  const std::string& home() const { return home_.home(); }
  const std::string& temp() const { return temp_.path(); }
  const std::string& work() const { return work_.path(); }
  // The working directory itself, to read what a command left there.
  const TempDir& work_dir() const { return work_; }
  // Entries left in the temporary directory.
  std::vector<std::string> TempEntries() const { return temp_.list(); }

  std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();
  http::Client client{transport};
  FakeClock clock;
  FakeDesktop desktop;
  config::Configuration config{"http://fake.test:9", "15m", 1};

 private:
  TempHome home_;
  TempDir temp_{"vesko-tmp"};
  TempDir work_{"vesko-work"};
  term::LineReader in_;
  StringWriter out_;
  StringWriter err_;
  StringWriter bars_;
  env::Env env_;
};

}  // namespace vesko::testkit
