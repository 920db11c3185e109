// Errors travel as values: an Error is a one-line text plus, optionally, the error it wraps.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace vesko {

// What a caller may need to recognise without looking at the text.
enum class ErrorKind {
  kOther,
  kEndOfInput,     // input ended before what was asked for
  kExceedsMax,     // progress count past its known total
  kNotExist,       // a file or directory that is not there (ENOENT)
  kExist,          // a file that already exists (EEXIST)
  kInterrupted,    // the user asked the process to stop
  kNotReplayable,  // a request body that cannot be produced again
  kTooLarge,       // a body or value past the size the program accepts
};

class Error {
 public:
  explicit Error(std::string text, ErrorKind kind = ErrorKind::kOther);

  // The text becomes "context: cause"; the cause stays inspectable.
  static Error Wrap(std::string_view context, Error cause);

  const std::string& text() const { return text_; }
  const Error* cause() const { return cause_.get(); }
  ErrorKind kind() const { return kind_; }
  // True when this error or any error it wraps has the kind.
  bool Is(ErrorKind kind) const;

 private:
  std::string text_;
  ErrorKind kind_;
  std::shared_ptr<const Error> cause_;
};

// A value or the Error that prevented it. [[nodiscard]], so a dropped error does not compile
// with -Werror; where dropping one is deliberate, cast the call to void and say why.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
};

// Success, or the Error that prevented it; [[nodiscard]] like Result.
class [[nodiscard]] Status : public std::expected<void, Error> {
 public:
  using std::expected<void, Error>::expected;
};

inline std::unexpected<Error> Fail(std::string text, ErrorKind kind = ErrorKind::kOther) {
  return std::unexpected(Error(std::move(text), kind));
}
inline std::unexpected<Error> Fail(Error err) { return std::unexpected(std::move(err)); }
inline std::unexpected<Error> WrapFail(std::string_view context, Error cause) {
  return std::unexpected(Error::Wrap(context, std::move(cause)));
}

// The one place errno becomes an Error: "context: no such file or directory". The system
// text starts lower-case, as the rest of our messages do.
Error ErrnoError(std::string_view context, int err);
// The system text alone, lower-cased first letter.
std::string ErrnoText(int err);

}  // namespace vesko

#define VESKO_CONCAT_INNER_(a, b) a##b
#define VESKO_CONCAT_(a, b) VESKO_CONCAT_INNER_(a, b)

// Returns the error of a Status or Result expression from the enclosing function.
#define VESKO_RETURN_IF_ERROR(expr)                                               \
  do {                                                                            \
    auto vesko_status_ = (expr);                                                  \
    if (!vesko_status_) return std::unexpected(std::move(vesko_status_.error())); \
  } while (0)

// lhs = value of a Result expression, or return its error.
#define VESKO_ASSIGN_OR_RETURN(lhs, expr) \
  VESKO_ASSIGN_OR_RETURN_IMPL_(VESKO_CONCAT_(vesko_result_, __LINE__), lhs, expr)
// tmp is a name and lhs may be a declaration: neither can take parentheses.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define VESKO_ASSIGN_OR_RETURN_IMPL_(tmp, lhs, expr)        \
  auto tmp = (expr);                                        \
  if (!tmp) return std::unexpected(std::move(tmp.error())); \
  lhs = std::move(*tmp)
// NOLINTEND(bugprone-macro-parentheses)
