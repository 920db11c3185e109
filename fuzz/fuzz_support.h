// What the fuzz targets share: a property check that libFuzzer reports, a reader that
// hands its bytes out in uneven pieces, as a network or a pipe does, and a scratch folder.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/io.h"

namespace vesko::fuzz {

// Stops the run with the property's name on stderr; libFuzzer keeps the input as a crash.
[[noreturn]] inline void Violated(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "property violated: %s %.*s\n", what, static_cast<int>(detail.size()),
               detail.data());
  __builtin_trap();
}

inline void Check(bool ok, const char* what, std::string_view detail = {}) {
  if (!ok) Violated(what, detail);
}

// Reads from text 1, 2, ... max_step bytes on successive calls, then starts again at 1;
// max_step 0 reads as much as asked.
class PieceReader final : public Reader {
 public:
  PieceReader(std::string_view text, size_t max_step) : text_(text), max_step_(max_step) {}
  Result<size_t> Read(std::span<std::byte> buf) override {
    if (buf.empty() || pos_ == text_.size()) return size_t{0};
    size_t step = max_step_ == 0 ? buf.size() : calls_++ % max_step_ + 1;
    size_t n = std::min({buf.size(), step, text_.size() - pos_});
    std::memcpy(buf.data(), text_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  std::string_view text_;
  size_t max_step_;
  size_t pos_ = 0;
  size_t calls_ = 0;
};

// A new folder $TMPDIR/<name>.XXXXXX (/tmp without TMPDIR), removed with all it holds when
// the process exits.
inline std::filesystem::path MakeScratchDir(std::string_view name) {
  // Left to the end of the process on purpose: the clean-up at exit still needs it.
  static std::vector<std::filesystem::path>& dirs = *new std::vector<std::filesystem::path>;
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" +
                        std::string(name) + ".XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) __builtin_trap();
  if (dirs.empty()) {
    std::atexit([] {
      for (const std::filesystem::path& dir : dirs) std::filesystem::remove_all(dir);
    });
  }
  dirs.emplace_back(pattern);
  return dirs.back();
}

// The file's bytes; "" when it cannot be read.
inline std::string ReadWholeFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace vesko::fuzz
