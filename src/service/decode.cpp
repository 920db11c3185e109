#include "service/decode.h"

#include <string>

#include "json/codec.h"

namespace vesko::service {

Status ForEachIn(const nlohmann::json& obj, std::string_view key,
                 const std::function<Status(const nlohmann::json&)>& each) {
  if (!obj.is_object()) return {};
  auto it = obj.find(std::string(key));
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_array()) {
    return Fail(json::WrongValue(key, "an array of objects", *it));
  }
  for (const nlohmann::json& element : *it) {
    if (!element.is_null() && !element.is_object()) {
      return Fail(json::WrongValue(key, "an object for each element", element));
    }
    VESKO_RETURN_IF_ERROR(each(element));
  }
  return {};
}

}  // namespace vesko::service
