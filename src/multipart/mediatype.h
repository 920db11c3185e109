// MIME media types and dispositions with their parameters ("multipart/form-data;
// boundary=x", "form-data; name=\"file\"; filename=\"a.zip\""), read by the rules of
// RFC 2045, 2183 and 2231 as lenient HTTP peers write them.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vesko::multipart {

struct MediaType {
  // "type/subtype" lower-cased, or a single lower-cased token ("form-data").
  std::string type;
  // Parameter names lower-cased; values unquoted, backslash escapes resolved. RFC 2231
  // forms (name*=utf-8''..., name*0=...) are joined and decoded under the plain name.
  std::map<std::string, std::string> params;

  // The value of a parameter, empty when absent.
  std::string Param(std::string_view name) const;
};

// Parses a Content-Type or Content-Disposition value. White space around the parts is
// allowed, a trailing ";" is ignored, a parameter repeated with the same value is accepted.
// Errors:
//   no media type
//   expected "/" after the type
//   expected a subtype after "/"
//   unexpected text after the subtype
//   invalid media type parameter
//   duplicate media type parameter
Result<MediaType> ParseMediaType(std::string_view value);

}  // namespace vesko::multipart
