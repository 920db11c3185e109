// The one reader of typed answers on standard input, shared by every prompt of a command so
// that piped answers reach the prompts in order.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/base/io.h"

namespace vesko::term {

// Reads lines and words from a byte stream. It reads one byte at a time and never past the
// line end it stops at, so other readers of the same descriptor (a no-echo password read,
// the explorer's raw keys) see exactly what is left. Not safe for concurrent use.
class LineReader {
 public:
  explicit LineReader(std::unique_ptr<Reader> src) : src_(std::move(src)) {}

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
  Status discardLine();

  std::unique_ptr<Reader> src_;
};

// The text without leading and trailing white space.
std::string TrimSpace(std::string_view text);

// Whether an answer to a "[y/N]" question means yes: "y" or "yes" in any letter case,
// surrounding white space ignored. Everything else, the empty answer included, is no.
bool IsYes(std::string_view answer);

// The process-wide reader over standard input (descriptor 0, never closed by it).
LineReader& Stdin();

// Tests only: makes Stdin() read from src from now on; null goes back to standard input.
void SetStdinForTesting(std::unique_ptr<Reader> src);

}  // namespace vesko::term
