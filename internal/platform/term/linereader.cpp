/*
 * Turns a byte source into lines and words. ReadLine, ReadWord and discardLine pull bytes through
 * next, which asks the source for one at a time and keeps none back, so each call starts exactly
 * where the one before stopped. Stdin builds the shared reader over descriptor 0 on first use, and
 * SetStdinForTesting swaps the reader in that same slot.
 */
#include "internal/platform/term/linereader.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>

namespace vesko::term {
namespace {

// Standard input as a Reader; descriptor 0 belongs to the process, so it is not closed.
class StdinReader final : public Reader {
 public:
  Result<size_t> Read(std::span<std::byte> buf) override {
    if (buf.empty()) return 0;
    for (;;) {
      ssize_t n = ::read(0, buf.data(), buf.size());
      if (n >= 0) return static_cast<size_t>(n);
      if (errno == EINTR) continue;
      return std::unexpected(ErrnoError("read /dev/stdin", errno));
    }
  }
};

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::unique_ptr<LineReader>& stdinSlot() {
  static std::unique_ptr<LineReader> reader;
  return reader;
}

}  // namespace

int LineReader::TerminalFD() const {
  return terminal_fd_ >= 0 && ::isatty(terminal_fd_) == 1 ? terminal_fd_ : -1;
}

Result<bool> LineReader::next(char& c) {
  std::byte b;
  VESKO_ASSIGN_OR_RETURN(size_t n, src_->Read(std::span<std::byte>(&b, 1)));
  if (n == 0) return false;
  c = static_cast<char>(b);
  return true;
}

Result<std::string> LineReader::ReadLine() {
  std::string line;
  bool any = false;
  for (;;) {
    char c;
    VESKO_ASSIGN_OR_RETURN(bool got, next(c));
    if (!got) break;
    any = true;
    if (c == '\n') break;
    line.push_back(c);
  }
  // A line feed alone sets any, so "\n" yields an empty line and only input with no byte left
  // yields the error.
  if (!any) return Fail("end of input", ErrorKind::kEndOfInput);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

Status LineReader::discardLine() {
  for (;;) {
    char c;
    VESKO_ASSIGN_OR_RETURN(bool got, next(c));
    if (!got || c == '\n') return {};
  }
}

Result<std::string> LineReader::ReadWord() {
  char c;
  for (;;) {
    VESKO_ASSIGN_OR_RETURN(bool got, next(c));
    if (!got) return Fail("end of input", ErrorKind::kEndOfInput);
    if (!isBlank(c) && c != '\n') break;
  }
  std::string word(1, c);
  for (;;) {
    VESKO_ASSIGN_OR_RETURN(bool got, next(c));
    // The line feed is already consumed here, so discardLine must not run: for "example.com\nn\n"
    // it would swallow the answer "n".
    if (!got || c == '\n') return word;
    if (isBlank(c)) break;
    word.push_back(c);
  }
  VESKO_RETURN_IF_ERROR(discardLine());
  return word;
}

bool IsYes(std::string_view answer) {
  std::string a = TrimSpace(answer);
  // tolower is undefined for negative values other than EOF, which a plain char above 0x7f can be.
  for (char& c : a) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return a == "y" || a == "yes";
}

LineReader& Stdin() {
  auto& slot = stdinSlot();
  if (!slot) slot = std::make_unique<LineReader>(std::make_unique<StdinReader>(), 0);
  return *slot;
}

// The old reader is destroyed, so a reference taken from Stdin() before this call must not be used
// after it.
void SetStdinForTesting(std::unique_ptr<Reader> src) {
  if (src == nullptr) {
    stdinSlot().reset();  // the next Stdin() is built on descriptor 0 again
    return;
  }
  stdinSlot() = std::make_unique<LineReader>(std::move(src));
}

}  // namespace vesko::term
