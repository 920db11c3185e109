// Tests only: RAII guards for process-wide state a test changes and must give back.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace vesko::testkit {

// Sets (or, with std::nullopt, unsets) an environment variable and restores the value it
// had, or its absence, when the object goes. Not safe while other threads read the
// environment.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  // Changes the variable again; the value from before construction is still what returns.
  void Set(std::optional<std::string> value);

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Sets the process umask and restores the old one when the object goes.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask);
  ~ScopedUmask();
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

// Changes the working directory and changes back when the object goes.
class ScopedCurrentDir {
 public:
  explicit ScopedCurrentDir(const std::filesystem::path& dir);
  ~ScopedCurrentDir();
  ScopedCurrentDir(const ScopedCurrentDir&) = delete;
  ScopedCurrentDir& operator=(const ScopedCurrentDir&) = delete;

 private:
  std::filesystem::path old_;
};

// A deadline for a test whose code under test could wait for ever when it breaks (a stall
// check that never fires, a barrier some thread never reaches): still alive after limit,
// it writes "deadline: WHAT did not end within N s" to standard error and ends the test
// program with status 1, so the slip fails in seconds and says where instead of waiting
// for the runner's time-out. Made at the start of the test; going disarms it.
class Deadline {
 public:
  Deadline(std::chrono::seconds limit, std::string what);
  ~Deadline();
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread watch_;
};

}  // namespace vesko::testkit
