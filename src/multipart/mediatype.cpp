#include "multipart/mediatype.h"

#include <cctype>
#include <string_view>

namespace vesko::multipart {
namespace {

bool IsTSpecial(char c) {
  return std::string_view("()<>@,;:\\\"/[]?=").find(c) != std::string_view::npos;
}

bool IsTokenChar(char c) {
  auto u = static_cast<unsigned char>(c);
  return u > 0x20 && u < 0x7f && !IsTSpecial(c);
}

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view TrimLeft(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  return s;
}

std::string_view Trim(std::string_view s) {
  s = TrimLeft(s);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A token at the start of v: the token, and v moved past it. Empty when none.
std::string_view ConsumeToken(std::string_view& v) {
  size_t n = 0;
  while (n < v.size() && IsTokenChar(v[n])) ++n;
  std::string_view token = v.substr(0, n);
  v.remove_prefix(n);
  return token;
}

// A token or a quoted string. False (v unchanged) when there is neither.
bool ConsumeValue(std::string_view& v, std::string& value) {
  value.clear();
  if (v.empty()) return false;
  if (v[0] != '"') {
    std::string_view rest = v;
    std::string_view token = ConsumeToken(rest);
    if (token.empty()) return false;
    value = token;
    v = rest;
    return true;
  }
  for (size_t i = 1; i < v.size(); ++i) {
    char c = v[i];
    if (c == '"') {
      v.remove_prefix(i + 1);
      return true;
    }
    // Only special characters are escaped; a backslash before anything else is kept, as
    // in an unescaped Windows path ("C:\dev\foo.txt").
    if (c == '\\' && i + 1 < v.size() && IsTSpecial(v[i + 1])) {
      value += v[i + 1];
      ++i;
      continue;
    }
    if (c == '\r' || c == '\n') return false;
    value += c;
  }
  return false;  // no closing quote
}

// "; name=value" at the start of v. False (v unchanged) when there is none.
bool ConsumeParam(std::string_view& v, std::string& name, std::string& value) {
  std::string_view rest = TrimLeft(v);
  if (rest.empty() || rest[0] != ';') return false;
  rest = TrimLeft(rest.substr(1));
  name = Lower(ConsumeToken(rest));
  if (name.empty()) return false;
  rest = TrimLeft(rest);
  if (rest.empty() || rest[0] != '=') return false;
  rest = TrimLeft(rest.substr(1));
  if (!ConsumeValue(rest, value)) return false;
  v = rest;
  return true;
}

Status CheckType(std::string_view s) {
  std::string_view rest = s;
  if (ConsumeToken(rest).empty()) return Fail("no media type");
  if (rest.empty()) return {};
  if (rest[0] != '/') return Fail("expected \"/\" after the type");
  rest.remove_prefix(1);
  if (ConsumeToken(rest).empty()) return Fail("expected a subtype after \"/\"");
  if (!rest.empty()) return Fail("unexpected text after the subtype");
  return {};
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool PercentUnescape(std::string_view s, std::string& out) {
  out.clear();
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    if (i + 2 >= s.size()) return false;
    int hi = HexValue(s[i + 1]), lo = HexValue(s[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return true;
}

// charset'language'percent-encoded, with charset us-ascii or utf-8.
bool Decode2231(std::string_view v, std::string& out) {
  size_t q1 = v.find('\'');
  if (q1 == std::string_view::npos) return false;
  size_t q2 = v.find('\'', q1 + 1);
  if (q2 == std::string_view::npos) return false;
  std::string charset = Lower(v.substr(0, q1));
  if (charset != "us-ascii" && charset != "utf-8") return false;
  return PercentUnescape(v.substr(q2 + 1), out);
}

}  // namespace

std::string MediaType::Param(std::string_view name) const {
  auto it = params.find(std::string(name));
  return it == params.end() ? std::string() : it->second;
}

Result<MediaType> ParseMediaType(std::string_view value) {
  size_t semi = value.find(';');
  std::string_view base = value.substr(0, semi == std::string_view::npos ? value.size() : semi);
  MediaType mt;
  mt.type = std::string(Trim(Lower(base)));
  VESKO_RETURN_IF_ERROR(CheckType(mt.type));

  // Parameters with a "*" in the name, by the name before the "*".
  std::map<std::string, std::map<std::string, std::string>> pieces;
  std::string_view v = value.substr(base.size());
  while (!v.empty()) {
    v = TrimLeft(v);
    if (v.empty()) break;
    std::string name, val;
    if (!ConsumeParam(v, name, val)) {
      if (Trim(v) == ";") break;  // a trailing ";" is harmless
      return Fail("invalid media type parameter");
    }
    std::map<std::string, std::string>* target = &mt.params;
    if (size_t star = name.find('*'); star != std::string::npos) {
      target = &pieces[name.substr(0, star)];
    }
    if (auto it = target->find(name); it != target->end() && it->second != val) {
      return Fail("duplicate media type parameter");
    }
    (*target)[name] = val;
  }

  for (const auto& [key, parts] : pieces) {
    if (auto it = parts.find(key + "*"); it != parts.end()) {
      std::string decoded;
      if (Decode2231(it->second, decoded)) mt.params[key] = decoded;
      continue;
    }
    std::string joined;
    bool valid = false;
    for (int n = 0;; ++n) {
      std::string simple = key + "*" + std::to_string(n);
      if (auto p = parts.find(simple); p != parts.end()) {
        valid = true;
        joined += p->second;
        continue;
      }
      auto p = parts.find(simple + "*");
      if (p == parts.end()) break;
      valid = true;
      std::string decoded;
      if (n == 0 ? Decode2231(p->second, decoded) : PercentUnescape(p->second, decoded)) {
        joined += decoded;
      }
    }
    if (valid) mt.params[key] = joined;
  }
  return mt;
}

}  // namespace vesko::multipart
