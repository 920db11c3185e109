// The reader of typed answers, one over standard input shared by every prompt of a command
// so that piped answers reach the prompts in order.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/io.h"
#include "base/strings.h"

namespace vesko::term {

// Reads lines and words from a byte stream. It reads one byte at a time and never past the
// line end it stops at, so other readers of the same descriptor (a no-echo password read,
// the explorer's raw keys) see exactly what is left. Not safe for concurrent use.
class LineReader {
 public:
  // terminal_fd names the descriptor src reads when that may be a terminal (standard
  // input), so a password can be read from it without echo; -1 for none.
  explicit LineReader(std::unique_ptr<Reader> src, int terminal_fd = -1)
      : src_(std::move(src)), terminal_fd_(terminal_fd) {}

  // The descriptor given at construction when it is a terminal now, else -1.
  int TerminalFD() const;

  // Reads up to and including the next line feed and returns the line without it (a
  // carriage return before it is dropped too). When the input ends after some text, that
  // text is the line. Errors: kEndOfInput when the input ended before any byte; a read
  // error as the source reported it.
  Result<std::string> ReadLine();

  // Skips blanks and empty lines, reads the next word (up to a blank or the line end) and
  // then drops the rest of that line, so the next read starts on a fresh line. Errors:
  // kEndOfInput when the input ends before a word starts; a read error as reported.
  Result<std::string> ReadWord();

 private:
  // Reads one byte into c; false at the end of input.
  Result<bool> next(char& c);
  Status DiscardLine();

  std::unique_ptr<Reader> src_;
  int terminal_fd_ = -1;
};

// Kept here for the prompts that call it by this name; it lives in base.
using vesko::TrimSpace;

// Whether an answer to a "[y/N]" question means yes: "y" or "yes" in any letter case,
// surrounding white space ignored. Everything else, the empty answer included, is no.
bool IsYes(std::string_view answer);

// Reads the next line of in as the answer to a "[y/N]" question: true when IsYes holds for
// it. The end of input and a read error are no. Every yes/no prompt answers through this,
// so successive questions read successive lines.
bool ReadYes(LineReader& in);

}  // namespace vesko::term
