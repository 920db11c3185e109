#include "service/errors.h"

#include <nlohmann/json.hpp>

#include "term/linereader.h"

namespace vesko::service {

std::string ServerErrorMessage(std::string_view body, std::string_view fallback) {
  // The whole body must be one JSON value; trailing text makes it plain text.
  nlohmann::json v = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (v.is_object()) {
    auto it = v.find("error");
    if (it != v.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
      return it->get<std::string>();
    }
  }
  std::string trimmed = term::TrimSpace(body);
  if (!trimmed.empty()) return trimmed;
  return std::string(fallback);
}

}  // namespace vesko::service
