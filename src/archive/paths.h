// Lexical path helpers for the archive walk and extraction. Pure string work except
// AbsPath, which asks for the working directory.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace vesko::archive {

// The shortest equivalent path: repeated "/" collapsed, "." elements removed, each element
// followed by ".." folded away, ".." right after the root dropped. "" becomes ".".
std::string CleanPath(std::string_view path);

// a and b joined by "/" and cleaned; an empty a or b is left out.
std::string JoinPath(std::string_view a, std::string_view b);

// Everything up to the last "/", cleaned: "." when there is no "/", "/" for "/x".
std::string DirPath(std::string_view path);

// Not empty, not absolute, and after cleaning neither ".." nor below "../".
bool IsLocal(std::string_view path);

// The cleaned absolute form, joined to the working directory when relative.
// Fails only when the working directory cannot be read:
// "cannot read the working directory: reason".
Result<std::string> AbsPath(std::string_view path);

// target made relative to base, lexically (both cleaned first; both must be absolute or
// both relative). Fails when target cannot be reached from base without knowing the
// working directory: "cannot make TARGET relative to BASE".
Result<std::string> RelPath(std::string_view base, std::string_view target);

}  // namespace vesko::archive
