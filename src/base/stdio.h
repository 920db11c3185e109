// The process's standard input as a Reader, and its standard output and error as Writers:
// the only code that reads or writes them.
#pragma once

#include <string_view>

#include "base/io.h"

namespace vesko {

// Reads descriptor 0 as it comes, retrying interrupted reads; it belongs to the process, so
// it is never closed. Error: "read /dev/stdin: ...".
class StdinReader final : public Reader {
 public:
  Result<size_t> Read(std::span<std::byte> buf) override;
};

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
