#include "multipart/multipart.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>

namespace vesko::multipart {
namespace {

// Hands out data in reads of at most `step` bytes (the first read at most `first` bytes),
// then the end, or `fail` as an error when set.
class ChunkReader final : public vesko::Reader {
 public:
  ChunkReader(std::string data, size_t step, size_t first = SIZE_MAX,
              std::optional<std::string> fail = std::nullopt)
      : data_(std::move(data)), step_(step), first_(first), fail_(std::move(fail)) {}
  Result<size_t> Read(std::span<std::byte> buf) override {
    if (pos_ == data_.size()) {
      if (fail_) return Fail(*fail_);
      return size_t{0};
    }
    size_t limit = reads_++ == 0 ? std::min(first_, step_) : step_;
    if (limit == 0) limit = 1;
    size_t n = std::min({buf.size(), limit, data_.size() - pos_});
    std::memcpy(buf.data(), data_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  std::string data_;
  size_t step_;
  size_t first_;
  std::optional<std::string> fail_;
  size_t pos_ = 0;
  size_t reads_ = 0;
};

// Every part as "[form name|file name]body\n", then "END" or "ERR text"; a failing part
// body shows as "<ERR text>".
std::string Describe(multipart::PartsReader& r, size_t read_size = 7) {
  std::string out;
  for (;;) {
    Result<Part*> p = r.Next();
    if (!p) return out + "ERR " + p.error().text();
    if (*p == nullptr) return out + "END";
    out += "[" + (*p)->FormName() + "|" + (*p)->FileName() + "]";
    std::string buf(read_size, '\0');
    for (;;) {
      Result<size_t> n = (*p)->Read(std::as_writable_bytes(std::span(buf)));
      if (!n) {
        out += "<ERR " + n.error().text() + ">";
        break;
      }
      if (*n == 0) break;
      out.append(buf, 0, *n);
    }
    out += "\n";
  }
}

std::string DescribeBody(const std::string& body, size_t step, size_t first = SIZE_MAX,
                         size_t buffer_size = PartsReader::kDefaultBufferSize) {
  ChunkReader src(body, step, first);
  PartsReader r(src, "xyz", buffer_size);
  return Describe(r);
}

const std::string kTwoParts =
    "preamble line\r\n--xyz is not it\r\n"
    "--xyz\r\n"
    "Content-Disposition: form-data; name=\"meta\"\r\n"
    "\r\n"
    "--xyz-not\r\n--xyzz\r\n--xy\r\n-\r\n\r\n"
    "\r\n--xyz\t \r\n"
    "content-disposition: form-data;\r\n"
    "  name=\"file\"; filename=\"dir/archive.zip\"\r\n"
    "Content-Type: application/octet-stream\r\n"
    "\r\n"
    "PK\x03\x04\r\n\r\n-- xyz\r--\n"
    "\r\n--xyz--  \r\n"
    "epilogue, never read\r\n--xyz\r\nbroken";
const std::string kTwoPartsWant =
    "[meta|]--xyz-not\r\n--xyzz\r\n--xy\r\n-\r\n\r\n\n"
    "[file|archive.zip]PK\x03\x04\r\n\r\n-- xyz\r--\n\n"
    "END";

TEST(MultipartTest, EverySplitPointAndReadSize) {
  for (size_t first = 0; first <= kTwoParts.size(); ++first) {
    SCOPED_TRACE("first read " + std::to_string(first));
    ASSERT_EQ(DescribeBody(kTwoParts, SIZE_MAX, first), kTwoPartsWant);
  }
  for (size_t step = 1; step <= kTwoParts.size(); ++step) {
    SCOPED_TRACE("reads of " + std::to_string(step));
    ASSERT_EQ(DescribeBody(kTwoParts, step), kTwoPartsWant);
    ASSERT_EQ(DescribeBody(kTwoParts, step, SIZE_MAX, 0), kTwoPartsWant) << "smallest buffer";
  }
}

TEST(MultipartTest, Bodies) {
  struct Case {
    std::string name;
    std::string body;
    std::string want;
  } cases[] = {
      {"empty body", "", "ERR the multipart body ends before its closing boundary"},
      {"preamble only", "just text\r\n", "ERR the multipart body ends before its closing boundary"},
      {"closing boundary only", "--xyz--", "END"},
      {"closing boundary without line end", "--xyz\r\n\r\nA\r\n--xyz--", "[|]A\nEND"},
      {"empty part bodies", "--xyz\r\n\r\n--xyz\r\n\r\n\r\n--xyz--\r\n", "[|]\n[|]\nEND"},
      {"bare line feeds",
       "--xyz\n"
       "Content-Disposition: form-data; name=file\n\nA\r\nB\n--xyz--\n",
       "[file|]A\r\nB\nEND"},
      {"part not read to the end is skipped", "--xyz\r\n\r\nskipped\r\n--xyz\r\n\r\nB\r\n--xyz--",
       "[|]skipped\n[|]B\nEND"},
      {"body ends inside a part",
       "--xyz\r\nContent-Disposition: form-data; name=file\r\n\r\nhalf of the archi",
       "[file|]half of the archi<ERR the multipart body ends inside a part>\nERR the multipart body ends before its closing boundary"},
      // What could still be the start of a boundary is held back; the part fails anyway.
      {"body ends inside a part after a line end", "--xyz\r\n\r\nabc\r\n",
       "[|]abc<ERR the multipart body ends inside a part>\nERR the multipart body ends before its closing boundary"},
      {"body ends inside a possible boundary", "--xyz\r\n\r\nabc\r\n--x",
       "[|]abc<ERR the multipart body ends inside a part>\nERR the multipart body ends before its closing boundary"},
      {"no closing boundary", "--xyz\r\n\r\nabc\r\n--xyz",
       "[|]abc\nERR the multipart body ends before its closing boundary"},
      {"no closing boundary after line", "--xyz\r\n\r\nabc\r\n--xyz\r\n",
       "[|]abc\nERR the multipart body ends inside a part's header"},
      {"body ends inside the header", "--xyz\r\nContent-Disposition: form-da",
       "ERR the multipart body ends inside a part's header"},
      {"header line without colon", "--xyz\r\nbogus\r\n\r\n",
       "ERR a part's header has a malformed line: bogus"},
      {"header name with a space", "--xyz\r\nContent Type: x\r\n\r\n",
       "ERR a part's header has a malformed line: Content Type: x"},
      {"continuation first", "--xyz\r\n name: x\r\n\r\n",
       "ERR a part's header begins with a continuation line:  name: x"},
      {"junk after a boundary", "--xyz\r\n\r\nA\r\n--xyz junk\r\n",
       "[|]A\nERR a new part was expected, not the line \"--xyz junk\\r\\n\""},
      {"junk after an empty part", "--xyz\r\n\r\n--xyz x\r\n",
       "[|]\nERR a stray line between multipart parts: \"--xyz x\\r\\n\""},
      {"attachment is not form data",
       "--xyz\r\nContent-Disposition: attachment; name=file; filename=\"/etc/x/\"\r\n\r\nA\r\n--xyz--",
       "[|x]A\nEND"},
      {"unparsable disposition",
       "--xyz\r\nContent-Disposition: form-data; name\r\n\r\nA\r\n--xyz--", "[|]A\nEND"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DescribeBody(c.body, SIZE_MAX), c.want);
    EXPECT_EQ(DescribeBody(c.body, 1), c.want) << "one byte at a time";
  }
}

TEST(MultipartTest, HeaderFields) {
  ChunkReader src(
      "--xyz\r\ncontent-TYPE:  text/plain \r\nX-Long: one\r\n\t two \r\nX-Long: again\r\n\r\n\r\n--xyz--",
      3);
  PartsReader r(src, "xyz");
  Result<Part*> p = r.Next();
  ASSERT_TRUE(p.has_value() && *p != nullptr);
  using Fields = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ((*p)->header().fields(),
            (Fields{{"Content-Type", "text/plain"}, {"X-Long", "one two"}, {"X-Long", "again"}}));
  EXPECT_EQ((*p)->header().Get("CONTENT-type"), "text/plain");
  EXPECT_EQ((*p)->header().Get("x-long"), "one two");
  EXPECT_EQ((*p)->header().Get("Content-Disposition"), "");
  Result<Part*> end = r.Next();
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(*end, nullptr);
  end = r.Next();
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(*end, nullptr) << "stays at the end";
}

TEST(MultipartTest, FileNameKeepsOnlyLastElement) {
  struct Case {
    std::string disposition;
    std::string want;
  } cases[] = {
      {"form-data; name=file; filename=\"a.zip\"", "a.zip"},
      {"form-data; name=file; filename=\"../../etc/passwd\"", "passwd"},
      {"form-data; name=file; filename=\"dir/\"", "dir"},
      {"form-data; name=file; filename=\"/\"", "/"},
      {"form-data; name=file; filename=\"..\"", ".."},
      {"form-data; name=file", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.disposition);
    ChunkReader src("--xyz\r\nContent-Disposition: " + c.disposition + "\r\n\r\n\r\n--xyz--", 100);
    PartsReader r(src, "xyz");
    Result<Part*> p = r.Next();
    ASSERT_TRUE(p.has_value() && *p != nullptr);
    EXPECT_EQ((*p)->FileName(), c.want);
  }
}

TEST(MultipartTest, StreamErrorsPassThrough) {
  ChunkReader src("--xyz\r\n\r\nsome data", 4, SIZE_MAX, "read tcp: connection reset by peer");
  PartsReader r(src, "xyz");
  EXPECT_EQ(Describe(r),
            "[|]some data<ERR read tcp: connection reset by peer>\n"
            "ERR cannot read the multipart body: read tcp: connection reset by peer");
}

TEST(MultipartTest, LinesLongerThanTheBuffer) {
  std::string long_line(300, 'p');
  {
    SCOPED_TRACE("in the preamble they are skipped");
    ChunkReader src(
        long_line + "\r\n--xyz\r\n\r\n" + long_line + "\r\n" + long_line + "\r\n--xyz--", 999);
    PartsReader r(src, "xyz", 100);
    EXPECT_EQ(Describe(r, 4096), "[|]" + long_line + "\r\n" + long_line + "\nEND");
  }
  {
    SCOPED_TRACE("a first boundary padded past the buffer is an error, never skipped");
    std::string blanks(300, ' ');
    // The last: the buffer of 100 bytes fills up just after the line's CR.
    for (const std::string& line : {"--xyz" + blanks, "--xyz--" + blanks, "--xyz \t" + blanks,
                                    "--xyz" + std::string(94, ' ')}) {
      SCOPED_TRACE(line.size());
      ChunkReader src(line + "\r\nX: 1\r\n\r\nA\r\n--xyz--", 999);
      PartsReader r(src, "xyz", 100);
      EXPECT_EQ(Describe(r), "ERR a line between multipart parts is too long");
    }
  }
  {
    SCOPED_TRACE("between parts they are an error");
    ChunkReader src("--xyz\r\n\r\nA\r\n--xyz\r\n\r\nB\r\n--xyz " + long_line, 999);
    PartsReader r(src, "xyz", 100);
    EXPECT_EQ(Describe(r), "[|]A\n[|]B\nERR a line between multipart parts is too long");
  }
  {
    SCOPED_TRACE("in a part header they are too large");
    ChunkReader src("--xyz\r\nX: " + long_line + "\r\n\r\n", 999);
    PartsReader r(src, "xyz", 100);
    EXPECT_EQ(Describe(r), "ERR a part's header is too large");
  }
}

TEST(MultipartTest, EmptyBoundary) {
  ChunkReader src("--\r\n\r\n", 10);
  PartsReader r(src, "");
  EXPECT_EQ(Describe(r), "ERR the multipart boundary is empty");
}

// A part body made up on the fly: `size` bytes of a pattern full of near-boundaries.
class PatternReader final : public vesko::Reader {
 public:
  PatternReader(std::string head, uint64_t size, std::string tail)
      : head_(std::move(head)), size_(size), tail_(std::move(tail)) {}
  static char At(uint64_t i) {
    static const std::string kPattern = "0123456789\r\n--bound\r\n--boundar\r\n-";
    return kPattern[i % kPattern.size()];
  }
  Result<size_t> Read(std::span<std::byte> buf) override {
    size_t n = 0;
    uint64_t total = head_.size() + size_ + tail_.size();
    while (n < buf.size() && pos_ < total) {
      char c = pos_ < head_.size()           ? head_[pos_]
               : pos_ < head_.size() + size_ ? At(pos_ - head_.size())
                                             : tail_[pos_ - head_.size() - size_];
      buf[n++] = static_cast<std::byte>(c);
      ++pos_;
    }
    return n;
  }

 private:
  std::string head_;
  uint64_t size_;
  std::string tail_;
  uint64_t pos_ = 0;
};

TEST(MultipartTest, BigPartStreamsThroughTheFixedBuffer) {
  constexpr uint64_t kSize = 64ull << 20;
  PatternReader src("--boundary\r\nContent-Disposition: form-data; name=file\r\n\r\n", kSize,
                    "\r\n--boundary--\r\n");
  PartsReader r(src, "boundary");
  Result<Part*> p = r.Next();
  ASSERT_TRUE(p.has_value() && *p != nullptr);
  EXPECT_EQ((*p)->FormName(), "file");
  std::vector<std::byte> buf(32 * 1024);
  uint64_t got = 0;
  bool same = true;
  for (;;) {
    Result<size_t> n = (*p)->Read(buf);
    ASSERT_TRUE(n.has_value()) << n.error().text();
    if (*n == 0) break;
    for (size_t i = 0; i < *n && same; ++i)
      same = static_cast<char>(buf[i]) == PatternReader::At(got + i);
    got += *n;
  }
  EXPECT_EQ(got, kSize);
  EXPECT_TRUE(same);
  Result<Part*> end = r.Next();
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(*end, nullptr);
}

}  // namespace
}  // namespace vesko::multipart
