// Writer to reader: the input, split at NUL, gives entry names of any bytes but NUL, "/"
// separating their elements (empty, "." and ".." elements dropped, as the packer never makes
// them; elements cut to 255 bytes, the longest file name). Each name is packed with our
// writer, its own bytes as contents, and the archive extracted. Extraction must succeed,
// report the first elements in order of appearance, and leave exactly those files under
// exactly those bytes. A name that clashes with an earlier one (the same path, or a file
// where another needs a folder) is left out, as no folder on disk could hold both.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "archive/extract.h"
#include "archive/zip_writer.h"
#include "base/file.h"
#include "fuzz/fuzz_support.h"

namespace {

namespace fs = std::filesystem;
using vesko::fuzz::Check;
using vesko::fuzz::ReadWholeFile;

constexpr size_t kNameMax = 255;

struct Scratch {
  fs::path root, archive, dest;
};

const Scratch& scratch() {
  static const Scratch kScratch = [] {
    Scratch out;
    out.root = vesko::fuzz::MakeScratchDir("vesko-fuzz-names");
    out.archive = out.root / "archive.zip";
    out.dest = out.root / "dest";
    return out;
  }();
  return kScratch;
}

// The path's elements as the packer could store them, joined by "/"; empty when none is left.
std::string entryName(std::string_view raw) {
  std::string name;
  while (!raw.empty()) {
    const size_t slash = raw.find('/');
    std::string_view elem = raw.substr(0, slash);
    raw = slash == std::string_view::npos ? std::string_view() : raw.substr(slash + 1);
    elem = elem.substr(0, kNameMax);
    if (elem.empty() || elem == "." || elem == "..") continue;
    if (!name.empty()) name += '/';
    name += elem;
  }
  return name;
}

// The names kept, in order: none equal to another, none a folder of another.
std::vector<std::string> entryNames(std::string_view input) {
  std::vector<std::string> names;
  std::set<std::string> files, folders;
  for (;;) {
    const size_t nul = input.find('\0');
    const std::string name = entryName(input.substr(0, nul));
    bool clash = name.empty() || files.contains(name) || folders.contains(name);
    for (size_t s = name.find('/'); !clash && s != std::string::npos; s = name.find('/', s + 1)) {
      clash = files.contains(name.substr(0, s));
    }
    if (!clash) {
      names.push_back(name);
      files.insert(name);
      for (size_t s = name.find('/'); s != std::string::npos; s = name.find('/', s + 1)) {
        folders.insert(name.substr(0, s));
      }
    }
    if (nul == std::string_view::npos) break;
    input.remove_prefix(nul + 1);
  }
  return names;
}

// Every regular file below dir: path bytes relative to dir -> contents. Anything else
// than a file or a folder breaks the property.
std::map<std::string, std::string> filesBelow(const fs::path& dir) {
  std::map<std::string, std::string> out;
  if (!fs::exists(dir)) return out;
  const std::string prefix = dir.native() + "/";
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const fs::file_status st = e.symlink_status();
    if (st.type() == fs::file_type::directory) continue;
    Check(st.type() == fs::file_type::regular, "only files and folders are made",
          e.path().native());
    out[e.path().native().substr(prefix.size())] = ReadWholeFile(e.path());
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Scratch& s = scratch();
  const std::vector<std::string> names = entryNames(
      std::string_view(reinterpret_cast<const char*>(data), size));
  {
    auto file = vesko::File::Create(s.archive.string());
    if (!file) __builtin_trap();
    vesko::archive::ZipWriter zw(*file, {.workers = 1});
    for (const auto& name : names) {
      auto w = zw.CreateEntry(name, name.size());
      Check(w.has_value(), "the writer takes the name", name);
      Check((*w)->Write(vesko::AsBytes(name)).has_value(), "the writer takes the bytes", name);
    }
    Check(zw.Close().has_value(), "the writer closes the archive");
    if (!file->Close()) __builtin_trap();
  }

  auto tops = vesko::archive::Extract(s.archive.string(), s.dest.string());
  Check(tops.has_value(), "what the writer stored extracts",
        tops ? std::string_view() : std::string_view(tops.error().text()));
  std::vector<std::string> want_tops;
  std::map<std::string, std::string> want_files;
  for (const auto& name : names) {
    const std::string top = name.substr(0, name.find('/'));
    if (std::find(want_tops.begin(), want_tops.end(), top) == want_tops.end()) {
      want_tops.push_back(top);
    }
    want_files[name] = name;
  }
  Check(*tops == want_tops, "the top-level names come back as stored, in order");
  Check(filesBelow(s.dest) == want_files, "every file lands under its stored bytes");
  fs::remove_all(s.dest);
  return 0;
}
