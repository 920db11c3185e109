/*
 * Reads lines and single words from a byte source and judges yes-or-no answers. Input goes through
 * next, which asks the source for one byte at a time, so this code takes nothing past the line it
 * is reading. ReadLine and ReadWord report end of input as an error only when they have nothing to
 * return.
 */
#include "term/linereader.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>

namespace vesko::term {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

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
    // Tells an empty line from the end of input: "\n" gives "", no byte at all gives kEndOfInput.
    // A last line without a line feed is still returned.
    any = true;
    if (c == '\n') break;
    line.push_back(c);
  }
  if (!any) return Fail("end of input", ErrorKind::kEndOfInput);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

Status LineReader::DiscardLine() {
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
    // The line feed is already consumed here; going on to DiscardLine would swallow the next line.
    if (!got || c == '\n') return word;
    if (isBlank(c)) break;
    word.push_back(c);
  }
  VESKO_RETURN_IF_ERROR(DiscardLine());
  return word;
}

bool IsYes(std::string_view answer) {
  std::string a = TrimSpace(answer);
  for (char& c : a) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return a == "y" || a == "yes";
}

// A failed read or the end of input becomes "" and so counts as no.
bool ReadYes(LineReader& in) { return IsYes(in.ReadLine().value_or("")); }

}  // namespace vesko::term
