/*
 * Formats and draws a one-line progress display, redrawn in place. An update takes the mutex,
 * AddLocked checks it against the total, and DrawLocked decides whether a redraw is due, has
 * RenderLine build the text from a snapshot and hands it to WriteOut. RenderLine depends on
 * nothing but its arguments, while the bar keeps what must last between drawings: the clock times,
 * the spinner frame and the width of the line still open on the terminal. Once completed_ is set,
 * drawing stops until Reset clears it.
 */
#include "progress/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

namespace vesko::progress {
namespace {

// These glyphs take three bytes in UTF-8 but one column on screen, so widths below are counted
// with Columns, not size().
constexpr std::string_view kFilled = "\u2588";
constexpr std::string_view kEmpty = "\u2591";
constexpr std::string_view kSpinner[] = {"\u280b", "\u2819", "\u2839", "\u2838", "\u283c",
                                         "\u2834", "\u2826", "\u2827", "\u2807", "\u280f"};
constexpr int kDefaultWidth = 80;

// Every character we draw takes one column, so columns are code points.
size_t Columns(std::string_view s) {
  return static_cast<size_t>(std::count_if(
      s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xc0) != 0x80; }));
}

std::string CutToColumns(std::string_view s, size_t cols) {
  size_t seen = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xc0) == 0x80) continue;
    if (seen == cols) return std::string(s.substr(0, i));
    ++seen;
  }
  return std::string(s);
}

std::string Repeat(std::string_view unit, size_t n) {
  std::string out;
  out.reserve(unit.size() * n);
  for (size_t i = 0; i < n; ++i) out += unit;
  return out;
}

int StderrWidth() {
  winsize ws{};
  // A terminal may report 0 columns when its size is not known; that counts as no answer.
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return kDefaultWidth;
}

}  // namespace

std::string HumanSize(int64_t bytes) {
  constexpr int64_t kUnit = 1024;
  if (bytes < kUnit) return fmt::format("{} B", bytes);
  int64_t div = kUnit;
  int exp = 0;
  // 1572864 starts with n = 1536, takes one step to div = 1048576, and prints 1.5 MB. The largest
  // int64_t takes five steps, which ends on "E", so the index stays inside the letters and div
  // does not overflow.
  for (int64_t n = bytes / kUnit; n >= kUnit; n /= kUnit) {
    div *= kUnit;
    ++exp;
  }
  return fmt::format("{:.1f} {}B", static_cast<double>(bytes) / static_cast<double>(div),
                     "KMGTPE"[exp]);
}

std::string ShortDuration(std::chrono::nanoseconds d) {
  // Fractions of a second are dropped and a negative span becomes 0. 7205 seconds split into 2, 0
  // and 5; the zero minutes are still shown once there are hours.
  int64_t secs = std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(d).count());
  int64_t h = secs / 3600, m = secs / 60 % 60, s = secs % 60;
  if (h > 0) return fmt::format("{}h{}m{}s", h, m, s);
  if (m > 0) return fmt::format("{}m{}s", m, s);
  return fmt::format("{}s", s);
}

std::string RenderLine(const Snapshot& s, int width) {
  // Without the guard a width of 0 would wrap to a huge unsigned count.
  size_t cols = width > 1 ? static_cast<size_t>(width - 1) : 0;
  double secs = std::chrono::duration<double>(s.elapsed).count();
  // Capped so a huge count over a tiny time still converts back to an integer.
  double rate = secs > 0 ? std::min(static_cast<double>(s.current) / secs, 9e18) : 0;
  std::string rate_text = HumanSize(static_cast<int64_t>(rate)) + "/s";

  if (s.total <= 0) {
    std::string line = fmt::format("{} {} ({}, {}) [{}]", s.description,
                                   kSpinner[static_cast<size_t>(s.frame) % std::size(kSpinner)],
                                   HumanSize(s.current), rate_text, ShortDuration(s.elapsed));
    // The cut must come before the padding: the subtraction is unsigned and would wrap if the line
    // were longer than cols.
    line = CutToColumns(line, cols);
    line.append(cols - Columns(line), ' ');  // clears what a longer line left behind
    return line;
  }

  // The clamp keeps the percentage within 0 to 100 and the filled cells within the bar, so cells -
  // filled cannot wrap. The sizes in the text still show the unclamped count.
  int64_t current = std::clamp<int64_t>(s.current, 0, s.total);
  // Truncated, not rounded: 999 of 1000 shows 99%.
  int percent = static_cast<int>(static_cast<double>(current) * 100 / static_cast<double>(s.total));
  // Stays "?" while the rate is 0, since there is nothing to divide by. Half of 1 MB done in 2
  // seconds gives 262144 bytes per second and "2s" left.
  std::string remaining = "?";
  if (rate > 0) {
    // Capped well inside the nanosecond range: a stalled transfer can promise centuries.
    double left = std::min(static_cast<double>(s.total - current) / rate, 1e9);
    remaining = ShortDuration(std::chrono::seconds(static_cast<int64_t>(left)));
  }
  std::string head = fmt::format("{} {:3d}% ", s.description, percent);
  std::string tail = fmt::format(" ({}/{}, {}) [{}:{}]", HumanSize(s.current), HumanSize(s.total),
                                 rate_text, ShortDuration(s.elapsed), remaining);
  size_t fixed = Columns(head) + Columns(tail) + 2;  // the two "|"
  std::string line;
  // "Downloading" at 50% of 1.0 MB on 80 columns: head 17, tail 38 and the two bars make 57 of 79,
  // leaving 22 cells, 11 of them filled. At least one cell must remain, or the bar is dropped.
  if (fixed < cols) {
    size_t cells = cols - fixed;
    auto filled = static_cast<size_t>(static_cast<double>(cells) * static_cast<double>(current) /
                                      static_cast<double>(s.total));
    line = head + "|" + Repeat(kFilled, filled) + Repeat(kEmpty, cells - filled) + "|" + tail;
  } else {
    // The head already ends in a space, so the one that opens the tail is dropped.
    line = CutToColumns(head + tail.substr(1), cols);
    line.append(cols - Columns(line), ' ');
  }
  return line;
}

Bar::Bar(int64_t total, std::string description, Writer& out, Options options)
    : out_(out), options_(std::move(options)), description_(std::move(description)), total_(total) {
  // Both functions must be set before the first drawing, which calls them unchecked; start_ must
  // be set too, as the elapsed time is taken from it.
  if (!options_.width) options_.width = StderrWidth;
  if (!options_.now) options_.now = [] { return std::chrono::steady_clock::now(); };
  std::lock_guard lock(mu_);
  start_ = options_.now();
  DrawLocked(Draw::kNow);
}

Result<size_t> Bar::Write(std::span<const std::byte> data) {
  std::lock_guard lock(mu_);
  VESKO_RETURN_IF_ERROR(AddLocked(static_cast<int64_t>(data.size())));
  return data.size();
}

Status Bar::Add(int64_t n) {
  std::lock_guard lock(mu_);
  return AddLocked(n);
}

Status Bar::Set(int64_t n) {
  std::lock_guard lock(mu_);
  // Goes through the difference, which may be negative, so the count can also move back.
  return AddLocked(n - current_);
}

Status Bar::AddLocked(int64_t n) {
  // Compared with the room left instead of adding first, so a very large n cannot overflow the
  // sum. At 60 of 100, 41 is refused and 40 completes the bar.
  if (total_ > 0 && n > total_ - current_) {
    return Fail("current number exceeds max", ErrorKind::kExceedsMax);
  }
  current_ += n;
  DrawLocked(Draw::kThrottled);
  return {};
}

// frame_ and open_columns_ are kept: the spinner carries on, and the next drawing still knows how
// wide the open line is.
void Bar::Reset() {
  std::lock_guard lock(mu_);
  current_ = 0;
  start_ = options_.now();
  completed_ = false;
  drawn_ = false;  // the next update draws at once
}

void Bar::ChangeMax(int64_t total) {
  std::lock_guard lock(mu_);
  total_ = total;
  DrawLocked(Draw::kThrottled);
}

void Bar::Describe(std::string description) {
  std::lock_guard lock(mu_);
  description_ = std::move(description);
  DrawLocked(Draw::kThrottled);
}

Bar::~Bar() {
  std::lock_guard lock(mu_);
  if (!drawn_ || completed_) return;
  // However the work ended, the bar shows the count it reached, and whatever is written
  // next (an error line, say) starts at the beginning of a line.
  DrawLocked(Draw::kNow);
  if (!completed_) {
    completed_ = true;
    WriteOut("\n");
  }
}

void Bar::Finish() {
  std::lock_guard lock(mu_);
  if (completed_) return;
  // Raising the count first makes DrawLocked see the total reached, so it writes the line feed and
  // sets completed_ itself.
  if (total_ > 0) current_ = total_;
  DrawLocked(Draw::kNow);
  if (!completed_) {  // a bar without a total ends its line here
    completed_ = true;
    WriteOut("\n");
  }
}

int64_t Bar::current() const {
  std::lock_guard lock(mu_);
  return current_;
}

int64_t Bar::total() const {
  std::lock_guard lock(mu_);
  return total_;
}

bool Bar::completed() const {
  std::lock_guard lock(mu_);
  return completed_;
}

// The caller must hold mu_, which is not recursive, so nothing called from here may lock it again.
void Bar::DrawLocked(Draw draw) {
  if (completed_) return;
  bool reached = total_ > 0 && current_ >= total_;
  auto now = options_.now();
  // Reaching the total overrides the interval; otherwise a last update soon after a drawing would
  // never show.
  if (draw == Draw::kThrottled && !reached && drawn_ && now - last_draw_ < kRedrawInterval) {
    return;
  }
  // The frame advances per drawing, not per update, so held-back updates do not make the spinner
  // jump.
  Snapshot snap{description_, current_, total_, now - start_, frame_++};
  const int width = options_.width();
  const std::string line = RenderLine(snap, width);
  std::string text = "\r";
  if (width > 0 && open_columns_ > static_cast<size_t>(width) - 1) {
    // The terminal got narrower than the open line: it now wraps that line onto several
    // rows with the cursor on the last. Return to the first and clear them all, or their
    // ends would stay on the screen above the new line.
    const size_t rows = (open_columns_ + static_cast<size_t>(width) - 1) /
                        static_cast<size_t>(width);
    // Rounded up: 99 open columns on a width of 40 make (99 + 39) / 40 = 3 rows, so the cursor
    // goes up 2. A single row needs no move, and terminals take a count of 0 as 1.
    if (rows > 1) text += fmt::format("\x1b[{}A", rows - 1);
    text += "\x1b[J";
  }
  text += line;
  // Must be set before WriteOut, which puts it back to 0 when the text ends the line.
  open_columns_ = Columns(line);
  if (reached) {
    text += '\n';
    completed_ = true;
  }
  WriteOut(text);
  drawn_ = true;
  last_draw_ = now;
}

void Bar::WriteOut(std::string_view text) {
  if (text.ends_with('\n')) open_columns_ = 0;
  (void)out_.Write(AsBytes(text));
}

}  // namespace vesko::progress
