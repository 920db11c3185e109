// The byte progress bar: one line on the writer it is given, redrawn in place, that shows a
// description, the count against the total in byte units, the rate and the times, or a
// spinner when no total is known.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/io.h"

namespace vesko::progress {

// A byte count as text: below 1024 (negative counts included) "%d B"; otherwise the count is
// divided by 1024 while the integer quotient stays at 1024 or more, and shown as "%.1f %cB"
// with the unit letter from "KMGTPE": 1536 → "1.5 KB", 1048575 → "1024.0 KB",
// 1048576 → "1.0 MB".
std::string HumanSize(int64_t bytes);

// A time span in whole seconds as "45s", "3m7s", "2h0m5s".
std::string ShortDuration(std::chrono::nanoseconds d);

// Everything one drawing of the bar depends on.
struct Snapshot {
  std::string_view description;
  int64_t current = 0;
  int64_t total = 0;  // 0 or less: unknown, a spinner is drawn
  std::chrono::nanoseconds elapsed{0};
  int frame = 0;  // spinner position
};

// The bar's line for a terminal of the given width, without "\r" or line feed. The line takes
// width - 1 columns (the last column stays free so the cursor never wraps); with a total:
//   "Downloading  42% |█████░░░░░| (16.8 MB/40.0 MB, 5.6 MB/s) [3s:4s]"
// without one:
//   "Zipping... ⠹ (16.8 MB, 5.6 MB/s) [3s]" padded with spaces.
// When the width is too small for a bar, the bar goes; what still does not fit is cut.
std::string RenderLine(const Snapshot& s, int width);

// Redraws are at least this far apart; the first drawing and the final one are not held back.
constexpr std::chrono::milliseconds kRedrawInterval{65};

struct Options {
  // Terminal width in columns; empty means the width of the terminal on standard error
  // (TIOCGWINSZ), 80 when that is not a terminal.
  std::function<int()> width;
  // Clock; empty means std::chrono::steady_clock.
  std::function<std::chrono::steady_clock::time_point()> now;
};

// The bar object. Every operation is safe to call from several threads at once. It draws
// itself, empty, when made. When the count reaches a known total the bar draws its last line
// and writes one line feed; after that it draws nothing until Reset or ChangeMax. A bar
// whose line is still open when it goes draws the count it reached and ends the line, so
// nothing written after it lands on the bar's line. When the width shrinks below the open
// line's, the terminal has wrapped that line onto several rows; the next drawing moves up
// to the first of them and clears them ("\x1b[NA\x1b[J") before it draws.
class Bar final : public Writer {
 public:
  // total 0 or less means no total. The line is drawn on out (standard error in the
  // program), which must outlive the bar; write errors are ignored.
  Bar(int64_t total, std::string description, Writer& out, Options options = {});
  ~Bar() override;
  Bar(const Bar&) = delete;
  Bar& operator=(const Bar&) = delete;

  // Counts data.size() bytes (the bytes themselves are not kept). Fails with the text
  // "current number exceeds max" (ErrorKind::kExceedsMax) when the count would pass a known
  // total; the count then stays where it was.
  Result<size_t> Write(std::span<const std::byte> data) override;
  // Adds n to the count; same failure as Write.
  Status Add(int64_t n);
  // Sets the count to n; same failure as Write when n passes a known total.
  Status Set(int64_t n);
  // Count back to 0, timers restarted, the completed state cleared. Draws nothing by itself.
  void Reset();
  // Replaces the total (0 or less: none) and redraws.
  void ChangeMax(int64_t total);
  // Replaces the description and redraws.
  void Describe(std::string description);
  // Ends the bar: with a total the count becomes the total; draws the last line and writes
  // the line feed, unless that already happened. Later calls do nothing.
  void Finish();

  int64_t current() const;
  int64_t total() const;
  bool completed() const;

 private:
  Status AddLocked(int64_t n);
  // Draws when the interval has passed or force is set; writes the line feed on completion.
  enum class Draw { kThrottled, kNow };
  void DrawLocked(Draw draw);
  void WriteOut(std::string_view text);

  mutable std::mutex mu_;
  Writer& out_;
  Options options_;
  std::string description_;
  int64_t current_ = 0;
  int64_t total_ = 0;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_draw_;
  bool drawn_ = false;
  bool completed_ = false;
  // Columns of the line drawn last while it is still open (no line feed after it), else 0.
  size_t open_columns_ = 0;
  int frame_ = 0;
};

}  // namespace vesko::progress
