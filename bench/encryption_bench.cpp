// Encryption throughput file to file on a page-cached 1 GiB input: Encrypt and Decrypt
// against a bare libsodium loop over the same 64 KiB chunks (the least any implementation of
// the stream format must do), plus sealing in memory.
//
//   vesko_encryption_bench [--benchmark_filter=...]
//   vesko_encryption_bench encrypt|decrypt|sodium-seal|sodium-open IN OUT
//       one run of Encrypt, Decrypt, or the bare libsodium loops, with a fixed key (for
//       bench/crypto_compare.sh)
// The input is VESKO_BENCH_FILE when set, else $TMPDIR/vesko-bench-random-1g.bin, created
// (pseudo-random bytes) when missing and kept; outputs go next to it and are removed.
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/file.h"
#include "encryption/encryption.h"

namespace {

using namespace vesko::encryption;

// An input file has to match this size exactly to be reused, and the file benchmarks report it as
// the bytes handled per iteration.
constexpr uint64_t kFileSize = uint64_t{1} << 30;

std::string benchFile() {
  if (const char* p = std::getenv("VESKO_BENCH_FILE"); p != nullptr && *p != '\0') return p;
  return vesko::TempDir() + "/vesko-bench-random-1g.bin";
}

// The first call finds or writes the input; later calls return the same string, which stays valid
// until the process ends.
const std::string& ensureFile() {
  static const std::string kPath = [] {
    std::string p = benchFile();
    struct stat st;
    // Only the size is compared, not the contents, and a file of any other size at this path is
    // rewritten.
    if (::stat(p.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_size) == kFileSize) return p;
    std::FILE* f = std::fopen(p.c_str(), "wb");
    if (f == nullptr) std::abort();
    std::mt19937_64 rng(1);
    // 2^17 words of 8 bytes make 1 MiB, so 1024 passes give exactly kFileSize. A block that did
    // not divide it evenly would overshoot, and the size check would then reject the file on every
    // run.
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

// The bytes run 1, 8, 15 and so on. The key is fixed so that a file sealed by one run can be
// opened by another.
const Key& benchKey() {
  static const Key kKey = [] {
    Key k;
    for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(i * 7 + 1);
    return k;
  }();
  return kKey;
}

// Calling this also creates the input when needed, so the benchmarks call it before their timed
// loops.
std::string outPath(const char* name) { return ensureFile() + "." + name; }

// The encrypted input, made once for the decrypt benchmark.
const std::string& encryptedFile() {
  static const std::string kPath = [] {
    std::string p = outPath("enc");
    auto in = vesko::File::Open(ensureFile());
    auto out = vesko::File::Create(p, 0600);
    // The destination comes first in Encrypt. The checks on both files must precede it because it
    // dereferences them.
    if (!in || !out || !Encrypt(*out, *in, benchKey())) std::abort();
    return p;
  }();
  return kPath;
}

void BM_EncryptFile(benchmark::State& state) {
  const std::string out_path = outPath("bench-out");
  for (auto _ : state) {
    // Both files are opened inside the loop, so that cost is part of the measured time.
    auto in = vesko::File::Open(ensureFile());
    auto out = vesko::File::Create(out_path, 0600);
    if (!in || !out) return state.SkipWithError("open failed");
    auto st = Encrypt(*out, *in, benchKey());
    if (!st) state.SkipWithError(st.error().text().c_str());
  }
  ::unlink(out_path.c_str());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kFileSize));
}

// The same stream with nothing but read(2), crypto_secretbox_easy and write(2): the least any
// implementation of the format must do.
bool sodiumSeal(const std::string& in_path, const std::string& out_path) {
  // The tag sits at the front and the text follows it, so each chunk is sealed in place and
  // written with one call. Being static, the buffer is allocated once, not per iteration.
  static std::vector<uint8_t> buf(kSealedChunkSize);
  if (sodium_init() < 0) return false;
  int in = ::open(in_path.c_str(), O_RDONLY);
  int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  bool ok = in >= 0 && out >= 0;
  for (uint64_t counter = 0; ok; ++counter) {
    size_t n = 0;
    // read may return less than asked, so the chunk is filled before its length is used to tell
    // whether it is the last.
    while (n < kChunkSize) {
      ssize_t r = ::read(in, buf.data() + kTagSize + n, kChunkSize - n);
      if (r <= 0) break;
      n += static_cast<size_t>(r);
    }
    // Input that is an exact multiple of the chunk size ends with an empty chunk: 1 GiB gives
    // 16384 full chunks, then one with n = 0 that is written as a bare tag.
    LastChunk last = n < kChunkSize ? LastChunk::kYes : LastChunk::kNo;
    auto nonce = MakeNonce(counter, last);
    crypto_secretbox_easy(buf.data(), buf.data() + kTagSize, n, nonce.data(), benchKey().data());
    ok = ::write(out, buf.data(), n + kTagSize) == static_cast<ssize_t>(n + kTagSize);
    if (last == LastChunk::kYes) break;
  }
  if (in >= 0) ::close(in);
  if (out >= 0) ::close(out);
  return ok;
}

// The opening counterpart: read(2), crypto_secretbox_open_easy, write(2).
bool sodiumOpen(const std::string& in_path, const std::string& out_path) {
  static std::vector<uint8_t> buf(kSealedChunkSize);
  if (sodium_init() < 0) return false;
  int in = ::open(in_path.c_str(), O_RDONLY);
  int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  bool ok = in >= 0 && out >= 0;
  for (uint64_t counter = 0; ok; ++counter) {
    size_t n = 0;
    while (n < kSealedChunkSize) {
      ssize_t r = ::read(in, buf.data() + n, kSealedChunkSize - n);
      if (r <= 0) break;
      n += static_cast<size_t>(r);
    }
    // Mirrors the sealer's rule on sealed sizes: a bare tag is shorter than a full sealed chunk,
    // so it is opened as the last one.
    LastChunk last = n < kSealedChunkSize ? LastChunk::kYes : LastChunk::kNo;
    auto nonce = MakeNonce(counter, last);
    // A stream cut off at a chunk boundary reads n = 0 here and fails instead of passing as
    // complete.
    ok = n >= kTagSize && crypto_secretbox_open_easy(buf.data() + kTagSize, buf.data(), n,
                                                     nonce.data(), benchKey().data()) == 0;
    // Testing ok first keeps unauthenticated text from being written and n - kTagSize from
    // wrapping below zero.
    ok = ok &&
         ::write(out, buf.data() + kTagSize, n - kTagSize) == static_cast<ssize_t>(n - kTagSize);
    if (last == LastChunk::kYes) break;
  }
  if (in >= 0) ::close(in);
  if (out >= 0) ::close(out);
  return ok;
}

vesko::Status runOurs(bool encrypt, const std::string& in_path, const std::string& out_path) {
  VESKO_ASSIGN_OR_RETURN(vesko::File in, vesko::File::Open(in_path));
  VESKO_ASSIGN_OR_RETURN(vesko::File out, vesko::File::Create(out_path, 0600));
  VESKO_RETURN_IF_ERROR(encrypt ? Encrypt(out, in, benchKey()) : Decrypt(out, in, benchKey()));
  // Closing explicitly lets an error from the close reach the caller.
  return out.Close();
}

void BM_SodiumLoopFile(benchmark::State& state) {
  const std::string out_path = outPath("bench-out");
  for (auto _ : state) {
    if (!sodiumSeal(ensureFile(), out_path)) state.SkipWithError("sodium loop failed");
  }
  ::unlink(out_path.c_str());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kFileSize));
}

void BM_DecryptFile(benchmark::State& state) {
  const std::string out_path = outPath("bench-out");
  // Fetched before the loop so that making the encrypted file is not timed.
  const std::string& enc = encryptedFile();
  for (auto _ : state) {
    auto in = vesko::File::Open(enc);
    auto out = vesko::File::Create(out_path, 0600);
    if (!in || !out) return state.SkipWithError("open failed");
    auto st = Decrypt(*out, *in, benchKey());
    if (!st) state.SkipWithError(st.error().text().c_str());
  }
  ::unlink(out_path.c_str());
  // Counts plaintext bytes, not the slightly larger sealed size, so the rate compares directly
  // with encryption.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kFileSize));
}

// Sealing alone, in memory: the ceiling for the file benchmarks.
void BM_SealInMemory(benchmark::State& state) {
  if (sodium_init() < 0) return state.SkipWithError("sodium_init failed");
  std::vector<uint8_t> buf(kSealedChunkSize, 0x33);
  uint64_t counter = 0;
  for (auto _ : state) {
    // The counter advances each iteration, as it does from chunk to chunk in a stream. Each pass
    // seals the previous pass's output in place.
    auto nonce = MakeNonce(counter++, LastChunk::kNo);
    crypto_secretbox_easy(buf.data(), buf.data() + kTagSize, kChunkSize, nonce.data(),
                          benchKey().data());
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kChunkSize));
}

BENCHMARK(BM_EncryptFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SodiumLoopFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecryptFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SealInMemory);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4) {
    std::string mode = argv[1];
    if (mode == "encrypt" || mode == "decrypt") {
      auto st = runOurs(mode == "encrypt", argv[2], argv[3]);
      if (!st) std::fprintf(stderr, "%s\n", st.error().text().c_str());
      return st ? 0 : 1;
    }
    if (mode == "sodium-seal") return sodiumSeal(argv[2], argv[3]) ? 0 : 1;
    if (mode == "sodium-open") return sodiumOpen(argv[2], argv[3]) ? 0 : 1;
  }
  benchmark::Initialize(&argc, argv);
  // An unknown mode word falls through to here and is rejected with exit status 1.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
