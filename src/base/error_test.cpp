/*
 * Checks that wrapping joins texts and keeps the kind findable, that errno texts are lower-cased,
 * and that the macros pass an error through nested calls.
 */
#include "base/error.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace vesko {
namespace {

Result<int> half(int v) {
  if (v % 2 != 0) return Fail("odd value", ErrorKind::kOther);
  return v / 2;
}

Result<int> quarter(int v) {
  VESKO_ASSIGN_OR_RETURN(int h, half(v));
  // quarter(6) fails here: half(6) gives 3, half(3) fails, and its error goes back to the caller
  // with no context added.
  VESKO_ASSIGN_OR_RETURN(int q, half(h));
  return q;
}

TEST(Error, WrapJoinsContextAndKeepsCause) {
  Error inner("unexpected EOF", ErrorKind::kEndOfInput);
  Error outer = Error::Wrap("Failure: Cannot open the archive", inner);
  EXPECT_EQ(outer.text(), "Failure: Cannot open the archive: unexpected EOF");
  ASSERT_NE(outer.cause(), nullptr);
  EXPECT_EQ(outer.cause()->text(), "unexpected EOF");
  EXPECT_TRUE(outer.Is(ErrorKind::kEndOfInput));
  EXPECT_FALSE(outer.Is(ErrorKind::kExceedsMax));
}

TEST(Error, ErrnoTextIsLowerCaseAndKinded) {
  Error e = ErrnoError("open /nope", ENOENT);
  EXPECT_EQ(e.text(), "open /nope: no such file or directory");
  EXPECT_TRUE(e.Is(ErrorKind::kNotExist));
  // With an empty context the cause is returned unwrapped, so no ": " leads the text.
  EXPECT_EQ(ErrnoError("", EACCES).text(), "permission denied");
}

TEST(Error, PropagationMacros) {
  EXPECT_EQ(quarter(8).value(), 2);
  ASSERT_FALSE(quarter(6).has_value());
  EXPECT_EQ(quarter(6).error().text(), "odd value");
}

}  // namespace
}  // namespace vesko
