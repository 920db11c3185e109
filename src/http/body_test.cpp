/*
 * Checks length, content, rewinding and error text of the in-memory, file-section and one-pass
 * bodies. Cases build a fresh body, drain it through one shared read loop, then rewind and see
 * whether it starts over or refuses. The file sections borrow the open File, so it is declared
 * ahead of them and outlives them.
 */
#include "http/body.h"

#include <gtest/gtest.h>

#include <functional>

#include "test/support/temp_dir.h"

namespace vesko::http {
namespace {

// Reads the body to its end in reads of at most step bytes.
std::string readAll(Body& body, size_t step = 3) {
  std::string out;
  // step must be above zero: an empty buffer can take no bytes, and the loop reads a count of 0 as
  // the end.
  std::vector<std::byte> buf(step);
  for (;;) {
    auto n = body.Read(buf);
    EXPECT_TRUE(n.has_value()) << n.error().text();
    if (!n || *n == 0) return out;
    out.append(reinterpret_cast<const char*>(buf.data()), *n);
  }
}

TEST(BodyTest, RewindableBodiesStartOverWithTheirLength) {
  testkit::TempDir dir;
  const std::string path = dir.write("chunks", "0123456789");
  auto file = File::Open(path);
  ASSERT_TRUE(file.has_value());

  // Sections count from byte 0: offset 2 with length 5 covers bytes 2 to 6, "23456", and offset 7
  // with length 3 stops exactly at the end of the ten-byte file.
  struct {
    std::string name;
    std::function<std::unique_ptr<Body>()> make;
    std::string want;
  } cases[] = {
      {"string", [] { return std::make_unique<StringBody>("hello world"); }, "hello world"},
      {"empty string", [] { return std::make_unique<StringBody>(""); }, ""},
      {"file section", [&] { return std::make_unique<FileSectionBody>(*file, 2, 5); }, "23456"},
      {"section at the end", [&] { return std::make_unique<FileSectionBody>(*file, 7, 3); }, "789"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<Body> body = c.make();
    EXPECT_EQ(body->Length(), static_cast<int64_t>(c.want.size()));
    EXPECT_TRUE(body->Rewindable());
    EXPECT_EQ(readAll(*body), c.want);
    ASSERT_TRUE(body->Rewind().has_value());
    EXPECT_EQ(readAll(*body, 64), c.want);
    // Rewound halfway through as well.
    std::byte one[1];
    ASSERT_TRUE(body->Rewind().has_value());
    (void)body->Read(one);
    // For the empty string the one-byte read got nothing, and rewinding must succeed all the same.
    ASSERT_TRUE(body->Rewind().has_value());
    EXPECT_EQ(readAll(*body), c.want);
  }
}

TEST(BodyTest, SectionPastTheFileEndFails) {
  testkit::TempDir dir;
  const std::string path = dir.write("short", "abc");
  auto file = File::Open(path);
  ASSERT_TRUE(file.has_value());
  // The section claims bytes 1 to 5 of a three-byte file. The first read yields the two that
  // exist, "bc"; the next must fail rather than report an end, as three bytes are still owed.
  FileSectionBody body(*file, 1, 5);
  EXPECT_EQ(body.Length(), 5);
  std::byte buf[16];
  auto first = body.Read(buf);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, 2u);
  auto second = body.Read(buf);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().text(), "read " + path + ": unexpected end of file");
}

TEST(BodyTest, StreamBodyIsReadOnce) {
  struct {
    std::string name;
    int64_t length;
  } cases[] = {{"known length", 6}, {"unknown length", -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StreamBody body(std::make_unique<StringReader>("stream"), c.length);
    EXPECT_EQ(body.Length(), c.length);
    EXPECT_FALSE(body.Rewindable());
    // Nothing left yet, so there is nothing to go back over.
    ASSERT_TRUE(body.Rewind().has_value());
    EXPECT_EQ(readAll(body), "stream");
    // Any read with a non-empty buffer marks the stream as started, so going back is refused from
    // here on.
    auto again = body.Rewind();
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().text(), "the request body cannot be sent again");
    EXPECT_TRUE(again.error().Is(ErrorKind::kNotReplayable));
  }
}

}  // namespace
}  // namespace vesko::http
