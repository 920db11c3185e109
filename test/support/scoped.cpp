/*
 * The environment, umask and directory guards save the old value on construction and put it back
 * on destruction, so nested ones must end in reverse order. The deadline guard runs a thread that
 * ends the process unless the destructor stops it in time.
 */
#include "test/support/scoped.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

namespace vesko::testkit {

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // Copied at once, because setenv may invalidate the pointer; a variable that was unset leaves
  // old_ empty and is unset again.
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  Set(std::move(value));
}

ScopedEnv::~ScopedEnv() { Set(old_); }

void ScopedEnv::Set(std::optional<std::string> value) {
  if (value) {
    ::setenv(name_.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedUmask::ScopedUmask(mode_t mask) : old_(::umask(mask)) {}

ScopedUmask::~ScopedUmask() { ::umask(old_); }

ScopedCurrentDir::ScopedCurrentDir(const std::filesystem::path& dir)
    : old_(std::filesystem::current_path()) {
  std::filesystem::current_path(dir);
}

ScopedCurrentDir::~ScopedCurrentDir() {
  // The error_code overload reports failure without throwing, which in a destructor would end the
  // process.
  std::error_code ec;
  std::filesystem::current_path(old_, ec);
}

Deadline::Deadline(std::chrono::seconds limit, std::string what) {
  watch_ = std::thread([this, limit, what = std::move(what)] {
    std::unique_lock lock(mu_);
    // The predicate also covers a done_ set before the wait began.
    if (cv_.wait_for(lock, limit, [this] { return done_; })) return;
    std::fprintf(stderr, "deadline: %s did not end within %lld s\n", what.c_str(),
                 static_cast<long long>(limit.count()));
    std::fflush(stderr);
    // The stuck thread cannot be stopped; ending here is the only way to report at once.
    std::_Exit(1);
  });
}

Deadline::~Deadline() {
  {
    std::lock_guard lock(mu_);
    done_ = true;
  }
  cv_.notify_all();
  watch_.join();
}

}  // namespace vesko::testkit
