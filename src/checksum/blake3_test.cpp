#include "checksum/blake3.h"

#include <stdio.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "checksum/blake3_impl.h"
#include "checksum/checksum.h"
#include "test/support/temp_dir.h"

namespace vesko::checksum {
namespace {

using blake3::Backend;

std::vector<uint8_t> pseudoRandomBytes(size_t n, uint64_t seed) {
  std::vector<uint8_t> out(n);
  std::mt19937_64 rng(seed);
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w = rng();
    for (size_t k = 0; k < 8; ++k) out[i + k] = static_cast<uint8_t>(w >> (8 * k));
  }
  for (uint64_t w = rng(); i < n; ++i, w >>= 8) out[i] = static_cast<uint8_t>(w);
  return out;
}

std::string hex(const std::array<uint8_t, 32>& d) { return HexText(d); }

// Every backend this build and CPU can run, narrowest first.
std::vector<Backend> supportedBackends() {
  std::vector<Backend> out;
  for (Backend b : blake3::kAllBackends) {
    if (blake3::BackendSupported(b)) out.push_back(b);
  }
  return out;
}

// Restores the automatic choice when a test that forces a backend ends.
class BackendGuard {
 public:
  ~BackendGuard() { blake3::ForceBackendForTesting(blake3::BestBackend()); }
};

class Blake3VsB3sum : public ::testing::Test {
 protected:
  std::string WriteFile(const std::vector<uint8_t>& data) {
    return dir_.write("input",
                      std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
  }

  // The independent reference: the b3sum tool's hash of the file.
  static std::string b3sum(const std::string& path) {
    std::string cmd = "b3sum --no-names '" + path + "'";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) return "popen failed";
    char buf[128] = {};
    std::string out;
    while (fgets(buf, sizeof buf, p) != nullptr) out += buf;
    int rc = ::pclose(p);
    if (rc != 0) return "b3sum failed: " + out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }

  testkit::TempDir dir_{"vesko-blake3-test"};
};

// Sizes around every block, chunk and subtree boundary, plus larger random sizes.
std::vector<size_t> boundarySizes() {
  std::vector<size_t> sizes = {0,     1,     63,    64,    65,    1023,  1024,   1025,
                               2047,  2048,  2049,  3072,  3073,  4095,  4096,   4097,
                               16383, 16384, 16385, 65535, 65536, 65537, 1048577};
  std::mt19937_64 rng(20261215);
  std::uniform_int_distribution<size_t> small(1, 8 << 20);
  std::uniform_int_distribution<size_t> large(8 << 20, 64 << 20);
  sizes.push_back(small(rng));
  sizes.push_back(small(rng));
  sizes.push_back(large(rng));
  sizes.push_back(size_t{64} << 20);
  return sizes;
}

constexpr size_t kAllBackendsUpTo = 4 << 20;

TEST_F(Blake3VsB3sum, EveryBackendOneShotAndHashFileMatch) {
  BackendGuard guard;
  for (size_t size : boundarySizes()) {
    SCOPED_TRACE("size " + std::to_string(size));
    std::vector<uint8_t> data = pseudoRandomBytes(size, size);
    std::string path = WriteFile(data);
    std::string want = b3sum(path);
    ASSERT_EQ(want.size(), 64u) << want;

    auto file_sum = HashFile(path);
    ASSERT_TRUE(file_sum.has_value()) << file_sum.error().text();
    EXPECT_EQ(*file_sum, want);

    // Every kernel on the sizes that exercise the tree's shapes; the large random sizes only
    // on the widest, which keeps sanitizer builds quick.
    for (Backend b : supportedBackends()) {
      if (size > kAllBackendsUpTo && b != blake3::BestBackend()) continue;
      SCOPED_TRACE(blake3::BackendName(b));
      ASSERT_TRUE(blake3::ForceBackendForTesting(b));
      EXPECT_EQ(hex(blake3::Hash(data)), want);
    }
    blake3::ForceBackendForTesting(blake3::BestBackend());
  }
}

TEST(Blake3, OddUpdateSizesEqualOneShot) {
  struct Case {
    const char* name;
    std::vector<size_t> pattern;  // update sizes, repeated until the input is used up
  } cases[] = {
      {"single bytes then chunks", {1, 1, 1, 1024, 1024}},
      {"around blocks", {63, 64, 65}},
      {"around chunks", {1023, 1024, 1025}},
      {"primes", {7, 13, 997, 4099, 65521}},
      {"whole subtrees", {2048, 4096, 32768}},
      {"misaligned large", {1, 65536, 3, 1048576}},
  };
  std::vector<uint8_t> data = pseudoRandomBytes((3 << 20) + 12345, 7);
  BackendGuard guard;
  for (Backend b : supportedBackends()) {
    ASSERT_TRUE(blake3::ForceBackendForTesting(b));
    std::string want = hex(blake3::Hash(data));
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(blake3::BackendName(b)) + ": " + c.name);
      blake3::Hasher h;
      size_t pos = 0;
      for (size_t k = 0; pos < data.size(); ++k) {
        size_t n = std::min(c.pattern[k % c.pattern.size()], data.size() - pos);
        h.Update({data.data() + pos, n});
        pos += n;
      }
      EXPECT_EQ(hex(h.Digest()), want);
    }
  }
}

TEST(Blake3, DigestDoesNotDisturbTheStream) {
  // Steps that end inside chunks, and steps that end on chunk boundaries off and on subtree
  // boundaries (where every chunk so far sits on the stack).
  for (size_t step : {size_t{1000}, size_t{3072}, size_t{4096}}) {
    SCOPED_TRACE("step " + std::to_string(step));
    std::vector<uint8_t> data = pseudoRandomBytes(20 * step, step);
    blake3::Hasher h;
    for (size_t i = 0; i < data.size(); i += step) {
      h.Update({data.data() + i, step});
      EXPECT_EQ(hex(h.Digest()), hex(blake3::Hash({data.data(), i + step})));
    }
  }
}

// A kernel of another architecture is not in this build: forcing it must fail rather than
// quietly hash on something else under its name.
TEST(Blake3, OnlyThisArchitecturesKernelsCanBeForced) {
  BackendGuard guard;
#if defined(__aarch64__)
  EXPECT_EQ(blake3::BestBackend(), Backend::kNeon);
  const Backend others[] = {Backend::kSse41, Backend::kAvx2, Backend::kAvx512};
#elif defined(__x86_64__)
  const Backend others[] = {Backend::kNeon};
#else
  const Backend others[] = {Backend::kSse41, Backend::kAvx2, Backend::kAvx512, Backend::kNeon};
#endif
  for (Backend b : others) {
    SCOPED_TRACE(blake3::BackendName(b));
    EXPECT_FALSE(blake3::BackendSupported(b));
    EXPECT_FALSE(blake3::ForceBackendForTesting(b));
  }
  EXPECT_TRUE(blake3::BackendSupported(Backend::kPortable));
  EXPECT_EQ(blake3::ActiveBackend(), blake3::BestBackend());
}

TEST(Blake3, PublishedValueOfEmptyInput) {
  // Also what b3sum prints for an empty file; pinned here so the portable code is checked
  // even where the tool is missing.
  EXPECT_EQ(hex(blake3::Hash({})),
            "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
}

// The kernels against the portable code with counters whose low word wraps inside a batch,
// which no file small enough for a test reaches.
TEST(Blake3, KernelsCarryTheCounterIntoTheHighWord) {
  BackendGuard guard;
  std::vector<uint8_t> input = pseudoRandomBytes(16 * blake3::kChunkLen, 11);
  for (uint64_t counter : {uint64_t{0xFFFFFFF8}, uint64_t{0x12345678FFFFFFFF}}) {
    blake3::HashManyArgs args{input.data(),
                              blake3::kChunkLen,
                              blake3::kBlocksPerChunk,
                              blake3::kIV,
                              counter,
                              blake3::CounterStep::kPerInput,
                              0,
                              blake3::kChunkStart,
                              blake3::kChunkEnd,
                              nullptr};
    std::vector<uint8_t> want(16 * 32), got(16 * 32);
    args.out = want.data();
    blake3::HashPortable(args, 0, 16);
    for (Backend b : supportedBackends()) {
      SCOPED_TRACE(std::string(blake3::BackendName(b)) + " counter " + std::to_string(counter));
      ASSERT_TRUE(blake3::ForceBackendForTesting(b));
      std::fill(got.begin(), got.end(), 0);
      args.out = got.data();
      blake3::HashMany(args, 16);
      EXPECT_EQ(got, want);
    }
  }
}

}  // namespace
}  // namespace vesko::checksum
