#include "service/errors.h"

#include <gtest/gtest.h>

namespace vesko::service {
namespace {

TEST(ServerErrorMessageTest, Cases) {
  struct Case {
    std::string name;
    std::string body;
    std::string want;
  } cases[] = {
      {"error member", R"({"error":"code not found"})", "code not found"},
      {"error member among others", R"({"status":404, "error": "expired"})", "expired"},
      {"no error member", R"({"message":"nope"})", R"({"message":"nope"})"},
      {"empty error member", R"({"error":""})", R"({"error":""})"},
      {"error not a text", R"({"error":{"code":3}})", R"({"error":{"code":3}})"},
      {"error null", R"({"error":null})", R"({"error":null})"},
      {"JSON array", R"(["error"])", R"(["error"])"},
      {"JSON padded with blanks", "  {\"error\":\"busy\"}\n", "busy"},
      {"JSON followed by text", R"({"error":"a"} trailing)", R"({"error":"a"} trailing)"},
      {"html page", "\n  <html><body><h1>502 Bad Gateway</h1></body></html>\r\n",
       "<html><body><h1>502 Bad Gateway</h1></body></html>"},
      {"plain text", "quota exceeded\n", "quota exceeded"},
      {"only blanks", " \t\r\n ", "403 Forbidden"},
      {"empty", "", "403 Forbidden"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ServerErrorMessage(c.body, "403 Forbidden"), c.want);
  }
}

}  // namespace
}  // namespace vesko::service
