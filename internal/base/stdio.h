// The process's standard output and error as Writers: the only code that writes to them,
// apart from the progress bar's drawing.
#pragma once

#include <string_view>

#include "internal/base/io.h"

namespace vesko {

// Writes to standard output and flushes at once, so a prompt shows before its answer is
// read and output keeps its order with standard error. Error: "write /dev/stdout: ...".
class StdoutWriter final : public Writer {
 public:
  Result<size_t> Write(std::span<const std::byte> data) override;
};

// Flushes standard output first, then writes to standard error and flushes, so the two
// streams stay in order when they share a pipe or a file. Error: "write /dev/stderr: ...".
class StderrWriter final : public Writer {
 public:
  Result<size_t> Write(std::span<const std::byte> data) override;
};

// Writes text and ignores a failure: output for the user is best effort, and a closed
// stream must not stop work the user already confirmed.
void Say(Writer& out, std::string_view text);

}  // namespace vesko
