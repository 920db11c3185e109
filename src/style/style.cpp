/*
 * Works out what a terminal can show from isatty, TERM and COLORTERM, then turns a style into SGR
 * sequences no richer than that. The setters change a copy, so calls chain and a shared Style
 * stays as it was. Render takes its opening sequence from Sequence, and an empty one means the
 * text goes out untouched.
 */
#include "style/style.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace vesko::style {
namespace {

std::string envOrEmpty(const char* name) {
  const char* v = std::getenv(name);
  // getenv gives null for an unset variable, and a std::string must not be built from null. Unset
  // and empty thus look the same to DetectProfile.
  return v ? v : "";
}

}  // namespace

ColorProfile DetectProfile(bool is_terminal, std::string_view term, std::string_view colorterm) {
  if (!is_terminal || term.empty() || term == "dumb") return ColorProfile::kNone;
  if (term.find("256color") != std::string_view::npos || colorterm == "truecolor" ||
      colorterm == "24bit") {
    return ColorProfile::kANSI256;
  }
  return ColorProfile::kANSI;
}

ColorProfile DetectProfile(int fd) {
  return DetectProfile(::isatty(fd) == 1, envOrEmpty("TERM"), envOrEmpty("COLORTERM"));
}

Style Style::Bold() const {
  Style s = *this;
  s.bold_ = true;
  return s;
}

Style Style::Faint() const {
  Style s = *this;
  s.faint_ = true;
  return s;
}

Style Style::Foreground(int color) const {
  Style s = *this;
  // A number outside 0 to 255 also clears a colour set earlier, since -1 means none.
  s.foreground_ = (color >= 0 && color <= 255) ? color : -1;
  return s;
}

std::string Style::Sequence(ColorProfile profile) const {
  if (profile == ColorProfile::kNone) return "";
  std::string params;
  auto add = [&params](const std::string& p) {
    if (!params.empty()) params += ';';
    params += p;
  };
  if (bold_) add("1");
  if (faint_) add("2");
  if (foreground_ >= 0) {
    if (foreground_ < 8) {
      add(std::to_string(30 + foreground_));
    } else if (foreground_ < 16) {
      add(std::to_string(90 + foreground_ - 8));
    } else if (profile == ColorProfile::kANSI256) {
      add("38;5;" + std::to_string(foreground_));
    }
  }
  // Foreground(208) alone under kANSI adds no parameter; without this check the result would be
  // "\x1b[m", which terminals take as a reset.
  if (params.empty()) return "";
  return "\x1b[" + params + "m";
}

std::string Style::Render(std::string_view text, ColorProfile profile) const {
  const std::string open = Sequence(profile);
  if (open.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size() + 16);
  size_t start = 0;
  for (;;) {
    size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start,
                                        nl == std::string_view::npos ? text.npos : nl - start);
    if (!line.empty()) {
      out += open;
      out += line;
      out += "\x1b[0m";
    }
    if (nl == std::string_view::npos) break;
    out += '\n';
    start = nl + 1;
  }
  return out;
}

}  // namespace vesko::style
