#include "multipart/multipart.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "base/strings.h"

namespace vesko::multipart {
namespace {

constexpr size_t kMaxHeaderBytes = 1 << 20;
constexpr size_t kMaxHeaderFields = 1000;

// RFC 7230 tchar: the bytes a header field name may hold.
bool IsFieldNameChar(char c) {
  auto u = static_cast<unsigned char>(c);
  if (u >= '0' && u <= '9') return true;
  if ((u | 0x20) >= 'a' && (u | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

std::string_view SkipLinearSpace(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

std::string_view TrimSpaceTab(std::string_view s) {
  s = SkipLinearSpace(s);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// -1: what follows the prefix rules out a boundary; 0: more input is needed to tell;
// +1: the prefix is a boundary.
int MatchAfterPrefix(std::string_view buf, std::string_view prefix, bool read_done) {
  if (buf.size() == prefix.size()) return read_done ? +1 : 0;
  char c = buf[prefix.size()];
  if (c == ' ' || c == '\t' || c == '\r' || c == '\n') return +1;
  if (c == '-') {  // maybe the closing "--"
    if (buf.size() == prefix.size() + 1) return read_done ? -1 : 0;
    if (buf[prefix.size() + 1] == '-') return +1;
  }
  return -1;
}

enum class ScanEnd { kNone, kBoundary, kReadDone };
struct Scan {
  size_t n;     // bytes at the front that belong to the part
  ScanEnd end;  // what comes after them
};

// How much of buf is part data for sure, and whether the part ends right after it.
// read_done: nothing more will arrive after buf.
Scan ScanUntilBoundary(std::string_view buf, std::string_view dash_boundary,
                       std::string_view nl_dash_boundary, uint64_t total, bool read_done) {
  const ScanEnd done_or_none = read_done ? ScanEnd::kReadDone : ScanEnd::kNone;
  if (total == 0) {
    // A part with an empty body may have its boundary right after the header.
    if (buf.starts_with(dash_boundary)) {
      switch (MatchAfterPrefix(buf, dash_boundary, read_done)) {
        case -1: return {dash_boundary.size(), ScanEnd::kNone};
        case 0: return {0, ScanEnd::kNone};
        default: return {0, ScanEnd::kBoundary};
      }
    }
    if (dash_boundary.starts_with(buf)) return {0, done_or_none};
  }
  const void* hit = ::memmem(buf.data(), buf.size(), nl_dash_boundary.data(),
                             nl_dash_boundary.size());
  if (hit != nullptr) {
    size_t i = static_cast<size_t>(static_cast<const char*>(hit) - buf.data());
    switch (MatchAfterPrefix(buf.substr(i), nl_dash_boundary, read_done)) {
      case -1: return {i + nl_dash_boundary.size(), ScanEnd::kNone};
      case 0: return {i, ScanEnd::kNone};
      default: return {i, ScanEnd::kBoundary};
    }
  }
  if (nl_dash_boundary.starts_with(buf)) return {0, done_or_none};
  // Everything before the last line start that could begin a boundary is data.
  size_t i = buf.rfind(nl_dash_boundary[0]);
  if (i != std::string_view::npos && nl_dash_boundary.starts_with(buf.substr(i))) {
    return {i, ScanEnd::kNone};
  }
  return {buf.size(), done_or_none};
}

}  // namespace

std::string CanonicalHeaderKey(std::string_view key) {
  std::string out(key);
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    upper = c == '-';
  }
  return out;
}

void Header::Add(std::string name, std::string value) {
  fields_.emplace_back(CanonicalHeaderKey(name), std::move(value));
}

std::string Header::Get(std::string_view name) const {
  std::string key = CanonicalHeaderKey(name);
  for (const auto& [k, v] : fields_) {
    if (k == key) return v;
  }
  return {};
}

const MediaType& Part::Disposition() const {
  if (!disposition_) {
    Result<MediaType> mt = ParseMediaType(header_.Get("Content-Disposition"));
    disposition_ = mt ? std::move(*mt) : MediaType{};
  }
  return *disposition_;
}

std::string Part::FormName() const {
  const MediaType& d = Disposition();
  return d.type == "form-data" ? d.Param("name") : std::string();
}

std::string Part::FileName() const {
  std::string name = Disposition().Param("filename");
  if (name.empty()) return name;
  // Only the last element: a sender's directories are no business of ours.
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  if (size_t slash = name.rfind('/'); slash != std::string::npos && name.size() > 1) {
    name.erase(0, slash + 1);
  }
  return name;
}

Result<size_t> Part::Read(std::span<std::byte> buf) {
  if (buf.empty()) return size_t{0};
  multipart::PartsReader& r = owner_;
  while (ready_ == 0 && state_ == State::kOpen) {
    bool read_done = r.body_ended_ || r.body_err_.has_value();
    Scan s = ScanUntilBoundary(r.Buffered(), r.dash_boundary_, r.nl_dash_boundary_, total_,
                               read_done);
    ready_ = s.n;
    if (s.end == ScanEnd::kBoundary) state_ = State::kEnded;
    if (s.end == ScanEnd::kReadDone) {
      state_ = State::kFailed;
      err_ = r.body_err_ ? *r.body_err_
                         : Error("the multipart body ends inside a part", ErrorKind::kEndOfInput);
    }
    if (ready_ == 0 && state_ == State::kOpen) r.Fill();
  }
  if (ready_ == 0) {
    if (state_ == State::kFailed) return Fail(*err_);
    return size_t{0};
  }
  size_t n = std::min(buf.size(), ready_);
  std::memcpy(buf.data(), r.buf_.data() + r.start_, n);
  r.Consume(n);
  ready_ -= n;
  total_ += n;
  return n;
}

PartsReader::PartsReader(vesko::Reader& body, std::string boundary, size_t buffer_size)
    : body_(body),
      // Room for a whole boundary line with some padding, so a scan always makes progress.
      buf_(std::max(buffer_size, boundary.size() + 64)), nl_dash_boundary_("\r\n--" + boundary),
      dash_boundary_("--" + boundary), dash_boundary_dash_("--" + boundary + "--") {}

std::string_view PartsReader::Buffered() const {
  return {reinterpret_cast<const char*>(buf_.data()) + start_, end_ - start_};
}

void PartsReader::Fill() {
  if (body_ended_ || body_err_) return;
  if (start_ > 0) {
    std::memmove(buf_.data(), buf_.data() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
  }
  if (end_ == buf_.size()) return;
  Result<size_t> n = body_.Read(std::span(buf_).subspan(end_));
  if (!n) {
    body_err_ = n.error();
  } else if (*n == 0) {
    body_ended_ = true;
  } else {
    end_ += *n;
  }
}

PartsReader::Line PartsReader::PeekLine() {
  for (;;) {
    std::string_view data = Buffered();
    if (size_t nl = data.find('\n'); nl != std::string_view::npos) {
      return {LineStatus::kLine, data.substr(0, nl + 1)};
    }
    if (body_err_) return {LineStatus::kError, data};
    if (body_ended_) return {LineStatus::kEnd, data};
    if (start_ == 0 && end_ == buf_.size()) return {LineStatus::kFull, data};
    Fill();
  }
}

bool PartsReader::IsFinalBoundary(std::string_view line) const {
  if (!line.starts_with(dash_boundary_dash_)) return false;
  std::string_view rest = SkipLinearSpace(line.substr(dash_boundary_dash_.size()));
  return rest.empty() || rest == nl_;
}

bool PartsReader::MayBePaddedBoundary(std::string_view start) const {
  if (!start.starts_with(dash_boundary_)) return false;
  std::string_view rest = start.substr(dash_boundary_.size());
  if (rest.starts_with("--")) rest.remove_prefix(2);
  rest = SkipLinearSpace(rest);
  return rest.empty() || rest == "\r";  // a CR may begin the line end
}

bool PartsReader::IsBoundaryDelimiterLine(std::string_view line) {
  if (!line.starts_with(dash_boundary_)) return false;
  std::string_view rest = SkipLinearSpace(line.substr(dash_boundary_.size()));
  // Some senders end lines with a bare line feed; the first boundary tells.
  if (parts_read_ == 0 && rest == "\n") {
    nl_ = "\n";
    nl_dash_boundary_.erase(0, 1);
  }
  return rest == nl_;
}

Result<Header> PartsReader::ReadHeader() {
  std::vector<std::pair<std::string, std::string>> fields;
  size_t bytes = 0;
  for (;;) {
    Line l = PeekLine();
    if (l.status == LineStatus::kFull) return Fail("a part's header is too large");
    if (l.status == LineStatus::kEnd) {
      return Fail("the multipart body ends inside a part's header", ErrorKind::kEndOfInput);
    }
    if (l.status == LineStatus::kError) {
      return WrapFail("cannot read the multipart body", *body_err_);
    }
    std::string line(l.text);
    Consume(l.text.size());
    bytes += line.size();
    if (bytes > kMaxHeaderBytes) return Fail("a part's header is too large");
    line.pop_back();  // "\n"
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) {
      Header header;
      for (auto& [k, v] : fields) header.Add(std::move(k), std::move(v));
      return header;
    }

    if (line[0] == ' ' || line[0] == '\t') {
      if (fields.empty()) return Fail("a part's header begins with a continuation line: " + line);
      std::string& value = fields.back().second;
      value = std::string(TrimSpaceTab(value)) + " " + std::string(TrimSpaceTab(line));
      continue;
    }
    size_t colon = line.find(':');
    std::string_view key = std::string_view(line).substr(0, colon);
    if (colon == std::string::npos || key.empty() ||
        !std::all_of(key.begin(), key.end(), IsFieldNameChar)) {
      return Fail("a part's header has a malformed line: " + line);
    }
    if (fields.size() == kMaxHeaderFields) return Fail("a part's header is too large");
    fields.emplace_back(std::string(key),
                        std::string(TrimSpaceTab(std::string_view(line).substr(colon + 1))));
  }
}

Result<Part*> PartsReader::Next() {
  if (dash_boundary_ == "--") return Fail("the multipart boundary is empty");
  if (done_) return nullptr;
  if (current_) {
    // Whatever is left of the current part; an error here shows up again just below.
    std::array<std::byte, 8192> scratch;
    for (;;) {
      Result<size_t> n = current_->Read(scratch);
      if (!n || *n == 0) break;
    }
    current_.reset();
  }
  bool expect_new_part = false;
  bool in_long_line = false;  // inside a preamble line longer than the buffer
  for (;;) {
    Line l = PeekLine();
    if (l.status == LineStatus::kFull) {
      // The preamble may hold anything, however long; but a line that may still turn out to
      // be a boundary padded with blanks cannot be told apart, so it is an error like one
      // between parts rather than skipped.
      if (parts_read_ == 0 && (in_long_line || !MayBePaddedBoundary(l.text))) {
        Consume(l.text.size());
        in_long_line = true;
        continue;
      }
      return Fail("a line between multipart parts is too long");
    }
    if (l.status == LineStatus::kEnd) {
      if (!in_long_line && IsFinalBoundary(l.text)) {
        Consume(l.text.size());
        done_ = true;
        return nullptr;
      }
      return Fail("the multipart body ends before its closing boundary", ErrorKind::kEndOfInput);
    }
    if (l.status == LineStatus::kError) {
      return WrapFail("cannot read the multipart body", *body_err_);
    }
    Consume(l.text.size());
    if (in_long_line) {
      in_long_line = false;
      continue;
    }
    if (IsBoundaryDelimiterLine(l.text)) {
      ++parts_read_;
      VESKO_ASSIGN_OR_RETURN(Header header, ReadHeader());
      current_.reset(new Part(*this, std::move(header)));
      return current_.get();
    }
    if (IsFinalBoundary(l.text)) {
      done_ = true;
      return nullptr;
    }
    if (expect_new_part) {
      return Fail("a new part was expected, not the line " + QuoteText(l.text));
    }
    if (parts_read_ == 0) continue;  // preamble
    if (l.text == nl_) {             // the line end that belongs to the boundary after a part
      expect_new_part = true;
      continue;
    }
    return Fail("a stray line between multipart parts: " + QuoteText(l.text));
  }
}

}  // namespace vesko::multipart
