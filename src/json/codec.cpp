/*
 * Reads one JSON value from a Reader or a text, takes typed fields out of it, and writes JSON with
 * its own escaping and layout. Decoding runs from DecodeFirstValue through ReaderBuf into the
 * nlohmann parser; callers then use RequireObject and DecodeField on the result. A field that is
 * absent or null leaves the output variable as it was, so callers set defaults beforehand.
 * Mismatches are worded by WrongValue, and encoding is a recursive walk in appendValue.
 */
#include "json/codec.h"
#include "base/utf8.h"

#include <fmt/format.h>

#include <algorithm>
#include <istream>
#include <limits>
#include <new>
#include <optional>
#include <streambuf>

namespace vesko::json {

namespace {

using nlohmann::json;

// A stream buffer over a Reader, so the parser pulls only as many bytes as the first value
// needs, and never more than kMaxJSONBody: a server that sends a value without end must
// not grow the process until it dies. A read error, or a value going on past the limit,
// ends the stream and is kept for the caller.
class ReaderBuf final : public std::streambuf {
 public:
  // Keeps only a reference, so src must outlive the buffer.
  explicit ReaderBuf(Reader& src) : src_(src) {}
  // To be checked after parsing: the parser sees a failed read only as the end of its input.
  const std::optional<Error>& error() const { return error_; }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    // Once an error is kept, the source is not read again.
    if (error_) return traits_type::eof();
    // Counts bytes pulled, leading blanks included. Exactly kMaxJSONBody bytes are allowed; the
    // error comes only when the parser asks for more.
    if (pulled_ >= kMaxJSONBody) {
      error_ = Error(fmt::format("JSON value longer than {} bytes", kMaxJSONBody),
                     ErrorKind::kTooLarge);
      return traits_type::eof();
    }
    // Trims the last read to what the limit leaves: with 100 bytes to go it asks for 100, not
    // 4096. It cannot be 0 here, so a read of 0 bytes below does mean the end of the source.
    const size_t want = std::min(sizeof buf_, kMaxJSONBody - pulled_);
    auto n = src_.Read(std::as_writable_bytes(std::span<char>(buf_, want)));
    if (!n) {
      error_ = n.error();
      return traits_type::eof();
    }
    if (*n == 0) return traits_type::eof();
    pulled_ += *n;
    setg(buf_, buf_, buf_ + *n);
    return traits_type::to_int_type(*gptr());
  }

 private:
  Reader& src_;
  char buf_[4096];
  size_t pulled_ = 0;
  std::optional<Error> error_;
};

Error parseError(const json::parse_error& e) {
  std::string what = e.what();
  // The library has no separate type for input that was cut short, so its message text is matched.
  // Callers can tell this case by kEndOfInput.
  if (what.find("unexpected end of input") != std::string::npos) {
    return Error("the text ends before its JSON value is complete", ErrorKind::kEndOfInput);
  }
  // Drop the library's "[json.exception.parse_error.101] " tag.
  if (auto pos = what.find("] ");
      what.starts_with("[json.exception.") && pos != std::string::npos) {
    // The 2 covers "] ", so the text starts at the library's actual message.
    what.erase(0, pos + 2);
  }
  return Error(std::move(what));
}

Result<json> parseStream(std::istream& in) {
  json value;
  try {
    in >> value;
  } catch (const json::parse_error& e) {
    // parse_error derives from json::exception, so its handler has to stand before the general
    // one.
    return Fail(parseError(e));
  } catch (const json::exception& e) {
    // Reached by errors other than syntax, such as 1e999, a number too large for a double.
    return Fail(e.what());
  } catch (const std::bad_alloc&) {
    return Fail("out of memory decoding JSON");
  }
  return value;
}

// How a decoding error names the value it found: "a string", "3000000000", "true", ...
std::string describe(const json& v) {
  if (v.is_number() || v.is_boolean() || v.is_null()) return v.dump();
  // What is left is a string, array or object (binary and discarded never come from text).
  const std::string kind = v.type_name();
  // Gives "an object", "an array" or "a string"; the content is left out, so a message stays short
  // however large the value is.
  return (v.is_object() || v.is_array() ? "an " : "a ") + kind;
}

// The field's value when the key is present and not null.
const json* fieldOf(const json& obj, std::string_view key) {
  // Anything but an object counts as having no fields, so the null that RequireObject accepts
  // decodes like an empty object.
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return nullptr;
  // Points into obj, so it is valid only while obj lives unchanged.
  return &*it;
}

template <class Int>
Status decodeInt(const json& obj, std::string_view key, Int& out) {
  const json* v = fieldOf(obj, key);
  if (v == nullptr) return {};
  // is_number_integer is true for unsigned values as well, hence the second test. The parser
  // stores negative numbers as signed and the others as unsigned, so -5 comes here and 5 takes the
  // other branch.
  if (v->is_number_integer() && !v->is_number_unsigned()) {
    int64_t n = v->get<int64_t>();
    if (n >= std::numeric_limits<Int>::min() && n <= std::numeric_limits<Int>::max()) {
      out = static_cast<Int>(n);
      return {};
    }
  } else if (v->is_number_unsigned()) {
    uint64_t n = v->get<uint64_t>();
    // Compared as unsigned, so a value above the int64_t range cannot turn negative and pass. For
    // int32_t, 3000000000 exceeds 2147483647 and falls through to the error.
    if (n <= static_cast<uint64_t>(std::numeric_limits<Int>::max())) {
      out = static_cast<Int>(n);
      return {};
    }
  }
  // Fractions, numbers written like 1.0, strings and values out of range all end here, with out
  // untouched.
  return Fail(
      WrongValue(key,
                 fmt::format("a whole number from {} to {}", std::numeric_limits<Int>::min(),
                             std::numeric_limits<Int>::max()),
                 *v));
}

// Decodes one UTF-8 sequence at s[i]; returns its length, or 0 when it is not valid UTF-8.
void appendString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            out += "\\u00";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    char32_t code_point = 0;
    size_t len = DecodeUTF8(s.substr(i), code_point);
    if (len == 0) {
      out += "\\ufffd";
      ++i;
    } else if (code_point == 0x2028 || code_point == 0x2029) {
      // JSON allows U+2028 and U+2029 unescaped, but older JavaScript treats them as line ends
      // inside a string literal.
      out += code_point == 0x2028 ? "\\u2028" : "\\u2029";
      i += len;
    } else {
      out.append(s.substr(i, len));
      i += len;
    }
  }
  out.push_back('"');
}

void newline(std::string& out, JsonLayout layout, int depth) {
  if (layout == JsonLayout::kCompact) return;
  out.push_back('\n');
  // Four spaces a level: depth 2 gives a line break and eight spaces.
  out.append(static_cast<size_t>(depth) * 4, ' ');
}

void appendValue(std::string& out, const nlohmann::ordered_json& v, JsonLayout layout, int depth) {
  switch (v.type()) {
    case json::value_t::object: {
      // Without this an empty object would be spread over two lines in the indented layout.
      if (v.empty()) {
        out += "{}";
        return;
      }
      out.push_back('{');
      bool first = true;
      // ordered_json iterates in insertion order, so the keys come out as the caller added them.
      for (const auto& [key, item] : v.items()) {
        if (!first) out.push_back(',');
        first = false;
        newline(out, layout, depth + 1);
        appendString(out, key);
        out += layout == JsonLayout::kCompact ? ":" : ": ";
        appendValue(out, item, layout, depth + 1);
      }
      // Back at the container's own depth, so the closing brace lines up with the line that opened
      // it.
      newline(out, layout, depth);
      out.push_back('}');
      return;
    }
    case json::value_t::array: {
      if (v.empty()) {
        out += "[]";
        return;
      }
      out.push_back('[');
      bool first = true;
      for (const auto& item : v) {
        if (!first) out.push_back(',');
        first = false;
        newline(out, layout, depth + 1);
        appendValue(out, item, layout, depth + 1);
      }
      newline(out, layout, depth);
      out.push_back(']');
      return;
    }
    case json::value_t::string: appendString(out, v.get_ref<const std::string&>()); return;
    // Numbers, true, false and null. Strings must not come here: dump() throws on invalid UTF-8,
    // which appendString replaces.
    default: out += v.dump(); return;
  }
}

}  // namespace

Result<json> DecodeFirstValue(std::string_view text) {
  StringReader src{std::string(text)};
  return DecodeFirstValue(src);
}

Result<json> DecodeFirstValue(Reader& src) {
  // The buffer reads in chunks, so bytes of src after the value may already have been consumed and
  // are not given back.
  ReaderBuf buf(src);
  std::istream in(&buf);
  auto value = parseStream(in);
  // Goes before the parser's result. A read that fails halfway would otherwise be reported as JSON
  // that ends too early, hiding the real cause.
  if (buf.error()) return Fail(*buf.error());
  return value;
}

Status RequireObject(const json& value) {
  if (value.is_object() || value.is_null()) return {};
  return Fail(fmt::format("a JSON object was expected, not {}", describe(value)));
}

Error WrongValue(std::string_view key, std::string_view expected, const json& found) {
  // Reads, for example: "size": a string was expected, not 12.
  return Error(fmt::format("\"{}\": {} was expected, not {}", key, expected, describe(found)));
}

Status DecodeField(const json& obj, std::string_view key, std::string& out) {
  const json* v = fieldOf(obj, key);
  if (v == nullptr) return {};
  if (!v->is_string()) return Fail(WrongValue(key, "a string", *v));
  out = v->get<std::string>();
  return {};
}

Status DecodeField(const json& obj, std::string_view key, int32_t& out) {
  return decodeInt(obj, key, out);
}

Status DecodeField(const json& obj, std::string_view key, int64_t& out) {
  return decodeInt(obj, key, out);
}

Status DecodeField(const json& obj, std::string_view key, bool& out) {
  const json* v = fieldOf(obj, key);
  if (v == nullptr) return {};
  // Nothing is converted: 1 and "true" are both refused.
  if (!v->is_boolean()) return Fail(WrongValue(key, "true or false", *v));
  out = v->get<bool>();
  return {};
}

// The result has no line break at the end in either layout.
std::string EncodeJSON(const nlohmann::ordered_json& value, JsonLayout layout) {
  std::string out;
  appendValue(out, value, layout, 0);
  return out;
}

}  // namespace vesko::json
