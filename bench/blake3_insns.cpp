// Driver for bench/blake3_arm64_insns.sh, built by that script (not by CMake) for the
// target it measures.
//   blake3_insns hash BACKEND BYTES   fills BYTES of a fixed pattern and hashes them
//   blake3_insns hash none BYTES      fills the same bytes and hashes nothing (the baseline)
//   blake3_insns sum BACKEND FILE...  prints each file's hash, as b3sum --no-names does
// BACKEND is a name BackendName gives ("portable", "neon", ...).
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "checksum/blake3.h"

namespace {

using vesko::checksum::blake3::Backend;

bool selectBackend(std::string_view name) {
  for (Backend b : vesko::checksum::blake3::kAllBackends) {
    if (name == vesko::checksum::blake3::BackendName(b)) {
      return vesko::checksum::blake3::ForceBackendForTesting(b);
    }
  }
  return false;
}

void printHex(const std::array<uint8_t, 32>& d) {
  for (uint8_t byte : d) std::printf("%02x", byte);
  std::printf("\n");
}

int hashPattern(std::string_view backend, size_t bytes) {
  std::vector<uint8_t> buf(bytes);
  uint32_t x = 1;
  for (auto& byte : buf) {
    x = x * 1664525u + 1013904223u;
    byte = static_cast<uint8_t>(x >> 24);
  }
  // Keeps the fill from being optimised away in the baseline run, at no cost of its own.
  asm volatile("" : : "r"(buf.data()) : "memory");
  if (backend == "none") return 0;
  if (!selectBackend(backend)) {
    std::fprintf(stderr, "backend %s is not available here\n", std::string(backend).c_str());
    return 2;
  }
  printHex(vesko::checksum::blake3::Hash(buf));
  return 0;
}

int sumFiles(std::string_view backend, int count, char** paths) {
  if (!selectBackend(backend)) {
    std::fprintf(stderr, "backend %s is not available here\n", std::string(backend).c_str());
    return 2;
  }
  for (int i = 0; i < count; ++i) {
    std::FILE* f = std::fopen(paths[i], "rb");
    if (f == nullptr) {
      std::perror(paths[i]);
      return 1;
    }
    std::vector<uint8_t> data;
    uint8_t block[1 << 16];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, f)) > 0)
      data.insert(data.end(), block, block + n);
    std::fclose(f);
    printHex(vesko::checksum::blake3::Hash(data));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == "hash") {
    return hashPattern(argv[2], std::strtoull(argv[3], nullptr, 10));
  }
  if (argc >= 3 && std::string_view(argv[1]) == "sum") return sumFiles(argv[2], argc - 3, argv + 3);
  std::fprintf(stderr, "usage: blake3_insns hash BACKEND|none BYTES | sum BACKEND FILE...\n");
  return 2;
}
