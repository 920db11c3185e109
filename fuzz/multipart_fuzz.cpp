// Multipart bodies with the media-type parser in front: the first line of the input is a
// Content-Type value, the rest the body. Whatever the buffer size and however the body and
// the parts are read in pieces, the same parts come out (unless a line was too long for the
// small buffer); names are lower-cased; a file name is a single path element; after the
// closing boundary every call answers "no more parts".
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "multipart/mediatype.h"
#include "multipart/multipart.h"

namespace {

using vesko::fuzz::Check;
using vesko::fuzz::PieceReader;
namespace mp = vesko::multipart;

bool hasUpper(std::string_view s) {
  for (char c : s) {
    if (c >= 'A' && c <= 'Z') return true;
  }
  return false;
}

void checkMediaType(std::string_view value) {
  auto mt = mp::ParseMediaType(value);
  if (!mt) return;
  Check(!mt->type.empty() && !hasUpper(mt->type), "media type lower-cased", mt->type);
  for (const auto& [name, v] : mt->params) {
    // An empty name is possible: "*0=x" continues the parameter with no name.
    Check(!hasUpper(name), "parameter names lower-cased", name);
    Check(mt->Param(name) == v, "Param finds each parameter", name);
  }
}

// Everything one reading of the body gave, in order.
struct Transcript {
  std::string events;
  bool too_long = false;  // a line did not fit the buffer: the outcome may differ by size
};

void add(Transcript& t, std::string_view what, std::string_view text) {
  t.events += what;
  t.events += std::to_string(text.size());
  t.events += ':';
  t.events += text;
}

Transcript readAll(std::string_view body, const std::string& boundary, size_t buffer_size,
                   size_t body_step, size_t part_step) {
  Transcript t;
  PieceReader src(body, body_step);
  mp::PartsReader reader(src, boundary, buffer_size);
  std::vector<std::byte> buf(part_step);
  for (int parts = 0;; ++parts) {
    auto part = reader.Next();
    if (!part) {
      const std::string& err = part.error().text();
      if (err == "a line between multipart parts is too long" ||
          err == "a part's header is too large") {
        t.too_long = true;
      }
      add(t, "E", err);
      return t;
    }
    if (*part == nullptr) {
      for (int i = 0; i < 3; ++i) {
        auto again = reader.Next();
        Check(again && *again == nullptr, "no more parts after the closing boundary");
      }
      add(t, "D", "");
      return t;
    }
    mp::Part& p = **part;
    for (const auto& [name, value] : p.header().fields()) {
      Check(name == mp::CanonicalHeaderKey(name), "header names in canonical form", name);
      add(t, "H", name);
      add(t, "V", value);
    }
    std::string file = p.FileName();
    Check(file == "/" || file.find('/') == std::string::npos, "file name is one element", file);
    add(t, "F", file);
    add(t, "N", p.FormName());
    checkMediaType(p.header().Get("Content-Disposition"));
    checkMediaType(p.header().Get("Content-Type"));
    // Read the part whole on even parts and leave odd ones to Next: both must agree.
    if (parts % 2 == 1) continue;
    std::string bytes;
    for (;;) {
      auto n = p.Read(buf);
      if (!n) {
        add(t, "B", bytes);
        add(t, "R", n.error().text());
        break;
      }
      if (*n == 0) {
        add(t, "B", bytes);
        auto after = p.Read(buf);
        Check(after && *after == 0, "a finished part stays at its end");
        break;
      }
      Check(*n <= buf.size(), "a read fits the buffer");
      bytes.append(reinterpret_cast<const char*>(buf.data()), *n);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  size_t nl = in.find('\n');
  std::string_view content_type = nl == std::string_view::npos ? in : in.substr(0, nl);
  std::string_view body = nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1);
  checkMediaType(content_type);

  std::string boundary = "b";
  if (auto mt = mp::ParseMediaType(content_type); mt && mt->type.starts_with("multipart/")) {
    boundary = mt->Param("boundary");
  }
  if (boundary.empty()) {
    PieceReader src(body, 1);
    mp::PartsReader reader(src, boundary);
    auto part = reader.Next();
    Check(!part && part.error().text() == "the multipart boundary is empty",
          "empty boundary refused");
    return 0;
  }

  Transcript big = readAll(body, boundary, mp::PartsReader::kDefaultBufferSize, 0, 1 << 16);
  Transcript small = readAll(body, boundary, 1, 7, 3);
  if (!big.too_long && !small.too_long) {
    Check(big.events == small.events, "same parts whatever the buffer and the reads");
  }
  return 0;
}
