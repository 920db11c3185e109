#include "term/linereader.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "base/stdio.h"

namespace vesko::term {
namespace {

LineReader readerOf(std::string text) {
  return LineReader(std::make_unique<StringReader>(std::move(text)));
}

// What a sequence of reads returned: the text, or "<end>" for end of input.
std::string show(const Result<std::string>& r) {
  if (r) return *r;
  return r.error().Is(ErrorKind::kEndOfInput) ? "<end>" : "<error " + r.error().text() + ">";
}

TEST(LineReaderTest, ReadLineSplitsAtLineFeeds) {
  struct Case {
    std::string input;
    std::vector<std::string> want;
  } cases[] = {
      {"y\nn\n", {"y", "n", "<end>"}},
      {"  yes  \r\n\nlast", {"  yes  ", "", "last", "<end>"}},
      {"", {"<end>"}},
      {"\n", {"", "<end>"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    LineReader r = readerOf(c.input);
    std::vector<std::string> got;
    for (size_t i = 0; i < c.want.size(); ++i) got.push_back(show(r.ReadLine()));
    EXPECT_EQ(got, c.want);
  }
}

TEST(LineReaderTest, ReadWordSkipsBlankLinesAndDropsTheRestOfItsLine) {
  struct Case {
    std::string input;
    std::vector<std::string> want;  // ReadWord, then ReadLine
  } cases[] = {
      {"example.com\nn\n", {"example.com", "n"}},
      {"\n\n   ten more words\ny\n", {"ten", "y"}},
      {"\t25\r\nnext", {"25", "next"}},
      {"word", {"word", "<end>"}},
      {"  \n \n", {"<end>", "<end>"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    LineReader r = readerOf(c.input);
    std::vector<std::string> got{show(r.ReadWord()), show(r.ReadLine())};
    EXPECT_EQ(got, c.want);
  }
}

// A source that hands out one byte per call and counts them, to show nothing is read
// beyond the line end asked for.
class CountingReader final : public Reader {
 public:
  explicit CountingReader(std::string data) : data_(std::move(data)) {}
  Result<size_t> Read(std::span<std::byte> buf) override {
    if (pos == data_.size() || buf.empty()) return 0;
    buf[0] = static_cast<std::byte>(data_[pos++]);
    return 1;
  }
  size_t pos = 0;

 private:
  std::string data_;
};

TEST(LineReaderTest, NeverReadsPastTheLineEnd) {
  auto src = std::make_unique<CountingReader>("abc\nsecret\n");
  CountingReader* raw = src.get();
  LineReader r(std::move(src));
  ASSERT_EQ(show(r.ReadLine()), "abc");
  EXPECT_EQ(raw->pos, 4u);
}

// Puts a pipe on descriptor 0 for the test's duration.
class PipeOnStdin {
 public:
  PipeOnStdin() {
    saved_ = ::dup(0);
    int fds[2];
    if (::pipe(fds) != 0) return;
    ::dup2(fds[0], 0);
    ::close(fds[0]);
    write_ = fds[1];
  }
  ~PipeOnStdin() {
    if (write_ >= 0) ::close(write_);
    ::dup2(saved_, 0);
    ::close(saved_);
  }
  bool Write(std::string_view text) const {
    return write_ >= 0 &&
           ::write(write_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }

 private:
  int saved_ = -1;
  int write_ = -1;
};

TEST(LineReaderTest, ReadsStandardInputThroughStdinReader) {
  PipeOnStdin pipe;
  ASSERT_TRUE(pipe.Write("from descriptor 0\nnext\n"));
  LineReader in(std::make_unique<StdinReader>(), 0);
  EXPECT_EQ(in.TerminalFD(), -1);  // a pipe, no terminal
  EXPECT_EQ(show(in.ReadLine()), "from descriptor 0");
  EXPECT_EQ(show(in.ReadLine()), "next");
}

TEST(LineReaderTest, IsYes) {
  struct Case {
    std::string answer;
    bool want;
  } cases[] = {
      {"y", true},    {"Y", true},     {"yes", true}, {"  YeS \t", true},
      {"yEs", true},  {"", false},     {"n", false},  {"no", false},
      {"yep", false}, {"y es", false}, {"ye", false}, {"yess", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    EXPECT_EQ(IsYes(c.answer), c.want);
  }
}

// Successive questions read successive lines of the one reader; the end of input is no.
TEST(LineReaderTest, ReadYesReadsOneLineEach) {
  LineReader in(std::make_unique<StringReader>(" Yes \nn\n\n  spaced answer \t\nYEP\ny\r\nyes"));
  EXPECT_TRUE(ReadYes(in));
  EXPECT_FALSE(ReadYes(in));
  EXPECT_FALSE(ReadYes(in));  // empty line
  EXPECT_FALSE(ReadYes(in));
  EXPECT_FALSE(ReadYes(in));
  EXPECT_TRUE(ReadYes(in));               // carriage return before the line feed
  EXPECT_EQ(show(in.ReadLine()), "yes");  // the line after is left for the next read
  EXPECT_FALSE(ReadYes(in));              // end of input
}

}  // namespace
}  // namespace vesko::term
