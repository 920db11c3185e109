/*
 * Copies text by piping it into an external program. The first entry of a fixed table whose copy
 * and paste programs are both found is started, fed, and waited for, and a failing step returns at
 * once with its own prefix.
 */
#include "clipboard/clipboard.h"

#include <array>

#include "process/process.h"

namespace vesko::clipboard {

std::span<const Tool> Tools() {
  // Static storage keeps the span, and the pointer FindTool returns into it, valid after the call.
  static const std::array<Tool, 4> kTools = {{
      {{"xsel", "--input", "--primary"}, {"xsel", "--output", "--primary"}},
      {{"xclip", "-in", "-selection", "primary"}, {"xclip", "-out", "-selection", "primary"}},
      {{"wl-copy", "--primary"}, {"wl-paste", "--no-newline", "--primary"}},
      {{"termux-clipboard-set"}, {"termux-clipboard-get"}},
  }};
  return kTools;
}

const Tool* FindTool() {
  for (const Tool& tool : Tools()) {
    if (process::FindOnPath(tool.copy[0]) && process::FindOnPath(tool.paste[0])) return &tool;
  }
  return nullptr;
}

Status CopyToSelection(std::string_view text) {
  const Tool* tool = FindTool();
  if (tool == nullptr) return Fail("no clipboard utilities available");
  process::Command cmd(tool->copy);
  if (auto s = cmd.OpenInputPipe(); !s) return WrapFail("getting pipe for command", s.error());
  if (auto s = cmd.Start(); !s) return WrapFail("starting command", s.error());
  if (auto s = cmd.WriteInput(text); !s) return WrapFail("writing input for command", s.error());
  // Closing must come before Wait: a tool that reads to the end of its input would otherwise never
  // exit.
  if (auto s = cmd.CloseInput(); !s) return WrapFail("closing input", s.error());
  if (auto s = cmd.Wait(); !s) return WrapFail("waiting for command", s.error());
  return {};
}

}  // namespace vesko::clipboard
