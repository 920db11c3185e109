// Error texts taken from failed service responses.
#pragma once

#include <string>
#include <string_view>

namespace vesko::service {

// The error text of a failed response: the non-empty text member "error" of a JSON object
// body, else the body with surrounding white space removed when that is not empty, else
// fallback (the status line, "403 Forbidden"). body is the whole response body.
std::string ServerErrorMessage(std::string_view body, std::string_view fallback);

}  // namespace vesko::service
