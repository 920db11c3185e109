/*
 * Runs tables of inputs through the URL functions and compares exact results: parsed parts, error
 * texts, origins, resolved references, the Referer form and the two escapers. Rows are
 * independent, and SCOPED_TRACE names the failing one. Error rows contain libcurl's own wording
 * with a lower-case first letter, so a libcurl that words a reason differently fails them.
 */
#include "http/url.h"

#include <gtest/gtest.h>

namespace vesko::http {
namespace {

TEST(ParseURLTest, Parts) {
  const struct {
    std::string in, scheme, host;
    int port;
    std::string path, raw_path, query;
  } cases[] = {
      {"HTTPS://Example.COM/a%20b?x=1&y=%20#frag", "https", "example.com", 443, "/a b", "/a%20b",
       "x=1&y=%20"},
      {"http://127.0.0.1:8080/start", "http", "127.0.0.1", 8080, "/start", "/start", ""},
      {"http://h", "http", "h", 80, "/", "/", ""},
      {"http://h:80/", "http", "h", 80, "/", "/", ""},
      {"https://h:8443", "https", "h", 8443, "/", "/", ""},
      {"http://[::1]:9/x/", "http", "[::1]", 9, "/x/", "/x/", ""},
      {"http://user:pw@h/p", "http", "h", 80, "/p", "/p", ""},
      {"http://h/a/../b/./c", "http", "h", 80, "/b/c", "/b/c", ""},
      {"http://h/files/a+b&c=d", "http", "h", 80, "/files/a+b&c=d", "/files/a+b&c=d", ""},
      {"http://h/caf%C3%A9", "http", "h", 80, "/caf\xc3\xa9", "/caf%C3%A9", ""},
      // A control character after decoding leaves the decoded path empty.
      {"http://h/a%0ab", "http", "h", 80, "", "/a%0ab", ""},
      {"ftp://h/x", "ftp", "h", 0, "/x", "/x", ""},
      {"custom://h:7/x?", "custom", "h", 7, "/x", "/x", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto u = ParseURL(c.in);
    // ASSERT rather than EXPECT, because the lines below dereference the result.
    ASSERT_TRUE(u) << u.error().text();
    EXPECT_EQ(u->scheme, c.scheme);
    EXPECT_EQ(u->host, c.host);
    EXPECT_EQ(u->port, c.port);
    EXPECT_EQ(u->path, c.path);
    EXPECT_EQ(u->raw_path, c.raw_path);
    EXPECT_EQ(u->query, c.query);
  }
}

// The text is ParseURL's prefix with the input quoted as given, then the reason. A relative path
// is refused since there is no base to take a scheme from, and 99999 since it is above 65535.
TEST(ParseURLTest, Errors) {
  const struct {
    std::string in, want;
  } cases[] = {
      {"http://[::1", "invalid URL \"http://[::1\": bad IPv6 address"},
      {"", "invalid URL \"\": malformed input to a URL function"},
      {"/relative/path", "invalid URL \"/relative/path\": bad scheme"},
      {"http://h:99999/",
       "invalid URL \"http://h:99999/\": port number was not a decimal number between 0 and 65535"},
      {"http://h/a b", "invalid URL \"http://h/a b\": malformed input to a URL function"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto u = ParseURL(c.in);
    ASSERT_FALSE(u);
    EXPECT_EQ(u.error().text(), c.want);
  }
}

TEST(ParseURLTest, Origin) {
  const struct {
    std::string a, b;
    bool same;
  } cases[] = {
      {"http://h/x", "http://h:80/y?z", true},
      {"HTTPS://H.example/", "https://h.example:443/other", true},
      {"http://h/", "https://h/", false},
      {"http://h/", "http://h:8080/", false},
      {"http://h/", "http://sub.h/", false},
      {"http://[::1]:9/", "http://[::1]:9/x", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " " + c.b);
    auto a = ParseURL(c.a);
    auto b = ParseURL(c.b);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->Origin() == b->Origin(), c.same);
  }
  auto u = ParseURL("HTTPS://Example.com/p").value();
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(u.Origin(), (Origin{"https", "example.com", 443}));
}

// For "../files/abc?x=1" the base directory is /api/v1/upload/; ".." climbs to /api/v1/ and the
// rest is appended. "//cdn.example/u/1" keeps only the scheme of the base, so port 8 is gone. The
// base's own "#top" does not survive in either fragment mode.
TEST(ResolveReferenceTest, Table) {
  const struct {
    std::string base, ref;
    Fragment fragment;
    std::string want;  // the URL, or the error text
    bool ok;
  } cases[] = {
      {"http://h:8/api/v1/upload/", "abc", Fragment::kKeep, "http://h:8/api/v1/upload/abc", true},
      {"http://h:8/api/v1/upload/", "/x", Fragment::kKeep, "http://h:8/x", true},
      {"http://h:8/api/v1/upload/", "../files/abc?x=1", Fragment::kKeep,
       "http://h:8/api/v1/files/abc?x=1", true},
      {"http://h:8/a", "//cdn.example/u/1", Fragment::kKeep, "http://cdn.example/u/1", true},
      {"https://h/a", "http://other:9/b", Fragment::kKeep, "http://other:9/b", true},
      {"http://h/a#top", "b#sec", Fragment::kKeep, "http://h/b#sec", true},
      {"http://h/a", "b#sec", Fragment::kDrop, "http://h/b", true},
      {"http://h/a", "http://[::1", Fragment::kKeep, "bad IPv6 address", false},
      {"/relative", "x", Fragment::kKeep, "bad scheme", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base + " + " + c.ref);
    auto got = ResolveReference(c.base, c.ref, c.fragment);
    if (c.ok) {
      ASSERT_TRUE(got) << got.error().text();
      EXPECT_EQ(*got, c.want);
    } else {
      // On an unexpected success the resolved URL is printed.
      ASSERT_FALSE(got) << *got;
      EXPECT_EQ(got.error().text(), c.want);
    }
  }
}

// Port and query stay in the result; an unparsable URL gives an empty string rather than an error.
TEST(RefererFormTest, DropsUserAndFragment) {
  EXPECT_EQ(RefererForm("http://u:pw@h:8/a?q=1#f"), "http://h:8/a?q=1");
  EXPECT_EQ(RefererForm("https://h/x"), "https://h/x");
  EXPECT_EQ(RefererForm("http://[::1"), "");
}

// A literal "+" must become "%2B", since a bare one stands for a space here. The row of control
// bytes passes its length because it starts with a zero byte, where a plain C string would end.
// Non-ASCII text is escaped byte by byte.
TEST(QueryEscapeTest, Table) {
  struct {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"AZaz09-_.~", "AZaz09-_.~"},
      {"a b", "a+b"},
      {"a+b&c=d/e?f#g%", "a%2Bb%26c%3Dd%2Fe%3Ff%23g%25"},
      {"WXYZ-0001", "WXYZ-0001"},
      {std::string("\x00\x1f\x7f", 3), "%00%1F%7F"},
      {"caf\xc3\xa9", "caf%C3%A9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(QueryEscape(c.in), c.want);
  }
}

// Unlike in a query, a space is "%20". Dots are escaped only when they are the whole segment:
// "..." and ".a" stay as they are, and in "../../victim/resource" the escaped slashes already make
// it a single segment.
TEST(PathEscapeTest, Table) {
  struct {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"AZaz09-_.~", "AZaz09-_.~"},
      {"f1", "f1"},
      {"3f2b9c1e-0d4a-4b7e-9a11-2c5d6e7f8a90", "3f2b9c1e-0d4a-4b7e-9a11-2c5d6e7f8a90"},
      {"a b", "a%20b"},
      {"a+b&c=d/e?f#g%;", "a%2Bb%26c%3Dd%2Fe%3Ff%23g%25%3B"},
      {"../../victim/resource", "..%2F..%2Fvictim%2Fresource"},
      {".", "%2E"},
      {"..", "%2E%2E"},
      {"...", "..."},
      {".a", ".a"},
      {std::string("\x00\x1f\x7f", 3), "%00%1F%7F"},
      {"caf\xc3\xa9", "caf%C3%A9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(PathEscape(c.in), c.want);
  }
}

}  // namespace
}  // namespace vesko::http
