// Packing and extraction speed.
//
//   vesko_archive_bench                        Google Benchmark cases on generated input
//   vesko_archive_bench gen-text FILE BYTES    text-like file (words, lines; deterministic)
//   vesko_archive_bench gen-tree DIR FILES     FILES files of 256 B - 56 KiB in 700 folders
//   vesko_archive_bench gen-small DIR FILES    FILES files of 40 - 135 B in 700 folders
//   vesko_archive_bench scan PATH...           Scan alone, prints the files and bytes found
//   vesko_archive_bench pack PATH...           ToTemp, prints the archive path
//   vesko_archive_bench extract ZIP DEST       Extract
//
// archive_compare.sh uses the commands to compare with zip and unzip side by side.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/extract.h"
#include "base/file.h"

namespace {

namespace fs = std::filesystem;
using vesko::AsBytes;

// A vocabulary of made-up words drawn with a Zipf-like skew, in lines of varying length:
// compresses about as well as English prose (roughly 3:1 at level 5).
class TextGen {
 public:
  explicit TextGen(uint32_t seed) : rng_(seed) {
    const char* syll[] = {"ka",  "ri", "to", "ne", "sa", "lo", "mi", "de", "ra", "ve",
                          "shi", "po", "tu", "an", "el", "or", "is", "um", "ex", "qu"};
    for (int i = 0; i < 4000; ++i) {
      std::string w;
      int n = 1 + static_cast<int>(rng_() % 4);
      for (int k = 0; k < n; ++k) w += syll[rng_() % 20];
      if (rng_() % 11 == 0) w[0] = static_cast<char>(w[0] - 32);
      words_.push_back(w);
    }
  }
  void fill(std::string& out, size_t n) {
    out.clear();
    size_t line = 0;
    while (out.size() < n) {
      // Skewed pick: small indices far more often.
      const double u = std::uniform_real_distribution<double>(0, 1)(rng_);
      const size_t idx = static_cast<size_t>(u * u * u * static_cast<double>(words_.size()));
      out += words_[idx];
      line += words_[idx].size() + 1;
      if (rng_() % 17 == 0) out += ',';
      if (line > 60 + rng_() % 20) {
        out += ".\n";
        line = 0;
      } else {
        out += ' ';
      }
    }
    out.resize(n);
  }

 private:
  std::mt19937 rng_;
  std::vector<std::string> words_;
};

int genText(const std::string& path, uint64_t bytes) {
  auto f = vesko::File::Create(path);
  if (!f) return std::fprintf(stderr, "%s\n", f.error().text().c_str()), 1;
  TextGen gen(1);
  std::string chunk;
  for (uint64_t done = 0; done < bytes;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(bytes - done, 1 << 20));
    gen.fill(chunk, n);
    if (!f->Write(AsBytes(chunk))) return 1;
    done += n;
  }
  return 0;
}

// Files of 40 - 135 B (87.5 B on average), laid out as genTree lays them out: the case where
// the per-file cost of the walk, the archive's records and the summary is all there is.
int genSmall(const std::string& dir, int files) {
  TextGen gen(4);
  std::mt19937 rng(5);
  std::string data;
  for (int i = 0; i < files; ++i) {
    const fs::path folder = fs::path(dir) / ("d" + std::to_string(i % 100)) /
                            ("s" + std::to_string(i % 7));
    fs::create_directories(folder);
    gen.fill(data, 40 + rng() % 96);
    auto f = vesko::File::Create((folder / ("f" + std::to_string(i) + ".txt")).string());
    if (!f || !f->Write(AsBytes(data))) return 1;
  }
  return 0;
}

int genTree(const std::string& dir, int files) {
  TextGen gen(2);
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> unit(0, 1);
  std::string data;
  for (int i = 0; i < files; ++i) {
    const fs::path folder = fs::path(dir) / ("d" + std::to_string(i % 100)) /
                            ("s" + std::to_string(i % 7));
    fs::create_directories(folder);
    // Mostly small files: about 10.6 KB on average, so 20,000 files make about 210 MB.
    const size_t size = 256 + static_cast<size_t>(std::pow(unit(rng), 4.5) * (56 * 1024 - 256));
    gen.fill(data, size);
    auto f = vesko::File::Create((folder / ("f" + std::to_string(i) + ".txt")).string());
    if (!f || !f->Write(AsBytes(data))) return 1;
  }
  return 0;
}

void BM_ToTemp(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path() / "vesko-archive-bench";
  fs::create_directories(dir);
  const std::string input = (dir / "text.txt").string();
  const uint64_t size = static_cast<uint64_t>(state.range(0)) << 20;
  if (!fs::exists(input) || fs::file_size(input) != size) genText(input, size);
  for (auto _ : state) {
    auto zip = vesko::archive::ToTemp(vesko::archive::Scan({input}), "");
    if (!zip) {
      state.SkipWithError(zip.error().text().c_str());
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
}
BENCHMARK(BM_ToTemp)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  const std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "gen-text" && argc == 4) return genText(argv[2], std::stoull(argv[3]));
  if (cmd == "gen-tree" && argc == 4) return genTree(argv[2], std::stoi(argv[3]));
  if (cmd == "gen-small" && argc == 4) return genSmall(argv[2], std::stoi(argv[3]));
  if (cmd == "scan" && argc >= 3) {
    const auto inputs = vesko::archive::Scan(std::vector<std::string>(argv + 2, argv + argc));
    std::printf("%zu files, %lld bytes\n", inputs.entries.size(),
                static_cast<long long>(inputs.total_size));
    return 0;
  }
  if (cmd == "pack" && argc >= 3) {
    auto zip = vesko::archive::ToTemp(
        vesko::archive::Scan(std::vector<std::string>(argv + 2, argv + argc)), "");
    if (!zip) return std::fprintf(stderr, "%s\n", zip.error().text().c_str()), 1;
    std::printf("%s\n", zip->Release().c_str());
    return 0;
  }
  if (cmd == "extract" && argc == 4) {
    auto tops = vesko::archive::Extract(argv[2], argv[3]);
    if (!tops) return std::fprintf(stderr, "%s\n", tops.error().text().c_str()), 1;
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
