// Copying text to the system's primary selection through the usual external tools.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vesko::clipboard {

// A selection tool: the command that copies standard input to the primary selection and its
// paste twin. A tool counts only when both programs are on PATH.
struct Tool {
  std::vector<std::string> copy;
  std::vector<std::string> paste;
};

// xsel, xclip, wl-copy, termux-clipboard-set, in the order they are tried.
std::span<const Tool> Tools();

// The first tool of Tools() whose copy and paste programs are both on PATH; nullptr when none.
const Tool* FindTool();

// Runs the first available tool's copy command without a shell, writes text to its input,
// closes the input and waits for it. Errors:
//   no clipboard utilities available
//   getting pipe for command: <cause>
//   starting command: <cause>
//   writing input for command: <cause>
//   closing input: <cause>
//   waiting for command: <cause>      (for example "waiting for command: exit status 1")
Status CopyToSelection(std::string_view text);

}  // namespace vesko::clipboard
