#include "multipart/mediatype.h"

#include <gtest/gtest.h>

namespace vesko::multipart {
namespace {

TEST(ParseMediaTypeTest, Accepts) {
  using Params = std::map<std::string, std::string>;
  struct Case {
    std::string in;
    std::string type;
    Params params;
  } cases[] = {
      {"text/plain", "text/plain", {}},
      {"Text/HTML; Charset=UTF-8", "text/html", {{"charset", "UTF-8"}}},
      {"form-data; name=\"foo\"", "form-data", {{"name", "foo"}}},
      {" form-data ; name=foo", "form-data", {{"name", "foo"}}},
      {"FORM-DATA;name=\"foo\"", "form-data", {{"name", "foo"}}},
      {"form-data; key=value;  blah=\"value\";name=\"foo\" ",
       "form-data",
       {{"key", "value"}, {"blah", "value"}, {"name", "foo"}}},
      {"multipart/form-data; boundary=abc;", "multipart/form-data", {{"boundary", "abc"}}},
      {"multipart/form-data; boundary=\"----=_Part 1; x\"",
       "multipart/form-data",
       {{"boundary", "----=_Part 1; x"}}},
      {"multipart/mixed; BOUNDARY = \"xyz\" ", "multipart/mixed", {{"boundary", "xyz"}}},
      {"text/plain; a=1; A=1", "text/plain", {{"a", "1"}}},
      {"form-data; name=\"file\"; filename=\"C:\\dev\\go\\robots.txt\"",
       "form-data",
       {{"name", "file"}, {"filename", "C:\\dev\\go\\robots.txt"}}},
      {"form-data; filename=\"a\\\"b\\\\c\"", "form-data", {{"filename", "a\"b\\c"}}},
      {"form-data; filename=\"\"", "form-data", {{"filename", ""}}},
      {"attachment; filename*=UTF-8''na%C3%AFve%20file.txt",
       "attachment",
       {{"filename", "na\u00efve file.txt"}}},
      {"application/x-stuff; title*=us-ascii'en-us'This%20is%20%2A%2A%2Afun%2A%2A%2A",
       "application/x-stuff",
       {{"title", "This is ***fun***"}}},
      {"message/external-body; access-type=URL; URL*0=\"ftp://\";URL*1=\"cs.utk.edu/pub\"",
       "message/external-body",
       {{"access-type", "URL"}, {"url", "ftp://cs.utk.edu/pub"}}},
      {"attachment; filename*=latin1''x.txt", "attachment", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    Result<MediaType> got = ParseMediaType(c.in);
    ASSERT_TRUE(got.has_value()) << got.error().text();
    EXPECT_EQ(got->type, c.type);
    EXPECT_EQ(got->params, c.params);
  }
}

TEST(ParseMediaTypeTest, Rejects) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"", "no media type"},
      {"  ", "no media type"},
      {"/plain", "no media type"},
      {"; boundary=x", "no media type"},
      {"text plain", "expected \"/\" after the type"},
      {"text/", "expected a subtype after \"/\""},
      {"text/plain/x", "unexpected text after the subtype"},
      {"text/plain; charset", "invalid media type parameter"},
      {"text/plain; charset=", "invalid media type parameter"},
      {"text/plain; charset=\"utf-8", "invalid media type parameter"},
      {"text/plain; charset=\"a\nb\"", "invalid media type parameter"},
      {"text/plain; charset=utf-8;;", "invalid media type parameter"},
      {"text/plain; x=1 y=2", "invalid media type parameter"},
      {"multipart/mixed; boundary=a; Boundary=b", "duplicate media type parameter"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    Result<MediaType> got = ParseMediaType(c.in);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().text(), c.want);
  }
}

TEST(ParseMediaTypeTest, ParamOfAbsentNameIsEmpty) {
  Result<MediaType> got = ParseMediaType("multipart/form-data");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->Param("boundary"), "");
}

}  // namespace
}  // namespace vesko::multipart
