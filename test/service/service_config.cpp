// Server settings and anonymous identity: GET /user-configure and POST /identify.
//
// Switches:
//   "user_configure": the whole answer of /user-configure; an object is sent as JSON, a
//                     text as it stands (for undecodable answers).
//   "limits":         an object whose keys replace those of the default answer.
//   "identify":       the whole answer of /identify (status 201), object or text.
// Statuses other than these come from the generic faults.
#include "test/service/service.h"

namespace vesko::testservice {
namespace {

// Suggested settings differ from the program's built-in ones ("15m", 1), so a test can
// tell that they came from here.
json DefaultUserConfigure() {
  return {
      {"default_expiration", "30m"}, {"default_download_count", 2},
      {"max_file_size_mb", 1024},    {"max_expiration", "168h"},
      {"max_download_count", 10},    {"allow_multiple_downloads", true},
  };
}

// An object is sent as JSON, a text as it stands.
void ReplyOverride(httplib::Response& res, int status, const json& body) {
  if (body.is_string()) {
    res.status = status;
    res.set_content(body.get<std::string>(), "application/json");
    return;
  }
  Service::ReplyJson(res, status, body);
}

void RegisterConfigRoutes(Service& service) {
  service.Get("/api/v1/user-configure",
              [&service](const httplib::Request&, httplib::Response& res) {
                if (json whole = service.Switch("user_configure"); !whole.is_null()) {
                  ReplyOverride(res, 200, whole);
                  return;
                }
                json body = DefaultUserConfigure();
                if (json limits = service.Switch("limits"); limits.is_object()) {
                  body.update(limits);
                }
                Service::ReplyJson(res, 200, body);
              });

  service.Post("/api/v1/identify", [&service](const httplib::Request&, httplib::Response& res) {
    if (json whole = service.Switch("identify"); !whole.is_null()) {
      ReplyOverride(res, 201, whole);
      return;
    }
    // A fresh anonymous identity carries no login token.
    Service::ReplyJson(res, 201, {{"user_id", service.NextId("anon")}, {"token", ""}});
  });
}

}  // namespace

VESKO_TEST_SERVICE_ROUTES(RegisterConfigRoutes);

}  // namespace vesko::testservice
