// Tests only: a fresh temporary HOME for the duration of a test.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace vesko::config::testing {

// Points HOME at a new directory, then restores HOME and deletes the tree on destruction. HOME
// belongs to the whole process, so overlapping instances must end in reverse order, or the later
// one restores a deleted directory.
class TempHome {
 public:
  TempHome() {
    // mkdtemp replaces the X's in place, so the pattern must be writable.
    std::string pattern = (std::filesystem::temp_directory_path() / "vesko-home-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
    // Copied before setenv, which may invalidate the pointer from getenv.
    if (const char* old = std::getenv("HOME")) old_ = old;
    ::setenv("HOME", dir_.c_str(), 1);
  }
  ~TempHome() {
    if (old_) ::setenv("HOME", old_->c_str(), 1);
    else ::unsetenv("HOME");
    // With an error code, remove_all does not throw file system errors out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::string& dir() const { return dir_; }
  std::string path(const std::string& rel) const { return dir_ + "/" + rel; }

  void write(const std::string& rel, const std::string& text) const {
    std::filesystem::create_directories(std::filesystem::path(path(rel)).parent_path());
    std::ofstream(path(rel), std::ios::binary) << text;
  }
  // The file's bytes, or std::nullopt when it does not exist.
  std::optional<std::string> read(const std::string& rel) const {
    std::ifstream in(path(rel), std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Permission bits of the file, or -1.
  int mode(const std::string& rel) const {
    struct stat st;
    // The mask also keeps the setuid, setgid and sticky bits.
    if (::stat(path(rel).c_str(), &st) != 0) return -1;
    return static_cast<int>(st.st_mode & 07777);
  }

 private:
  std::string dir_;
  std::optional<std::string> old_;
};

}  // namespace vesko::config::testing
