/*
 * Rewrites slash-separated paths purely as text, so "a/.." folds away even where "a" is a symbolic
 * link. CleanPath is the shared core: it splits its input into views, keeps the elements that
 * matter and rebuilds a string. The other public functions pass their inputs or results through
 * it, so they can compare and cut paths in one normal form.
 */
#include "archive/paths.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

namespace vesko::archive {
namespace {

// The views point into path, whose characters must outlive the result. Empty elements from
// leading, doubled or trailing slashes are skipped.
std::vector<std::string_view> splitElements(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    if (j > i) parts.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  return parts;
}

}  // namespace

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> out;
  for (std::string_view e : splitElements(path)) {
    if (e == ".") continue;
    if (e == "..") {
      // A kept ".." cannot cancel another: "a/../.." becomes "..", and "../.." stays whole.
      if (!out.empty() && out.back() != "..") {
        out.pop_back();
      } else if (!rooted) {
        out.push_back(e);
      }
      continue;
    }
    out.push_back(e);
  }
  std::string result = rooted ? "/" : "";
  for (size_t i = 0; i < out.size(); ++i) {
    if (i > 0) result += '/';
    result += out[i];
  }
  if (result.empty()) return ".";
  return result;
}

std::string JoinPath(std::string_view a, std::string_view b) {
  // Two empty inputs give an empty string, not ".".
  if (a.empty()) return b.empty() ? std::string() : CleanPath(b);
  if (b.empty()) return CleanPath(a);
  std::string joined(a);
  joined += '/';
  joined += b;
  return CleanPath(joined);
}

std::string DirPath(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return CleanPath(path.substr(0, slash + 1));
}

bool IsLocal(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  std::string clean = CleanPath(path);
  // Cleaning leaves ".." only at the front of a relative path, so checking the start is enough:
  // "a/../../b" becomes "../b". The slash in the prefix keeps a name like "..a" local.
  return clean != ".." && !clean.starts_with("../");
}

Result<std::string> AbsPath(std::string_view path) {
  if (!path.empty() && path.front() == '/') return CleanPath(path);
  std::string cwd(4096, '\0');
  while (::getcwd(cwd.data(), cwd.size()) == nullptr) {
    if (errno != ERANGE) return Fail(ErrnoError("cannot read the working directory", errno));
    cwd.resize(cwd.size() * 2);
  }
  // Cuts the zero padding that would otherwise stay in the string.
  cwd.resize(cwd.find('\0'));
  return JoinPath(cwd, path);
}

Result<std::string> RelPath(std::string_view base, std::string_view target) {
  std::string b = CleanPath(base), t = CleanPath(target);
  auto cannot = [&] {
    return Fail("cannot make " + std::string(target) + " relative to " + std::string(base));
  };
  if (b == t) return std::string(".");
  if ((b.front() == '/') != (t.front() == '/')) return cannot();
  // "." must count as no elements, or going from "." to "a" would give "../a".
  std::vector<std::string_view> be = b == "." ? std::vector<std::string_view>{} : splitElements(b);
  std::vector<std::string_view> te = t == "." ? std::vector<std::string_view>{} : splitElements(t);
  size_t common = 0;
  while (common < be.size() && common < te.size() && be[common] == te[common]) ++common;
  // Climbing out of a ".." in base would need the names of the directories above it.
  for (size_t i = common; i < be.size(); ++i) {
    if (be[i] == "..") return cannot();
  }
  std::string rel;
  // One ".." for each base element past the shared ones: "a/b" to "a/c/d" gives "../c/d".
  for (size_t i = common; i < be.size(); ++i) rel += rel.empty() ? ".." : "/..";
  for (size_t i = common; i < te.size(); ++i) {
    if (!rel.empty()) rel += '/';
    rel += te[i];
  }
  return rel;
}

}  // namespace vesko::archive
