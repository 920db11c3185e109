/*
 * Runs EncodeMetadata and Uploader against a fake transport that records requests, so no network
 * is involved. Each test scripts the answers, as a queue in answers or a function in respond,
 * calls Create or Transfer, then compares the result or exact error text, and often the recorded
 * requests, with what it expects. Append is reached only through Transfer, so its failures show up
 * as Transfer's errors. The fake lives as long as one test, so tables that count requests clear
 * the recording before each case.
 */
#include "tus/tus.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test/support/fake_transport.h"

namespace vesko::tus {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

using Sent = testkit::FakeTransport::Recorded;
using Answer = testkit::FakeTransport::Answer;

// Member order matters: client_ is constructed from fake_, so fake_ has to be declared first.
// GoogleTest builds a new fixture for each TEST_F, so scripted answers never leak from one test
// into another, only from one table case into the next.
class TusTest : public ::testing::Test {
 protected:
  // A new temporary file with content, opened for reading.
  File WriteData(const std::string& content) {
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and so can't be
    // used in a function that returns a File.
    auto temp = TempFile::Create("vesko-tus-test-*");
    EXPECT_TRUE(temp);
    EXPECT_TRUE(temp->file().Write(AsBytes(content)));
    auto f = File::Open(temp->path());
    EXPECT_TRUE(f);
    // The fixture keeps the TempFile until the test ends, and the read failure test finds the path
    // of its latest file through temps_.back().
    temps_.push_back(std::move(*temp));
    return std::move(*f);
  }
  http::Headers Identity() {
    http::Headers h;
    h.Set("X-Vesko-User-ID", "user-1");
    return h;
  }

  // Shared with client_, so a test can still script answers and inspect requests after the client
  // has been built.
  std::shared_ptr<testkit::FakeTransport> fake_ = std::make_shared<testkit::FakeTransport>();
  http::Client client_{fake_};
  std::vector<TempFile> temps_;
};

// An empty value still leaves its key and the space after it, as in "note ", and an empty list
// gives an empty string with no separator.
TEST(EncodeTest, Metadata) {
  EXPECT_EQ(EncodeMetadata({{"filename", "a.zip"}, {"encrypted", "false"}, {"note", ""}}),
            "filename YS56aXA=,encrypted ZmFsc2U=,note ");
  EXPECT_EQ(EncodeMetadata({}), "");
}

// The creation URL ends in a slash, so "abc" lands below upload/, while "../files/abc?x=1"
// replaces that last segment and keeps its query. "//cdn.example/u/1" takes only the scheme from
// the creation URL.
TEST_F(TusTest, CreateSendsHeadersAndResolvesLocation) {
  struct {
    std::string location, want;
  } cases[] = {
      {"http://other:9/files/abc", "http://other:9/files/abc"},
      {"/api/v1/upload/abc", "http://127.0.0.1:8/api/v1/upload/abc"},
      {"abc", "http://127.0.0.1:8/api/v1/upload/abc"},
      {"abc/", "http://127.0.0.1:8/api/v1/upload/abc/"},
      {"../files/abc?x=1", "http://127.0.0.1:8/api/v1/files/abc?x=1"},
      {"//cdn.example/u/1", "http://cdn.example/u/1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    fake_->requests.clear();
    fake_->answers = {{201, {{"Location", c.location}}}};
    Uploader up(client_, Identity());
    auto url = up.Create("http://127.0.0.1:8/api/v1/upload/", 42,
                         {{"filename", "x.zip"}, {"expiration", "15m"}});
    ASSERT_TRUE(url) << url.error().text();
    EXPECT_EQ(*url, c.want);
    ASSERT_EQ(fake_->requests.size(), 1u);
    const Sent& s = fake_->requests[0];
    EXPECT_EQ(s.method, "POST");
    EXPECT_EQ(s.url, "http://127.0.0.1:8/api/v1/upload/");
    EXPECT_EQ(s.body, "");
    // ElementsAre also pins the order: Create sets its own headers first, then AddHeaders appends
    // Tus-Resumable and the extra ones.
    EXPECT_THAT(s.headers.entries(),
                ElementsAre(Pair("Content-Length", "0"), Pair("Upload-Length", "42"),
                            Pair("Upload-Metadata", "filename eC56aXA=,expiration MTVt"),
                            Pair("Tus-Resumable", "1.0.0"), Pair("X-Vesko-User-ID", "user-1")));
  }
}

// A 409 gets the generic text here because Create passes Step::kCreate; only an append reports it
// as an offset mismatch. The 200 case carries a usable Location and still fails, since the status
// is checked before the header is read.
TEST_F(TusTest, CreateFailures) {
  struct {
    Answer answer;
    std::string want;
  } cases[] = {
      {{412, {}}, "protocol version mismatch."},
      {{413, {}}, "upload body is to large."},
      {{409, {}}, "unexpected status code: 409"},
      {{200, {{"Location", "x"}}}, "unexpected status code: 200"},
      {{500, {}}, "unexpected status code: 500"},
      {{201, {}}, "missing Location header"},
      {{201, {{"Location", "http://[::1"}}},
       "invalid Location header \"http://[::1\": bad IPv6 address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    fake_->answers = {c.answer};
    Uploader up(client_, Identity());
    auto url = up.Create("http://127.0.0.1:8/api/v1/upload/", 1, {});
    ASSERT_FALSE(url);
    EXPECT_EQ(url.error().text(), c.want);
  }
}

// The scheme is checked on the resolved URL, so a relative Location passes by inheriting https,
// while an absolute http one fails even on the service's own host.
TEST_F(TusTest, AnHttpsServiceCannotSendTheUploadToPlainHttp) {
  struct {
    std::string location;
    std::string want;  // the upload URL, or the error
    bool ok;
  } cases[] = {
      {"http://evil.example/u/1",
       "insecure upload URL \"http://evil.example/u/1\": the service uses https", false},
      {"http://vesko.example/api/v1/upload/1",
       "insecure upload URL \"http://vesko.example/api/v1/upload/1\": the service uses https",
       false},
      // Upload hosts behind a service are common; over https they are fine.
      {"https://uploads.example/u/1", "https://uploads.example/u/1", true},
      {"/api/v1/upload/1", "https://vesko.example/api/v1/upload/1", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    fake_->answers = {{201, {{"Location", c.location}}}};
    Uploader up(client_, Identity());
    auto url = up.Create("https://vesko.example/api/v1/upload/", 1, {});
    if (c.ok) {
      ASSERT_TRUE(url) << url.error().text();
      EXPECT_EQ(*url, c.want);
    } else {
      ASSERT_FALSE(url);
      EXPECT_EQ(url.error().text(), c.want);
    }
  }
}

// The creation answer may send the archive to another host; the caller's identity goes
// only to the service, as across a redirect.
TEST_F(TusTest, CredentialsStayWithTheServiceWhenTheUploadURLIsElsewhere) {
  // Origins are compared by scheme, host and port. Port 8443 on the same host therefore counts as
  // elsewhere, while VESKO.example:443 is still the service, because host case and the default
  // https port make no difference.
  struct {
    std::string location;
    bool keeps;
  } cases[] = {
      {"https://uploads.example/u/1", false},
      {"https://vesko.example:8443/u/1", false},
      {"//evil.example/api/v1/upload/1", false},
      {"/api/v1/upload/1", true},
      {"https://VESKO.example:443/api/v1/upload/1", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    fake_->requests.clear();
    // One answer for the creation and one for the append: 3 bytes fit in a single default chunk,
    // and the returned offset 3 ends the transfer.
    fake_->answers = {{201, {{"Location", c.location}}}, {204, {{"Upload-Offset", "3"}}}};
    http::Headers extra;
    extra.Set("X-Vesko-User-ID", "user-1");
    extra.Set("Authorization", "Bearer tok-1");
    extra.Set("Cookie", "s=1");
    // Not a credential header, so it must reach the upload host in every case.
    extra.Set("X-Trace", "t-1");
    Uploader up(client_, extra);
    auto url = up.Create("https://vesko.example/api/v1/upload/", 3, {});
    ASSERT_TRUE(url) << url.error().text();
    File f = WriteData("abc");
    // Has to be the same Uploader that ran Create, since that call stored the origin AddHeaders
    // compares with.
    ASSERT_TRUE(up.Transfer(*url, f, 3, {}));
    ASSERT_EQ(fake_->requests.size(), 2u);
    const Sent& create = fake_->requests[0];
    EXPECT_EQ(create.headers.Get("X-Vesko-User-ID"), "user-1");
    EXPECT_EQ(create.headers.Get("Authorization"), "Bearer tok-1");
    const Sent& patch = fake_->requests[1];
    EXPECT_EQ(patch.method, "PATCH");
    EXPECT_EQ(patch.body, "abc");
    EXPECT_EQ(patch.headers.Get("Tus-Resumable"), "1.0.0");
    EXPECT_EQ(patch.headers.Get("X-Trace"), "t-1");
    for (const char* name : {"X-Vesko-User-ID", "Authorization", "Cookie"}) {
      SCOPED_TRACE(name);
      EXPECT_EQ(patch.headers.Has(name), c.keeps);
    }
  }
}

TEST_F(TusTest, TransferCutsChunksAtTheChunkSize) {
  struct {
    std::string data;
    std::vector<std::string> bodies;
  } cases[] = {
      {"", {}},
      {"abc", {"abc"}},
      {"abcd", {"abcd"}},
      {"abcde", {"abcd", "e"}},
      {"abcdefghi", {"abcd", "efgh", "i"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    fake_->requests.clear();
    // Plays a server that keeps whatever it is sent. For "abcde" it answers 0 + 4 = 4, then 4 + 1
    // = 5, which equals the size and ends the loop.
    fake_->respond = [](const Sent& s) {
      int64_t offset = std::stoll(s.headers.Get("Upload-Offset").value());
      return Answer{
          204, {{"Upload-Offset", std::to_string(offset + static_cast<int64_t>(s.body.size()))}}};
    };
    File f = WriteData(c.data);
    Uploader up(client_, Identity(), 4);
    std::vector<int64_t> offsets;
    // Create never ran on this Uploader, so no service origin is known and the identity header
    // goes out with every append.
    Status st = up.Transfer("http://h/u/1", f, static_cast<int64_t>(c.data.size()),
                            [&](int64_t o) { offsets.push_back(o); });
    ASSERT_TRUE(st) << st.error().text();
    std::vector<std::string> bodies;
    std::vector<int64_t> want_offsets;
    // Sum of the bodies seen so far: before the addition it is the Upload-Offset the request must
    // carry, after it the value on_offset must have received.
    int64_t at = 0;
    for (const Sent& s : fake_->requests) {
      bodies.push_back(s.body);
      EXPECT_EQ(s.method, "PATCH");
      EXPECT_EQ(s.url, "http://h/u/1");
      EXPECT_TRUE(s.replayable);
      EXPECT_EQ(s.content_length, static_cast<int64_t>(s.body.size()));
      EXPECT_THAT(s.headers.entries(),
                  ElementsAre(Pair("Content-Type", "application/offset+octet-stream"),
                              Pair("Content-Length", std::to_string(s.body.size())),
                              Pair("Upload-Offset", std::to_string(at)),
                              Pair("Tus-Resumable", "1.0.0"), Pair("X-Vesko-User-ID", "user-1")));
      at += static_cast<int64_t>(s.body.size());
      want_offsets.push_back(at);
    }
    EXPECT_EQ(bodies, c.bodies);
    EXPECT_EQ(offsets, want_offsets);
  }
}

TEST_F(TusTest, TransferContinuesFromTheServersOffset) {
  File f = WriteData("0123456789");
  // The second append starts at 2, where the server stopped, not at 4, so bytes 2 and 3 are sent
  // twice.
  fake_->answers = {{204, {{"Upload-Offset", "2"}}},  // 4 sent, 2 kept
                    {204, {{"Upload-Offset", "6"}}},
                    {204, {{"Upload-Offset", "10"}}}};
  Uploader up(client_, Identity(), 4);
  std::vector<int64_t> offsets;
  ASSERT_TRUE(up.Transfer("http://h/u/1", f, 10, [&](int64_t o) { offsets.push_back(o); }));
  std::vector<std::string> bodies;
  for (const Sent& s : fake_->requests) bodies.push_back(s.body);
  EXPECT_THAT(bodies, ElementsAre("0123", "2345", "6789"));
  EXPECT_THAT(offsets, ElementsAre(2, 6, 10));
}

// Each case ends after one request, as Transfer doesn't retry a failed append. "-1" is refused for
// its sign and "3 " because the number must fill the whole header; 11 parses, and Transfer rejects
// it against the size.
TEST_F(TusTest, AppendFailures) {
  struct {
    Answer answer;
    std::string want;
  } cases[] = {
      {{409, {}}, "upload offset mismatch."},
      {{412, {}}, "protocol version mismatch."},
      {{413, {}}, "upload body is to large."},
      {{500, {}}, "unexpected status code: 500"},
      {{200, {{"Upload-Offset", "3"}}}, "unexpected status code: 200"},
      {{204, {}}, "invalid Upload-Offset header \"\""},
      {{204, {{"Upload-Offset", "abc"}}}, "invalid Upload-Offset header \"abc\""},
      {{204, {{"Upload-Offset", "-1"}}}, "invalid Upload-Offset header \"-1\""},
      {{204, {{"Upload-Offset", "3 "}}}, "invalid Upload-Offset header \"3 \""},
      {{204, {{"Upload-Offset", "11"}}}, "upload offset 11 is beyond the upload size 10"},
  };
  File f = WriteData("0123456789");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    fake_->requests.clear();
    fake_->answers = {c.answer};
    Uploader up(client_, Identity(), 4);
    Status st = up.Transfer("http://h/u/1", f, 10, {});
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), c.want);
    EXPECT_EQ(fake_->requests.size(), 1u);
  }
}

// Three answers of 0 in a row reach the stall limit well before the 12 appends that 10 bytes in
// chunks of 4 would allow, so the stall error is the one reported.
TEST_F(TusTest, TransferStopsWhenTheOffsetNeverAdvances) {
  File f = WriteData("0123456789");
  fake_->respond = [](const Sent&) { return Answer{204, {{"Upload-Offset", "0"}}}; };
  Uploader up(client_, Identity(), 4);
  Status st = up.Transfer("http://h/u/1", f, 10, {});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "upload offset stopped advancing at 0");
  EXPECT_EQ(fake_->requests.size(), static_cast<size_t>(kMaxStalledAppends));
}

// An offset that goes up and down never stalls for long, yet never arrives: the appends a
// transfer may take are bounded by its size.
TEST_F(TusTest, TransferStopsWhenTheOffsetGoesUpAndDown) {
  File f = WriteData("0123456789");
  // The offset alternates between 4 and 2. A step down counts as one stall and the next step up
  // resets the count, so only the limit on total appends can end the transfer.
  fake_->respond = [](const Sent& s) {
    if (s.index > 1000) return Answer{500, {}};  // a runaway loop ends here rather than never
    return Answer{204, {{"Upload-Offset", s.index % 2 == 0 ? "4" : "2"}}};
  };
  Uploader up(client_, Identity(), 4);
  Status st = up.Transfer("http://h/u/1", f, 10, {});
  ASSERT_FALSE(st);
  // 10 bytes in chunks of 4 take 3 appends; kMaxAppendsPerChunk times that is the most.
  EXPECT_EQ(st.error().text(), "upload offset did not reach 10 within 12 appends");
  EXPECT_EQ(fake_->requests.size(), 12u);
}

TEST_F(TusTest, ReadFailureOfTheFileFailsTheAppend) {
  // The file is shorter than the size the caller announced.
  File f = WriteData("01");
  // Offset 4 would complete the transfer, so the test can fail only through the short read, not
  // through the server's answer.
  fake_->respond = [](const Sent&) { return Answer{204, {{"Upload-Offset", "4"}}}; };
  Uploader up(client_, Identity(), 4);
  Status st = up.Transfer("http://h/u/1", f, 4, {});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(),
            "PATCH http://h/u/1: read " + temps_.back().path() + ": unexpected end of file");
}

}  // namespace
}  // namespace vesko::tus
