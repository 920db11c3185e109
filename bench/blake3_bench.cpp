// BLAKE3 throughput: one-shot hashing of an in-memory buffer on each kernel, HashFile on a
// page-cached 1 GiB file, and b3sum on the same file for comparison.
//
//   vesko_blake3_bench [--benchmark_filter=...]
//   vesko_blake3_bench hash-file PATH    prints HashFile's checksum (for bench/crypto_compare.sh)
// The file is VESKO_BENCH_FILE when set, else $TMPDIR/vesko-bench-random-1g.bin, created
// (pseudo-random bytes) when missing and left in place for the next run.
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/file.h"
#include "checksum/blake3.h"
#include "checksum/checksum.h"

namespace {

using vesko::checksum::blake3::Backend;

constexpr uint64_t kFileSize = uint64_t{1} << 30;

std::string benchFile() {
  if (const char* p = std::getenv("VESKO_BENCH_FILE"); p != nullptr && *p != '\0') return p;
  return vesko::TempDir() + "/vesko-bench-random-1g.bin";
}

// Creates the input once; later runs reuse it (and find it in the page cache).
const std::string& ensureFile() {
  static const std::string kPath = [] {
    std::string p = benchFile();
    struct stat st;
    if (::stat(p.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_size) == kFileSize) return p;
    std::FILE* f = std::fopen(p.c_str(), "wb");
    if (f == nullptr) std::abort();
    std::mt19937_64 rng(1);
    std::vector<uint64_t> block(1 << 17);
    for (uint64_t done = 0; done < kFileSize; done += block.size() * 8) {
      for (auto& w : block) w = rng();
      std::fwrite(block.data(), 8, block.size(), f);
    }
    std::fclose(f);
    return p;
  }();
  return kPath;
}

bool selectBackend(benchmark::State& state) {
  auto b = static_cast<Backend>(state.range(0));
  if (!vesko::checksum::blake3::ForceBackendForTesting(b)) {
    state.SkipWithError("backend not supported by this CPU");
    return false;
  }
  state.SetLabel(vesko::checksum::blake3::BackendName(b));
  return true;
}

void BM_HashMemory(benchmark::State& state) {
  if (!selectBackend(state)) return;
  std::vector<uint8_t> buf(size_t{256} << 20, 0x5a);
  for (auto _ : state) {
    auto d = vesko::checksum::blake3::Hash(buf);
    benchmark::DoNotOptimize(d);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(buf.size()));
}

// Writing to a checksum hasher in pieces of state.range(0) bytes, as a download does, on the
// widest kernel; pieces that do not end on chunk boundaries are gathered before hashing.
void BM_HashUpdates(benchmark::State& state) {
  vesko::checksum::blake3::ForceBackendForTesting(vesko::checksum::blake3::BestBackend());
  std::vector<uint8_t> buf(size_t{64} << 20, 0x5a);
  const size_t piece = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    vesko::checksum::Hasher h = vesko::checksum::New();
    for (size_t pos = 0; pos < buf.size(); pos += piece) {
      // A hasher takes every write; nothing to check in the timed loop.
      (void)h.Write(std::as_bytes(std::span(buf.data() + pos, std::min(piece, buf.size() - pos))));
    }
    auto d = h.Digest();
    benchmark::DoNotOptimize(d);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(buf.size()));
}

void BM_HashFile(benchmark::State& state) {
  if (!selectBackend(state)) return;
  const std::string& path = ensureFile();
  for (auto _ : state) {
    auto sum = vesko::checksum::HashFile(path);
    if (!sum) state.SkipWithError(sum.error().text().c_str());
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kFileSize));
}

// The reference tool on the same file, reading (not mapping) it on one thread.
void BM_B3sumNoMmap(benchmark::State& state) {
  const std::string cmd = "b3sum --no-mmap --num-threads 1 '" + ensureFile() + "' > /dev/null";
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("b3sum failed");
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(took.count());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kFileSize));
}

void backends(benchmark::internal::Benchmark* b) {
  for (Backend k : vesko::checksum::blake3::kAllBackends) {
    if (vesko::checksum::blake3::BackendSupported(k)) b->Arg(static_cast<int>(k));
  }
}

BENCHMARK(BM_HashMemory)->Apply(backends)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HashUpdates)
    ->Arg(16384)
    ->Arg(16381)
    ->Arg(65536)
    ->Arg(65531)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HashFile)->Apply(backends)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_B3sumNoMmap)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "hash-file") {
    auto sum = vesko::checksum::HashFile(argv[2]);
    if (!sum) {
      std::fprintf(stderr, "%s\n", sum.error().text().c_str());
      return 1;
    }
    std::printf("%s\n", sum->c_str());
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
