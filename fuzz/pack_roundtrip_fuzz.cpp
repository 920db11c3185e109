// Writer to reader for file contents: the input chooses the compression block size, the
// number of workers and a list of files, and each file is packed with our writer and the
// archive extracted. Every file must come back under exactly its bytes.
//
// Input: byte 0 and 1 the block size (1 to 9000 bytes, so files span many blocks), byte 2
// the workers (1 to 3), then per file two bytes and a piece: the first byte's low 6 bits
// times 8 the piece's length, its top 2 bits the size hint given to the writer (none,
// exact, too small, too large); the second byte plus 1 the times the piece is repeated,
// so small inputs make large, compressible files.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "archive/extract.h"
#include "archive/zip_writer.h"
#include "base/file.h"
#include "fuzz/fuzz_support.h"

namespace {

namespace fs = std::filesystem;
using vesko::fuzz::Check;
using vesko::fuzz::ReadWholeFile;

struct Scratch {
  fs::path root, archive, dest;
};

const Scratch& scratch() {
  static const Scratch kScratch = [] {
    Scratch out;
    out.root = vesko::fuzz::MakeScratchDir("vesko-fuzz-pack");
    out.archive = out.root / "archive.zip";
    out.dest = out.root / "dest";
    return out;
  }();
  return kScratch;
}

struct Plan {
  size_t block_size = 1;
  unsigned workers = 1;
  std::map<std::string, std::string> files;  // name -> contents
  std::map<std::string, uint64_t> hints;
};

Plan plan(std::string_view in) {
  Plan p;
  auto byte = [&in](size_t i) { return i < in.size() ? static_cast<uint8_t>(in[i]) : 0u; };
  p.block_size = 1 + ((byte(0) << 8) | byte(1)) % 9000;
  p.workers = 1 + byte(2) % 3;
  in.remove_prefix(std::min<size_t>(3, in.size()));
  for (size_t i = 0; !in.empty(); ++i) {
    const unsigned head = byte(0);
    const size_t repeat = size_t{byte(1)} + 1;
    in.remove_prefix(std::min<size_t>(2, in.size()));
    const std::string_view piece = in.substr(0, (head & 0x3f) * 8u);
    in.remove_prefix(piece.size());
    std::string contents;
    contents.reserve(piece.size() * repeat);
    for (size_t r = 0; r < repeat; ++r) contents += piece;
    const uint64_t size = contents.size();
    const uint64_t hints[] = {0, size, size / 2, size + 2 * p.block_size};
    std::string name = "f" + std::to_string(i);
    p.hints[name] = hints[head >> 6];
    p.files[name] = std::move(contents);
  }
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Scratch& s = scratch();
  const Plan p = plan(std::string_view(reinterpret_cast<const char*>(data), size));
  {
    auto file = vesko::File::Create(s.archive.string());
    if (!file) __builtin_trap();
    vesko::archive::ZipWriter zw(*file, {.workers = p.workers, .block_size = p.block_size});
    for (const auto& [name, contents] : p.files) {
      auto w = zw.CreateEntry(name, p.hints.at(name));
      Check(w.has_value(), "the writer takes the entry", name);
      Check((*w)->Write(vesko::AsBytes(contents)).has_value(), "the writer takes the bytes", name);
    }
    Check(zw.Close().has_value(), "the writer closes the archive");
    if (!file->Close()) __builtin_trap();
  }

  auto tops = vesko::archive::Extract(s.archive.string(), s.dest.string());
  Check(tops.has_value(), "what the writer stored extracts",
        tops ? std::string_view() : std::string_view(tops.error().text()));
  Check(tops->size() == p.files.size(), "every file comes back");
  for (const auto& [name, contents] : p.files) {
    Check(ReadWholeFile(s.dest / name) == contents, "every file comes back under its bytes", name);
  }
  fs::remove_all(s.dest);
  return 0;
}
