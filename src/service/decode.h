// Decoding helpers the endpoint files share.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/io.h"
#include "json/codec.h"

namespace vesko::service {

// A member of record R and the key it is decoded from.
template <typename R>
struct Field {
  std::string_view key;
  std::variant<std::string R::*, int32_t R::*, int64_t R::*, bool R::*> member;
};

// Fills r from v (an object, or null for nothing) field by field as json::DecodeField
// does, in the order given; the first error ends it.
template <typename R>
Status DecodeFields(const nlohmann::json& v, R& r, std::initializer_list<Field<R>> fields) {
  for (const Field<R>& field : fields) {
    Status decoded = std::visit(
        [&](auto member) { return json::DecodeField(v, field.key, r.*member); }, field.member);
    if (!decoded) return decoded;
  }
  return {};
}

// A fresh R from v, which must be an object or null (json::RequireObject).
template <typename R>
Result<R> DecodeRecord(const nlohmann::json& v, std::initializer_list<Field<R>> fields) {
  R r{};
  VESKO_RETURN_IF_ERROR(json::RequireObject(v));
  VESKO_RETURN_IF_ERROR(DecodeFields(v, r, fields));
  return r;
}

// The same from the first JSON value of body.
template <typename R>
Result<R> DecodeRecord(Reader& body, std::initializer_list<Field<R>> fields) {
  VESKO_ASSIGN_OR_RETURN(nlohmann::json v, json::DecodeFirstValue(body));
  return DecodeRecord<R>(v, fields);
}

// Calls each(element) for every element of obj[key]; absent or null reads as empty, as
// does an obj that is not an object. Errors: "\"KEY\": an array of objects was expected, not
// KIND" when obj[key] is not an array, "\"KEY\": an object for each element was expected,
// not KIND" for an element that is neither null nor an object; each's unchanged.
Status ForEachIn(const nlohmann::json& obj, std::string_view key,
                 const std::function<Status(const nlohmann::json&)>& each);

// ForEachIn that decodes every element into a fresh R appended to out.
template <typename R>
Status AppendEach(const nlohmann::json& obj, std::string_view key, std::vector<R>& out,
                  std::initializer_list<Field<R>> fields) {
  return ForEachIn(obj, key, [&](const nlohmann::json& element) -> Status {
    R r{};
    VESKO_RETURN_IF_ERROR(DecodeFields(element, r, fields));
    out.push_back(std::move(r));
    return {};
  });
}

}  // namespace vesko::service
