/*
 * Builds errors as a chain: wrapping puts a context in front of the text and keeps the wrapped
 * error behind a shared pointer, which Is follows link by link. ErrnoError makes the innermost
 * link from an errno value, so its kind is still found under later contexts.
 */
#include "base/error.h"

#include <cctype>
#include <cerrno>
#include <cstring>

namespace vesko {

Error::Error(std::string text, ErrorKind kind) : text_(std::move(text)), kind_(kind) {}

Error Error::Wrap(std::string_view context, Error cause) {
  std::string text(context);
  text += ": ";
  text += cause.text();
  Error wrapped(std::move(text));
  // The text was copied from cause above, so it can be moved from here.
  wrapped.cause_ = std::make_shared<const Error>(std::move(cause));
  return wrapped;
}

bool Error::Is(ErrorKind kind) const {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (e->kind_ == kind) return true;
  }
  return false;
}

std::string ErrnoText(int err) {
  char buf[256];
  // GNU strerror_r may return a static string instead of filling buf.
  std::string text = strerror_r(err, buf, sizeof buf);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

Error ErrnoError(std::string_view context, int err) {
  ErrorKind kind = ErrorKind::kOther;
  if (err == ENOENT) kind = ErrorKind::kNotExist;
  if (err == EEXIST) kind = ErrorKind::kExist;
  if (err == EINTR) kind = ErrorKind::kInterrupted;
  Error cause(ErrnoText(err), kind);
  if (context.empty()) return cause;
  return Error::Wrap(context, std::move(cause));
}

}  // namespace vesko
