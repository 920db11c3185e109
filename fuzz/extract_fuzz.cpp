// Zip extraction into a scratch destination that holds symbolic links leading outside
// (relative and absolute, to a directory and to a file) and one leading inside. After each
// input: nothing beside the destination changed (a canary directory next to it, the
// archive itself, the parents' listings), the links are either untouched or replaced, no
// link was created, no hidden work file was left, no file took execute or set-id bits,
// and the names returned are distinct single elements. The destination is removed after
// each input.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <system_error>

#include "archive/extract.h"
#include "fuzz/fuzz_support.h"

namespace {

namespace fs = std::filesystem;
using vesko::fuzz::Check;
using vesko::fuzz::ReadWholeFile;

constexpr std::string_view kCanaryText = "canary: must never change\n";

struct Scratch {
  fs::path root, archive, canary, work, dest;
};

const Scratch& scratch() {
  static const Scratch kScratch = [] {
    Scratch out;
    out.root = vesko::fuzz::MakeScratchDir("vesko-fuzz-extract");
    out.archive = out.root / "archive.zip";
    out.canary = out.root / "canary";
    out.work = out.root / "w";
    out.dest = out.work / "dest";
    fs::create_directories(out.canary / "sub");
    fs::create_directories(out.work);
    std::ofstream(out.canary / "file", std::ios::binary) << kCanaryText;
    return out;
  }();
  return kScratch;
}

// The planted links: name in dest -> target.
struct Link {
  const char* name;
  std::string target;
};

std::vector<Link> links() {
  const Scratch& s = scratch();
  return {{"up", "../../canary"},
          {"upfile", "../../canary/file"},
          {"abs", s.canary.string()},
          {"absfile", (s.canary / "file").string()},
          {"inner", "sub"}};
}

void plant() {
  const Scratch& s = scratch();
  fs::create_directories(s.dest / "sub");
  for (const Link& l : links()) fs::create_symlink(l.target, s.dest / l.name);
}

std::set<std::string> listing(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

void checkAround(std::string_view archive) {
  const Scratch& s = scratch();
  Check(listing(s.root) == std::set<std::string>{"archive.zip", "canary", "w"},
        "scratch root unchanged");
  Check(listing(s.work) == std::set<std::string>{"dest"}, "destination's parent unchanged");
  Check(listing(s.canary) == std::set<std::string>{"file", "sub"}, "canary directory unchanged");
  Check(listing(s.canary / "sub").empty(), "canary subdirectory still empty");
  Check(fs::symlink_status(s.canary / "file").type() == fs::file_type::regular &&
            ReadWholeFile(s.canary / "file") == kCanaryText,
        "canary file unchanged");
  Check(ReadWholeFile(s.archive) == archive, "archive unchanged");
}

void checkDest() {
  const Scratch& s = scratch();
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(s.dest, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const fs::path& p = it->path();
    const std::string name = p.filename().string();
    Check(!name.starts_with(".vesko-extract-"), "no work file left", p.string());
    struct stat st;
    Check(::lstat(p.c_str(), &st) == 0, "entries can be looked at", p.string());
    if (S_ISLNK(st.st_mode)) {
      bool planted = false;
      for (const Link& l : links()) {
        if (p == s.dest / l.name) planted = fs::read_symlink(p) == l.target;
      }
      Check(planted, "the only links are the planted ones, as planted", p.string());
    } else if (S_ISDIR(st.st_mode)) {
      Check((st.st_mode & 07000) == 0, "no set-id or sticky directory", p.string());
    } else {
      Check(S_ISREG(st.st_mode), "entries become regular files", p.string());
      Check((st.st_mode & 07111) == 0, "no file takes execute or set-id bits", p.string());
    }
  }
  Check(!ec, "the destination can be walked", ec.message());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Scratch& s = scratch();
  std::string_view archive(reinterpret_cast<const char*>(data), size);
  {
    std::ofstream out(s.archive, std::ios::binary | std::ios::trunc);
    out.write(archive.data(), static_cast<std::streamsize>(archive.size()));
    if (!out) __builtin_trap();
  }
  plant();
  auto names = vesko::archive::Extract(s.archive.string(), s.dest.string());
  if (names) {
    std::set<std::string> seen;
    for (const auto& n : *names) {
      Check(!n.empty() && n.find('/') == std::string::npos, "top-level names are single elements",
            n);
      Check(seen.insert(n).second, "top-level names are distinct", n);
    }
  }
  checkAround(archive);
  checkDest();
  fs::remove_all(s.dest);
  return 0;
}
