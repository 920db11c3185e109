// The test service: a stand-in for the vesko server on 127.0.0.1, with a request recorder,
// switches that change its answers, and generic faults. State lives in one Service object
// behind a mutex; httplib calls the handlers from its worker threads.
//
// Each feature's /api/v1 routes live in their own service_<feature>.cpp file, which
// registers them with one line:
//
//   VESKO_TEST_SERVICE_ROUTES(RegisterUploadRoutes);
//
// where RegisterUploadRoutes(Service&) calls service.Get/Post/Patch/... Every route
// registered that way is recorded and honours the generic faults before its handler runs.
// Name the function Register<Feature>Routes: GET /_test/features lists these names (the
// demo script looks for RegisterUploadRoutes and RegisterDownloadRoutes).
//
// Control endpoints (never recorded): GET /_test/requests, POST /_test/reset,
// GET|POST /_test/switches, GET /_test/features, ANY /_test/echo, GET /_test/held,
// POST /_test/release. Faults are keyed by "METHOD /path" (raw path, no query) or
// "* /path" under the "faults" switch:
//   {"status": N, "body": text or JSON, "content_type": "...", "headers": {...},
//    "times": N (absent: always), "close": true (drop the connection unanswered),
//    "delay_ms": N (alone: delay, then the route answers),
//    "hold": true (recorded, then kept waiting until released; then as the rest says),
//    "skip": N (the first N matching requests pass untouched; then the fault applies),
//    "close_after_body": N (routes with a streamed body: read N bytes of the request body,
//                            then drop the connection unanswered)}.
// They apply to every /api/v1 route and to /_test/echo.
//
// Held requests (and features that hold a response part-way, see Holds) wait until
// POST /_test/release, /_test/reset or the service stops; GET /_test/held answers
// {"held": N}, how many wait now, so a test can act while a client is mid-request.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace vesko::testservice {

using nlohmann::json;

// Only this much of each request body is kept for /_test/requests; body_size counts all.
inline constexpr size_t kRecordedBodyLimit = 64 * 1024;

// One /api/v1 request as received. The body is appended while it streams in.
struct RecordedRequest {
  std::string method;
  std::string path;               // raw, as on the request line, without the query
  std::string query;              // raw, without "?"
  json headers = json::object();  // lower-case names, first value
  std::string body;               // at most kRecordedBodyLimit bytes
  uint64_t body_size = 0;
};

// The request body of a streaming route, read in pieces as it arrives. Every piece is also
// appended to the request's record. Read() may be called once; a body nobody reads is
// drained after the handler returns, so the connection stays usable.
class BodyReader {
 public:
  using Sink = std::function<bool(const char* data, size_t size)>;
  virtual ~BodyReader() = default;
  // Calls sink for each piece until the body ends; false from sink stops (and fails) it.
  // Returns false when the body could not be read whole.
  virtual bool Read(const Sink& sink) const = 0;
};

// Requests kept waiting until a test lets them go. Safe from several threads.
class Holds {
 public:
  // Blocks until the next Release() or Shutdown(); returns at once after Shutdown().
  void Wait();
  // How many calls of Wait() block now.
  int Waiting() const;
  // Lets every waiting call go; later calls wait again.
  void Release();
  // Lets every waiting call go, and every later one too.
  void Shutdown();

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  uint64_t releases_ = 0;
  int waiting_ = 0;
  bool shut_ = false;
};

class Service {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
  using StreamHandler =
      std::function<void(const httplib::Request&, httplib::Response&, const BodyReader&)>;

  // store_dir must exist; features keep their files under it.
  explicit Service(std::filesystem::path store_dir);
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Registers the control endpoints, every feature's routes and the /api/v1 fallback
  // (recorded 404 for paths no feature serves). Call once, before listening.
  void RegisterRoutes();

  httplib::Server& server() { return server_; }
  // Stops listening and shuts down every open connection to port, so that workers waiting
  // on idle keep-alive connections end now. listen_after_bind() then returns.
  void Stop(int port);
  const std::filesystem::path& store_dir() const { return store_dir_; }

  // Route registration for features. Patterns are httplib regexes matched against the
  // decoded path (e.g. "/api/v1/upload/([^/]+)"). Handler routes with a body get the
  // whole body in req.body; StreamHandler routes read it through the BodyReader.
  // GET routes also answer HEAD (httplib sends the headers only).
  void Get(const std::string& pattern, Handler handler);
  void Options(const std::string& pattern, Handler handler);
  void Post(const std::string& pattern, Handler handler);
  void Post(const std::string& pattern, StreamHandler handler);
  void Put(const std::string& pattern, Handler handler);
  void Put(const std::string& pattern, StreamHandler handler);
  void Patch(const std::string& pattern, Handler handler);
  void Patch(const std::string& pattern, StreamHandler handler);
  void Delete(const std::string& pattern, Handler handler);
  void Delete(const std::string& pattern, StreamHandler handler);

  // A copy of switches[name], or null when it is not set.
  json Switch(std::string_view name) const;
  // Top-level keys of patch replace those of the switches.
  void MergeSwitches(const json& patch);
  // Clears the switches and the recorded requests (feature state in the store stays).
  void Reset();
  // "prefix-N" with N counting up from 1 over the whole life of the service.
  std::string NextId(std::string_view prefix);
  // Runs fn under the service's lock, for features that keep state in memory.
  void WithLock(const std::function<void()>& fn);

  // The recorded requests as the JSON array /_test/requests serves.
  json RecordedRequests() const;

  // Where held requests wait; features may hold a response part-way with it too.
  Holds& holds() { return holds_; }

  // Sends status and a JSON body.
  static void ReplyJson(httplib::Response& res, int status, const json& body);

 private:
  struct Fault;
  using Record = std::shared_ptr<RecordedRequest>;

  Record StartRecord(const httplib::Request& req);
  void AppendBody(const Record& record, const char* data, size_t size);
  // The fault for this request, used up by one when it counts "times"; null for none.
  std::unique_ptr<Fault> TakeFault(const httplib::Request& req);

  Handler WrapPlain(Handler handler, bool record);
  httplib::Server::HandlerWithContentReader WrapStream(StreamHandler handler, bool record);
  static StreamHandler BufferBody(Handler handler);

  void RegisterControlRoutes();
  void RegisterFallbackRoutes();

  httplib::Server server_;
  std::filesystem::path store_dir_;

  Holds holds_;

  mutable std::mutex mu_;
  json switches_ = json::object();
  std::vector<Record> records_;
  uint64_t next_id_ = 0;
};

// Feature registration: each service_<feature>.cpp adds itself with
// VESKO_TEST_SERVICE_ROUTES(fn). Features register in the order of their names.
using RouteRegistrar = void (*)(Service&);
bool AddRouteRegistrar(const char* name, RouteRegistrar fn);
void RegisterFeatureRoutes(Service& service);
// The registered features' function names, sorted (GET /_test/features serves them).
std::vector<std::string> FeatureNames();

#define VESKO_TEST_SERVICE_ROUTES(fn)                                     \
  [[maybe_unused]] static const bool vesko_test_service_registered_##fn = \
      ::vesko::testservice::AddRouteRegistrar(#fn, &(fn))

}  // namespace vesko::testservice
