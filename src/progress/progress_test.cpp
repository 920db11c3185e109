#include "progress/progress.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace vesko::progress {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

std::string Cells(std::string_view unit, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += unit;
  return out;
}

TEST(HumanSizeTest, Table) {
  struct Case {
    int64_t in;
    std::string want;
  } cases[] = {
      {0, "0 B"},
      {1, "1 B"},
      {1023, "1023 B"},
      {-1, "-1 B"},
      {-5000, "-5000 B"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {1048575, "1024.0 KB"},
      {1048576, "1.0 MB"},
      {1572864, "1.5 MB"},
      {1073741824, "1.0 GB"},
      {int64_t{1} << 40, "1.0 TB"},
      {int64_t{1} << 50, "1.0 PB"},
      {int64_t{1} << 60, "1.0 EB"},
      {std::numeric_limits<int64_t>::max(), "8.0 EB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(HumanSize(c.in), c.want);
  }
}

TEST(ShortDurationTest, Table) {
  struct Case {
    std::chrono::nanoseconds in;
    std::string want;
  } cases[] = {
      {seconds(0), "0s"},     {milliseconds(999), "0s"}, {seconds(59), "59s"},
      {seconds(187), "3m7s"}, {seconds(7205), "2h0m5s"}, {seconds(-3), "0s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(ShortDuration(c.in), c.want);
  }
}

TEST(RenderLineTest, Table) {
  struct Case {
    std::string name;
    Snapshot snap;
    int width;
    std::string want;
  } cases[] = {
      {"half way",
       {"Downloading", 524288, 1048576, seconds(2), 0},
       80,
       "Downloading  50% |" + Cells("\u2588", 11) + Cells("\u2591", 11) +
           "| (512.0 KB/1.0 MB, 256.0 KB/s) [2s:2s]"},
      {"nothing yet, no rate",
       {"Uploading", 0, 2048, seconds(0), 0},
       60,
       "Uploading   0% |" + Cells("\u2591", 15) + "| (0 B/2.0 KB, 0 B/s) [0s:?]"},
      {"complete",
       {"Uploading...", 2048, 2048, seconds(1), 0},
       60,
       "Uploading... 100% |" + Cells("\u2588", 5) + "| (2.0 KB/2.0 KB, 2.0 KB/s) [1s:0s]"},
      {"too narrow for a bar",
       {"Downloading", 524288, 1048576, seconds(2), 0},
       30,
       "Downloading  50% (512.0 KB/1."},
      {"spinner",
       {"Zipping...", 2048, 0, seconds(1), 2},
       40,
       "Zipping... \u2839 (2.0 KB, 2.0 KB/s) [1s]   "},
      {"spinner wraps its frames",
       {"Updating", 0, -1, seconds(0), 11},
       30,
       "Updating \u2819 (0 B, 0 B/s) [0s] "},
      {"spinner cut", {"Zipping...", 2048, 0, seconds(1), 0}, 12, "Zipping... "},
      {"huge count in no time",
       {"Zipping...", int64_t{1} << 62, 0, std::chrono::nanoseconds(1), 0},
       50,
       "Zipping... \u280b (4.0 EB, 7.8 EB/s) [0s]             "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RenderLine(c.snap, c.width), c.want);
  }
}

// A bar drawing into memory, on a clock the test moves by hand.
struct TestBar {
  explicit TestBar(int64_t total, std::string description = "Downloading")
      : bar(total, std::move(description), out,
            Options{[] { return 40; }, [this] { return now; }}) {}
  std::chrono::steady_clock::time_point now{};
  StringWriter out;
  Bar bar;
};

std::string Line(std::string_view desc, int64_t current, int64_t total, seconds elapsed) {
  return "\r" + RenderLine(Snapshot{desc, current, total, elapsed, 0}, 40);
}

TEST(BarTest, DrawsEmptyAtCreation) {
  TestBar t(100);
  EXPECT_EQ(t.out.str(), Line("Downloading", 0, 100, seconds(0)));
}

TEST(BarTest, RedrawsAtMostEveryInterval) {
  TestBar t(1000);
  t.out.str().clear();
  ASSERT_TRUE(t.bar.Add(10).has_value());
  EXPECT_EQ(t.out.str(), "") << "inside the interval after the first drawing";
  t.now += milliseconds(64);
  ASSERT_TRUE(t.bar.Add(10).has_value());
  EXPECT_EQ(t.out.str(), "");
  t.now += milliseconds(1);
  ASSERT_TRUE(t.bar.Add(10).has_value());
  EXPECT_EQ(t.bar.current(), 30);
  EXPECT_EQ(t.out.str(),
            "\r" + RenderLine(Snapshot{"Downloading", 30, 1000, milliseconds(65), 1}, 40));
}

TEST(BarTest, ReachingTotalDrawsAndEndsLineOnce) {
  TestBar t(100);
  t.out.str().clear();
  t.now += seconds(1);
  ASSERT_TRUE(t.bar.Write(AsBytes(std::string(100, 'x'))).has_value());
  std::string want = "\r" + RenderLine(Snapshot{"Downloading", 100, 100, seconds(1), 1}, 40) + "\n";
  EXPECT_EQ(t.out.str(), want);
  EXPECT_TRUE(t.bar.completed());
  t.now += seconds(1);
  t.bar.Finish();
  ASSERT_TRUE(t.bar.Add(0).has_value());
  EXPECT_EQ(t.out.str(), want) << "nothing after completion";
}

TEST(BarTest, WritePastTotalFails) {
  TestBar t(100);
  ASSERT_TRUE(t.bar.Add(60).has_value());
  Result<size_t> got = t.bar.Write(AsBytes(std::string(41, 'x')));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().text(), "current number exceeds max");
  EXPECT_TRUE(got.error().Is(ErrorKind::kExceedsMax));
  EXPECT_EQ(t.bar.current(), 60);
  Status set = t.bar.Set(101);
  ASSERT_FALSE(set.has_value());
  EXPECT_EQ(set.error().text(), "current number exceeds max");
  EXPECT_TRUE(t.bar.Write(AsBytes(std::string(40, 'x'))).has_value());
  EXPECT_TRUE(t.bar.completed());
}

TEST(BarTest, WithoutTotalCountsFreelyAndFinishEndsLine) {
  TestBar t(0, "Zipping...");
  ASSERT_TRUE(t.bar.Add(int64_t{1} << 40).has_value());
  EXPECT_FALSE(t.bar.completed());
  t.out.str().clear();
  t.now += seconds(2);
  t.bar.Finish();
  EXPECT_EQ(
      t.out.str(),
      "\r" + RenderLine(Snapshot{"Zipping...", int64_t{1} << 40, 0, seconds(2), 1}, 40) + "\n");
  t.bar.Finish();
  EXPECT_EQ(std::count(t.out.str().begin(), t.out.str().end(), '\n'), 1);
}

TEST(BarTest, FinishFillsAKnownTotal) {
  TestBar t(100);
  ASSERT_TRUE(t.bar.Add(30).has_value());
  t.bar.Finish();
  EXPECT_EQ(t.bar.current(), 100);
  EXPECT_TRUE(t.out.str().ends_with(Line("Downloading", 100, 100, seconds(0)).substr(1) + "\n"));
}

// Work that stops half-way (an error, a cut connection) drops its bar: the line shows the
// count really reached and is ended, so the error that follows starts a line of its own.
TEST(BarTest, DroppedOpenBarShowsItsCountAndEndsTheLine) {
  StringWriter out;
  std::chrono::steady_clock::time_point now{};
  {
    Bar bar(100, "Downloading", out, Options{[] { return 40; }, [&now] { return now; }});
    ASSERT_TRUE(bar.Add(10).has_value());
    now += milliseconds(10);  // within the redraw interval: not drawn yet
    ASSERT_TRUE(bar.Add(20).has_value());
  }
  EXPECT_TRUE(out.str().ends_with(
      "\r" + RenderLine(Snapshot{"Downloading", 30, 100, milliseconds(10), 0}, 40) + "\n"))
      << out.str();
  EXPECT_EQ(std::count(out.str().begin(), out.str().end(), '\n'), 1);

  // A finished bar or one never drawn adds nothing when it goes.
  StringWriter done;
  {
    Bar bar(10, "Zipping...", done, Options{[] { return 40; }, [&now] { return now; }});
    ASSERT_TRUE(bar.Add(10).has_value());
  }
  EXPECT_EQ(std::count(done.str().begin(), done.str().end(), '\n'), 1);
}

TEST(BarTest, ResetAndReuseForAnotherStage) {
  TestBar t(100, "Zipping...");
  ASSERT_TRUE(t.bar.Set(100).has_value());
  ASSERT_TRUE(t.bar.completed());
  t.now += seconds(5);
  t.out.str().clear();
  t.bar.Reset();
  t.bar.ChangeMax(300);
  EXPECT_EQ(t.out.str(), Line("Zipping...", 0, 300, seconds(0)));
  t.out.str().clear();
  t.now += milliseconds(65);
  t.bar.Describe("Uploading...");
  EXPECT_EQ(t.out.str(),
            "\r" + RenderLine(Snapshot{"Uploading...", 0, 300, milliseconds(65), 0}, 40));
  ASSERT_TRUE(t.bar.Set(300).has_value());
  EXPECT_TRUE(t.out.str().ends_with("\n"));
  EXPECT_EQ(t.bar.total(), 300);
}

// A terminal made narrower wraps the open line onto several rows, the cursor on the last:
// the next drawing goes back to the first of them and clears them all. A wider terminal, or
// one as wide as before, needs only the carriage return.
TEST(BarTest, NarrowerTerminalClearsTheRowsOfTheOldLine) {
  StringWriter out;
  std::chrono::steady_clock::time_point now{};
  int width = 100;
  Bar bar(1000, "Downloading", out, Options{[&width] { return width; }, [&now] { return now; }});
  struct Step {
    int width;
    std::string before_line;  // written between the carriage return and the new line
  } steps[] = {
      {100, ""},              // same width
      {40, "\x1b[2A\x1b[J"},  // 99 columns on rows of 40: three rows
      {39, "\x1b[J"},         // 39 columns still fit one row of 39, the last is left over
      {80, ""},               // wider
      {79, "\x1b[J"},         // 79 columns fill a row of 79; the new line is one shorter
      {10, "\x1b[7A\x1b[J"},  // 78 columns on rows of 10: eight rows
      {1, "\x1b[8A\x1b[J"},   // 9 columns: nine rows
  };
  int64_t count = 0;
  int frame = 1;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.width);
    width = step.width;
    out.str().clear();
    now += milliseconds(100);
    ASSERT_TRUE(bar.Add(10).has_value());
    count += 10;
    const auto elapsed = now - std::chrono::steady_clock::time_point{};
    EXPECT_EQ(out.str(),
              "\r" + step.before_line +
                  RenderLine(Snapshot{"Downloading", count, 1000, elapsed, frame++}, step.width));
  }
  // Once the line is ended, a narrower terminal changes nothing above it.
  bar.Finish();
  width = 20;
  out.str().clear();
  bar.Reset();
  ASSERT_TRUE(bar.Add(1).has_value());
  EXPECT_EQ(out.str(),
            "\r" + RenderLine(Snapshot{"Downloading", 1, 1000, milliseconds(0), frame + 1}, 20));
}

TEST(BarTest, SafeFromTwoThreads) {
  TestBar t(0);
  auto work = [&] {
    for (int i = 0; i < 10000; ++i) ASSERT_TRUE(t.bar.Add(1).has_value());
  };
  std::thread other(work);
  work();
  other.join();
  EXPECT_EQ(t.bar.current(), 20000);
}

}  // namespace
}  // namespace vesko::progress
