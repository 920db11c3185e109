// JSON as the program reads and writes it: only the first value of a body or file is read,
// keys a record does not name are ignored, absent keys leave a field as it was, and numbers
// must fit the field. Writing escapes "<", ">" and "&" so texts are HTML-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/io.h"

namespace vesko::json {

// Parses the first JSON value of text; what follows it is not looked at.
// Errors: "the text ends before its JSON value is complete" (kind kEndOfInput), an empty
// text included; otherwise the parser's one-line message.
Result<nlohmann::json> DecodeFirstValue(std::string_view text);
// The most a JSON value may take, in bytes of its text.
inline constexpr size_t kMaxJSONBody = 1024 * 1024;

// Same, pulling bytes from src only until the first value is complete. A read error of
// src is returned as it is. A value whose text goes on past kMaxJSONBody bytes fails with
// "JSON value longer than 1048576 bytes" (kind kTooLarge) without reading further; running
// out of memory while decoding fails with "out of memory decoding JSON".
Result<nlohmann::json> DecodeFirstValue(Reader& src);

// The value a record is decoded from must be an object; null decodes into nothing.
// Error: "a JSON object was expected, not an array" (the value found named).
Status RequireObject(const nlohmann::json& value);

// The error for a value of key that is not what the record holds there, such as
//   "user": an object was expected, not an array
// The value found is named by its kind, or written out when it is a number, true, false or
// null.
Error WrongValue(std::string_view key, std::string_view expected, const nlohmann::json& found);

// Fills out from obj[key] when the key is present and not null; leaves it alone otherwise.
// A value of the wrong type, a fraction or a number out of range fails with WrongValue's
// text, for example:
//   "default_download_count": a whole number from -2147483648 to 2147483647 was expected,
//   not a string
//   "max_file_size_mb": a whole number from -2147483648 to 2147483647 was expected, not 1.5
// obj must be an object or null.
Status DecodeField(const nlohmann::json& obj, std::string_view key, std::string& out);
Status DecodeField(const nlohmann::json& obj, std::string_view key, int32_t& out);
Status DecodeField(const nlohmann::json& obj, std::string_view key, int64_t& out);
Status DecodeField(const nlohmann::json& obj, std::string_view key, bool& out);

enum class JsonLayout {
  kCompact,   // no white space at all (request bodies)
  kIndented,  // four spaces per level, "key": value (files)
};

// Writes value with keys in the order they hold. Texts escape '"', '\\', control
// characters, "<", ">", "&", U+2028 and U+2029; invalid UTF-8 becomes U+FFFD. No final
// line feed is added.
std::string EncodeJSON(const nlohmann::ordered_json& value, JsonLayout layout);

}  // namespace vesko::json
