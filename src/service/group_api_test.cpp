#include "service/group_api.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "service/account_api.h"
#include "service/share_api.h"
#include "test/support/fake_transport.h"

namespace vesko::service {
namespace {

using vesko::testkit::FakeTransport;

const std::string kBase = "https://vesko.example/api/v1";

// Ids and codes reach the URL escaped: a hostile id cannot step to another path or add a
// query, and valid ones are sent as they are.
TEST(EndpointURLTest, IdsAndCodesAreEscaped) {
  struct Case {
    std::string name;
    std::function<void(const Client&)> call;
    std::string want_url;
  } cases[] = {
      {"explore of a folder", [](const Client& c) { (void)GetExplore(c, "g-1", "f_2"); },
       kBase + "/admin/groups/g-1/explore?folder=f_2"},
      {"explore, hostile ids", [](const Client& c) { (void)GetExplore(c, "../users", "x&all=1"); },
       kBase + "/admin/groups/..%2Fusers/explore?folder=x%26all%3D1"},
      {"a dot segment", [](const Client& c) { (void)GetExplore(c, "..", ""); },
       kBase + "/admin/groups/%2E%2E/explore"},
      {"create", [](const Client& c) { (void)CreateGroupFolder(c, "g/1", "", "n"); },
       kBase + "/admin/groups/g%2F1/folders"},
      {"delete folder", [](const Client& c) { (void)DeleteGroupFolder(c, "g1", "."); },
       kBase + "/admin/groups/g1/folders/%2E"},
      {"delete upload", [](const Client& c) { (void)DeleteGroupUpload(c, "g1", "u?7"); },
       kBase + "/admin/groups/g1/uploads/u%3F7"},
      {"info", [](const Client& c) { (void)GetDownloadInfo(c, "fox-1", "", {}); },
       kBase + "/download/info?code=fox-1"},
      {"info, hostile code", [](const Client& c) { (void)GetDownloadInfo(c, "a&b=c#d", "", {}); },
       kBase + "/download/info?code=a%26b%3Dc%23d"},
      {"download, hostile code",
       [](const Client& c) {
         (void)Download(c, "a b&c", "", {}, Verify::kNone, {},
                        [](Reader&, std::string_view) -> Status { return {}; });
       },
       kBase + "/download?code=a+b%26c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto fake = std::make_shared<FakeTransport>();
    fake->Push({.status = 404});
    http::Client http(fake);
    c.call(Client(http, kBase, Caller::Bearer("tok"), Voice::kPlain));
    ASSERT_EQ(fake->Requests().size(), 1u);
    EXPECT_EQ(fake->Requests()[0].url, c.want_url);
  }
}

}  // namespace
}  // namespace vesko::service
