// A hostile server: answers no honest service gives, for the tests that show the client
// withstanding them. Point vesko's server URL below one of these prefixes, so that every
// API path it calls lands here with its own path appended:
//
//   /api/v1/hostile/redirect/CODE/HOST/...   (GET, POST, PATCH) answers CODE (301, 302,
//       303, 307 or 308) with Location http://HOST:PORT/... on this service's own port,
//       query kept: the same server under another name is another origin.
//   /api/v1/hostile/endless/CODE/...         (GET, POST) answers CODE with a JSON-looking
//       body that never ends ({"items":[{"name":"x"},{"name":"x"},...), until the client
//       hangs up.
//   /api/v1/hostile/drip/CODE/...            (GET, POST) answers CODE with a JSON body that
//       opens with "{" and then gets one blank a second, for ever: it never stalls and
//       never ends, until the client hangs up.
//
// All are recorded like every /api/v1 route; the redirect's target is then recorded by
// the route it reaches.
#include <chrono>
#include <string>
#include <thread>

#include "test/service/service.h"

namespace vesko::testservice {
namespace {

void Redirect(const httplib::Request& req, httplib::Response& res) {
  const std::string code = req.matches[1];
  const std::string host = req.matches[2];
  const std::string rest = req.matches[3];
  const size_t q = req.target.find('?');
  const std::string query = q == std::string::npos ? "" : req.target.substr(q);
  res.status = std::stoi(code);
  res.set_header("Location",
                 "http://" + host + ":" + std::to_string(req.local_port) + rest + query);
}

void Endless(const httplib::Request& req, httplib::Response& res) {
  res.status = std::stoi(std::string(req.matches[1]));
  res.set_chunked_content_provider("application/json", [](size_t offset, httplib::DataSink& sink) {
    std::string block;
    if (offset == 0) block = "{\"items\":[";
    while (block.size() < 64 * 1024) block += "{\"name\":\"x\"},";
    // A client that stops reading makes the write fail, which ends the answer.
    return sink.write(block.data(), block.size());
  });
}

void Drip(const httplib::Request& req, httplib::Response& res) {
  res.status = std::stoi(std::string(req.matches[1]));
  res.set_chunked_content_provider("application/json", [](size_t offset, httplib::DataSink& sink) {
    if (offset == 0) return sink.write("{", 1);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // A client that hung up makes the write fail, which ends the answer.
    return sink.write(" ", 1);
  });
}

void RegisterHostileRoutes(Service& service) {
  const std::string redirect = "/api/v1/hostile/redirect/(30[12378])/([^/]+)(/.*)";
  service.Get(redirect, Redirect);
  service.Post(redirect, Service::Handler(Redirect));
  service.Patch(redirect, Service::Handler(Redirect));
  const std::string endless = "/api/v1/hostile/endless/([1-5][0-9][0-9])(/.*)?";
  service.Get(endless, Endless);
  service.Post(endless, Service::Handler(Endless));
  const std::string drip = "/api/v1/hostile/drip/([1-5][0-9][0-9])(/.*)?";
  service.Get(drip, Drip);
  service.Post(drip, Service::Handler(Drip));
}

}  // namespace

VESKO_TEST_SERVICE_ROUTES(RegisterHostileRoutes);

}  // namespace vesko::testservice
