#include "json/codec.h"

#include <gtest/gtest.h>

#include "test/support/readers.h"

namespace vesko::json {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

std::string errorOf(const Status& s) { return s ? "<ok>" : s.error().text(); }

TEST(JsonCodecTest, DecodeFirstValueReadsOnlyTheFirstValue) {
  struct Case {
    std::string input;
    std::string want;  // dump() of the value, or the error text
  } cases[] = {
      {R"({"a": 1} {"a": 2})", R"({"a":1})"},
      {"  [1,2]garbage", "[1,2]"},
      {"7\n", "7"},
      {"", "the text ends before its JSON value is complete"},
      {"   \n", "the text ends before its JSON value is complete"},
      {R"({"a": )", "the text ends before its JSON value is complete"},
      {"{x",
       "parse error at line 1, column 2: syntax error while parsing object key - invalid "
       "literal; last read: '{x'; expected string literal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto v = DecodeFirstValue(c.input);
    EXPECT_EQ(v ? v->dump() : v.error().text(), c.want);
  }
  EXPECT_TRUE(DecodeFirstValue("").error().Is(ErrorKind::kEndOfInput));
}

// A reader that fails after handing out its text.
class FailingReader final : public Reader {
 public:
  Result<size_t> Read(std::span<std::byte> buf) override {
    if (!sent_) {
      sent_ = true;
      std::string_view part = "{\"a\":";
      std::memcpy(buf.data(), part.data(), part.size());
      return part.size();
    }
    return Fail("connection reset");
  }

 private:
  bool sent_ = false;
};

TEST(JsonCodecTest, DecodeFirstValueReturnsTheReadError) {
  FailingReader src;
  auto v = DecodeFirstValue(src);
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().text(), "connection reset");
}

TEST(JsonCodecTest, AnEndlessValueStopsAtTheLimit) {
  testkit::EndlessReader src(R"({"name":"x"},)", R"({"items":[)");
  auto v = DecodeFirstValue(src);
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().text(), "JSON value longer than 1048576 bytes");
  EXPECT_TRUE(v.error().Is(ErrorKind::kTooLarge));
  EXPECT_EQ(src.pos(), kMaxJSONBody);
}

TEST(JsonCodecTest, AValueUpToTheLimitDecodes) {
  const std::string head = R"({"a":")";
  std::string text = head + std::string(kMaxJSONBody - head.size() - 2, 'x') + "\"}";
  ASSERT_EQ(text.size(), kMaxJSONBody);
  StringReader src(text + "trailing bytes that are never read");
  auto v = DecodeFirstValue(src);
  ASSERT_TRUE(v) << v.error().text();
  EXPECT_EQ((*v)["a"].get<std::string>().size(), kMaxJSONBody - head.size() - 2);
}

TEST(JsonCodecTest, DecodeFieldAppliesTheLenientRules) {
  json obj = json::parse(R"({"s": "text", "n": 42, "big": 3000000000, "neg": -2147483648,
      "f": 1.5, "b": true, "null": null, "q": "12", "u": 18446744073709551615})");
  std::string s = "old";
  int32_t n = 7;
  int64_t n64 = 0;
  bool b = false;

  EXPECT_EQ(errorOf(DecodeField(obj, "s", s)), "<ok>");
  EXPECT_EQ(s, "text");
  EXPECT_EQ(errorOf(DecodeField(obj, "absent", s)), "<ok>");
  EXPECT_EQ(errorOf(DecodeField(obj, "null", s)), "<ok>");
  EXPECT_EQ(s, "text");
  EXPECT_EQ(errorOf(DecodeField(obj, "n", n)), "<ok>");
  EXPECT_EQ(n, 42);
  EXPECT_EQ(errorOf(DecodeField(obj, "neg", n)), "<ok>");
  EXPECT_EQ(n, INT32_MIN);
  EXPECT_EQ(errorOf(DecodeField(obj, "big", n64)), "<ok>");
  EXPECT_EQ(n64, 3000000000);
  EXPECT_EQ(errorOf(DecodeField(obj, "b", b)), "<ok>");
  EXPECT_TRUE(b);

  struct Case {
    std::string key;
    std::string want;
  } int32_cases[] = {
      {"big",
       "\"big\": a whole number from -2147483648 to 2147483647 was expected, not 3000000000"},
      {"f", "\"f\": a whole number from -2147483648 to 2147483647 was expected, not 1.5"},
      {"q", "\"q\": a whole number from -2147483648 to 2147483647 was expected, not a string"},
      {"b", "\"b\": a whole number from -2147483648 to 2147483647 was expected, not true"},
      {"u",
       "\"u\": a whole number from -2147483648 to 2147483647 was expected, not 18446744073709551615"},
  };
  for (const auto& c : int32_cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(errorOf(DecodeField(obj, c.key, n)), c.want);
  }
  EXPECT_EQ(n, INT32_MIN);
  EXPECT_EQ(errorOf(DecodeField(obj, "n", s)), "\"n\": a string was expected, not 42");
  EXPECT_EQ(errorOf(DecodeField(obj, "s", b)), "\"s\": true or false was expected, not a string");
  EXPECT_EQ(
      errorOf(DecodeField(obj, "u", n64)),
      "\"u\": a whole number from -9223372036854775808 to 9223372036854775807 was expected, not 18446744073709551615");
}

TEST(JsonCodecTest, RequireObject) {
  EXPECT_EQ(errorOf(RequireObject(json::object())), "<ok>");
  EXPECT_EQ(errorOf(RequireObject(json(nullptr))), "<ok>");
  EXPECT_EQ(errorOf(RequireObject(json::array())), "a JSON object was expected, not an array");
  EXPECT_EQ(errorOf(RequireObject(json("x"))), "a JSON object was expected, not a string");
}

TEST(JsonCodecTest, EncodeJSON) {
  ordered_json v;
  v["server_url"] = "https://a.example/?x=<1>&y";
  v["empty"] = ordered_json::object();
  v["list"] = {1, "two", false};
  v["none"] = ordered_json::array();
  v["n"] = -5;
  EXPECT_EQ(EncodeJSON(v, JsonLayout::kIndented),
            "{\n"
            "    \"server_url\": \"https://a.example/?x=\\u003c1\\u003e\\u0026y\",\n"
            "    \"empty\": {},\n"
            "    \"list\": [\n"
            "        1,\n"
            "        \"two\",\n"
            "        false\n"
            "    ],\n"
            "    \"none\": [],\n"
            "    \"n\": -5\n"
            "}");
  EXPECT_EQ(EncodeJSON(v, JsonLayout::kCompact),
            R"({"server_url":"https://a.example/?x=\u003c1\u003e\u0026y","empty":{},)"
            R"("list":[1,"two",false],"none":[],"n":-5})");
}

TEST(JsonCodecTest, EncodeJSONEscapesTexts) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"plain", R"("plain")"},
      {"q\"b\\", R"("q\"b\\")"},
      {"\n\r\t\x01\x1f", R"("\n\r\t\u0001\u001f")"},
      {"caf\xc3\xa9 \xe2\x82\xac", "\"caf\xc3\xa9 \xe2\x82\xac\""},
      {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},
      {"bad\xff\xc3", R"("bad\ufffd\ufffd")"},
      {"\xc0\xaf", R"("\ufffd\ufffd")"},            // overlong "/"
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},  // a surrogate
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(EncodeJSON(ordered_json(c.in), JsonLayout::kCompact), c.want);
  }
}

}  // namespace
}  // namespace vesko::json
