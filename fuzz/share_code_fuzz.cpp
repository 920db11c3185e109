// Share codes "CODE#KEY": the split is at the first "#", the key part decodes exactly as
// DecodeKey would, and a split code written back out splits the same way.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "commands/download.h"
#include "encryption/encryption.h"
#include "fuzz/fuzz_support.h"

namespace {

using vesko::fuzz::Check;
namespace enc = vesko::encryption;

}  // namespace

// The input is taken whole as a typed code. The expected answer is worked out apart from the
// split, with find and DecodeKey, and the two early returns leave the last checks to inputs whose
// key decodes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto split = vesko::commands::SplitShareCode(in);
  const size_t hash = in.find('#');
  if (hash == std::string_view::npos) {
    Check(split.has_value(), "a code without a key always splits");
    Check(split->code == in && !split->has_key && split->key == enc::Key{},
          "the whole text, no key");
    return 0;
  }
  // For "a#b#c" the key text is "b#c": a later # belongs to the key part and is left for DecodeKey
  // to judge.
  auto key = enc::DecodeKey(in.substr(hash + 1));
  if (!key) {
    Check(!split.has_value(), "a bad key fails the split");
    Check(split.error().text() ==
              "Failure: Invalid decryption key in the code: " + key.error().text(),
          "the key's own error, wrapped", split.error().text());
    return 0;
  }
  Check(split.has_value(), "a good key splits", in);
  Check(split->code == in.substr(0, hash) && split->has_key && split->key == *key,
        "code before the first #, key after it");
  // The code part holds no #, so the one added here is again the first. Parsed values are
  // compared, not text, as the input may spell the key differently.
  std::string again = split->code + "#" + enc::EncodeKey(split->key);
  auto resplit = vesko::commands::SplitShareCode(again);
  Check(resplit && resplit->code == split->code && resplit->has_key && resplit->key == split->key,
        "a written-out code splits the same", again);
  return 0;
}
