/*
 * Makes, reads, lists and removes the files tests work on. The TempDir methods turn a relative
 * name into a full path and hand it to the free functions, which work on any path. A failed setup
 * step ends in die, while a failed lookup is an ordinary result: nullopt, -1 or a list without the
 * names that could not be read.
 */
#include "test/support/temp_dir.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "base/file.h"

namespace vesko::testkit {

namespace fs = std::filesystem;

namespace {

// Fixtures cannot report failures as values; a broken setup stops the test program loudly.
[[noreturn]] void die(const std::string& what, int err) {
  std::fprintf(stderr, "test support: %s: %s\n", what.c_str(), std::strerror(err));
  // abort runs no destructors, so temporary directories alive at this point stay on disk.
  std::abort();
}

}  // namespace

std::optional<std::string> ReadFile(const std::string& path) {
  // Through our own File, so a directory or a failing read is nullopt rather than an
  // exception or a silently short text.
  auto file = File::Open(path);
  if (!file) return std::nullopt;
  auto text = ReadAll(*file);
  if (!text) return std::nullopt;
  return std::move(*text);
}

void WriteFile(const std::string& path, std::string_view text) {
  fs::path p(path);
  // A bare file name has no parent folder to make.
  if (p.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(p.parent_path(), ec);
    if (ec) die("create " + p.parent_path().string(), ec.value());
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Closing flushes the buffer, so an error such as a full disk may show only here; the stream is
  // checked afterwards for that reason.
  out.close();
  if (!out) die("write " + path, errno);
}

void WriteFile(const std::string& path, std::string_view text, mode_t mode) {
  WriteFile(path, text);
  // The mode is set after the text is written, so even a read-only mode such as 0400 works for a
  // new file.
  if (::chmod(path.c_str(), mode) != 0) die("chmod " + path, errno);
}

void WriteScript(const std::string& path, std::string_view body, mode_t mode) {
  std::string text = "#!/bin/sh\nPATH=/usr/bin:/bin\n";
  text += body;
  WriteFile(path, text, mode);
}

int FileMode(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return -1;
  // Drops the file type and keeps setuid, setgid and sticky with the permissions: 0100644 becomes
  // 0644.
  return static_cast<int>(st.st_mode & 07777);
}

std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // An error part-way ends the loop, and the names gathered so far are returned.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TempDir::TempDir(std::string_view prefix) {
  // Fully qualified because a plain TempDir here means this class, not the function.
  std::string pattern = ::vesko::TempDir() + "/" + std::string(prefix) + "-XXXXXX";
  // mkdtemp replaces the X's in place, so pattern holds the real name afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) die("mkdtemp " + pattern, errno);
  dir_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // A test may have left a folder without write or search permission; give them back
  // (before the walk reaches inside) so everything can go.
  fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
  // The walk yields a folder before it opens it, so the permissions given back in the loop body
  // take effect in time for the next step.
  for (fs::recursive_directory_iterator it(dir_, fs::directory_options::skip_permission_denied, ec),
       end;
       !ec && it != end; it.increment(ec)) {
    std::error_code ignored;
    // is_directory follows links, and so would the permission change; skipping links keeps folders
    // outside this one untouched.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
  }
  fs::remove_all(dir_, ec);
}

std::string TempDir::path(std::string_view rel) const {
  if (rel.empty()) return dir_;
  // Joined as text, so "/x" still lands below dir_; the path operator / would replace dir_ with
  // it.
  return dir_ + "/" + std::string(rel);
}

std::string TempDir::write(std::string_view rel, std::string_view text) const {
  std::string p = path(rel);
  WriteFile(p, text);
  return p;
}

std::string TempDir::write(std::string_view rel, std::string_view text, mode_t mode) const {
  std::string p = path(rel);
  WriteFile(p, text, mode);
  return p;
}

std::string TempDir::mkdir(std::string_view rel) const {
  std::string p = path(rel);
  std::error_code ec;
  fs::create_directories(p, ec);
  if (ec) die("create " + p, ec.value());
  return p;
}

std::optional<std::string> TempDir::read(std::string_view rel) const { return ReadFile(path(rel)); }

int TempDir::mode(std::string_view rel) const { return FileMode(path(rel)); }

std::vector<std::string> TempDir::list(std::string_view rel) const { return ListDir(path(rel)); }

}  // namespace vesko::testkit
