// A streaming reader of multipart bodies (RFC 2046): it hands out one part at a time, with
// the part's headers and a Reader over its bytes, through one fixed buffer, so a part of any
// size passes without ever being held whole.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "multipart/mediatype.h"

namespace vesko::multipart {

// A part's header fields in the order they came, names in canonical form
// ("Content-Disposition"); lookups ignore case.
class Header {
 public:
  void Add(std::string name, std::string value);
  // The first value of the field, empty when absent.
  std::string Get(std::string_view name) const;
  const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

// "content-disposition" → "Content-Disposition".
std::string CanonicalHeaderKey(std::string_view key);

class PartsReader;

// One part of the body. Reading gives the part's bytes and then 0 at the closing boundary.
// Errors: "the multipart body ends inside a part" (kEndOfInput); an error of the underlying
// stream as that stream gave it. A part is valid until the following call of Next.
class Part final : public vesko::Reader {
 public:
  const Header& header() const { return header_; }
  // The name parameter of a "form-data" Content-Disposition; empty for any other
  // disposition, or when the field is absent or cannot be parsed.
  std::string FormName() const;
  // The last path element of the disposition's filename parameter; empty when absent.
  std::string FileName() const;

  Result<size_t> Read(std::span<std::byte> buf) override;

 private:
  friend class multipart::PartsReader;
  Part(multipart::PartsReader& owner, Header header) : owner_(owner), header_(std::move(header)) {}
  const MediaType& Disposition() const;

  multipart::PartsReader& owner_;
  Header header_;
  mutable std::optional<MediaType> disposition_;
  size_t ready_ = 0;    // bytes at the buffer's front known to belong to the part
  uint64_t total_ = 0;  // bytes of the part handed out so far
  enum class State { kOpen, kEnded, kFailed } state_ = State::kOpen;
  std::optional<Error> err_;
};

class PartsReader {
 public:
  static constexpr size_t kDefaultBufferSize = 64 * 1024;

  // Reads body, split at "--" + boundary lines. body must outlive the reader. The buffer is
  // allocated once; it grows only if buffer_size could not hold a boundary line.
  PartsReader(vesko::Reader& body, std::string boundary, size_t buffer_size = kDefaultBufferSize);
  PartsReader(const PartsReader&) = delete;
  PartsReader& operator=(const PartsReader&) = delete;

  // The next part, after reading past what is left of the current one (its errors are
  // ignored here). Returns nullptr after the closing boundary, and on every call after that;
  // the text before the first boundary and after the closing one is never looked at. Errors:
  //   the multipart boundary is empty
  //   the multipart body ends before its closing boundary
  //   cannot read the multipart body: <stream error>
  //   a line between multipart parts is too long    longer than the buffer, or a boundary
  //                                                 line padded past it
  //   a new part was expected, not the line "..."
  //   a stray line between multipart parts: "..."
  //   the multipart body ends inside a part's header
  //   a part's header begins with a continuation line: ...
  //   a part's header has a malformed line: ...
  //   a part's header is too large                  beyond 1 MiB or 1000 fields
  Result<Part*> Next();

 private:
  friend class Part;
  // Where a line search ended.
  enum class LineStatus { kLine, kEnd, kError, kFull };
  struct Line {
    LineStatus status;
    std::string_view text;  // the line with its line feed, or what is left at the end
  };
  // The next line in the buffer, reading more as needed; not consumed.
  Line PeekLine();
  Result<Header> ReadHeader();
  // Reads once more from the body into the buffer's free space. Sets the end or the error.
  void Fill();
  std::string_view Buffered() const;
  void Consume(size_t n) { start_ += n; }
  bool IsFinalBoundary(std::string_view line) const;
  bool IsBoundaryDelimiterLine(std::string_view line);
  // Whether a line starting with start could still be a boundary line: start is a dash
  // boundary, maybe with the closing "--", then only blanks (and perhaps a CR) so far.
  bool MayBePaddedBoundary(std::string_view start) const;

  vesko::Reader& body_;
  std::vector<std::byte> buf_;
  size_t start_ = 0;
  size_t end_ = 0;
  bool body_ended_ = false;
  std::optional<Error> body_err_;

  std::string nl_ = "\r\n";
  std::string nl_dash_boundary_;
  std::string dash_boundary_;
  std::string dash_boundary_dash_;
  int parts_read_ = 0;
  bool done_ = false;
  std::unique_ptr<Part> current_;
};

}  // namespace vesko::multipart
