// Tests only: scoped temporary directories and small file helpers.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesko::testkit {

// The whole file, or std::nullopt when it cannot be opened or read (a directory, say).
std::optional<std::string> ReadFile(const std::string& path);
// Writes text to path (replacing it), creating missing parent folders. Aborts the test
// program when the file cannot be written: the test's setup is broken.
void WriteFile(const std::string& path, std::string_view text);
// Same, then sets the permission bits to exactly mode (no umask).
void WriteFile(const std::string& path, std::string_view text, mode_t mode);
// A /bin/sh script at path, mode 0755 unless given: "#!/bin/sh", a PATH of /usr/bin:/bin
// (so the script finds its tools whatever PATH the test set), then body.
void WriteScript(const std::string& path, std::string_view body, mode_t mode = 0755);
// Permission bits of the file, or -1 when it does not exist.
int FileMode(const std::string& path);
// Names of the entries of a directory, sorted; empty when it cannot be read.
std::vector<std::string> ListDir(const std::string& dir);

// A fresh directory PREFIX-XXXXXX in TMPDIR (or /tmp when unset or empty), removed with
// everything in it when the object goes. Aborts the test program when it cannot be made.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "vesko-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The directory itself.
  const std::string& path() const { return dir_; }
  // path() + "/" + rel.
  std::string path(std::string_view rel) const;
  // Writes text to rel (parents made as needed); returns the full path.
  std::string write(std::string_view rel, std::string_view text) const;
  std::string write(std::string_view rel, std::string_view text, mode_t mode) const;
  // Makes the folder rel (and its parents); returns the full path.
  std::string mkdir(std::string_view rel) const;
  std::optional<std::string> read(std::string_view rel) const;
  // Permission bits of rel, or -1 when it does not exist.
  int mode(std::string_view rel) const;
  // Sorted names of the entries of rel ("" for the directory itself).
  std::vector<std::string> list(std::string_view rel = "") const;

 private:
  std::string dir_;
};

// A temporary directory to hand to code as its home directory. It changes no environment
// variable: the code under test is given home() as a path.
class TempHome : public TempDir {
 public:
  TempHome() : TempDir("vesko-home") {}
  const std::string& home() const { return path(); }
};

}  // namespace vesko::testkit
