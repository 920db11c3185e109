/*
 * Answers HTTP requests for tests, records them and misbehaves on demand. Routes added through
 * Get, Post and their siblings are wrapped: the wrapper records the request, takes a matching
 * fault from the switches, applies it and, unless that ended the request, runs the handler.
 * Streamed bodies pass through a reader that copies each piece into the record before the handler
 * sees it. Handlers run on many threads, so one mutex guards the switches, the records and the id
 * counter, while held requests wait on a lock of their own. Control routes are registered first
 * and the catch-all 404 last.
 */
#include "test/service/service.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <map>
#include <optional>
#include <thread>

namespace vesko::testservice {
namespace {

// Echo bodies are returned whole up to this size; body_size always counts all.
constexpr size_t kEchoBodyLimit = 4 * 1024 * 1024;

std::string Lower(std::string_view s) {
  std::string out(s);
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which
  // bytes above 127 can be as plain char.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// httplib adds the peer and local addresses as pseudo headers; they never travelled.
bool IsPseudoHeader(const std::string& name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
         name == "LOCAL_PORT";
}

json HeadersJson(const httplib::Request& req) {
  json out = json::object();
  for (const auto& [name, value] : req.headers) {
    if (IsPseudoHeader(name)) continue;
    std::string key = Lower(name);
    // A header may occur several times; the first value met stays and later ones are dropped.
    if (!out.contains(key)) out[key] = value;
  }
  return out;
}

// The raw path and query of the request line.
std::pair<std::string, std::string> SplitTarget(const std::string& target) {
  // Only the first question mark splits: "/a?b=1?c" gives "/a" and "b=1?c". "/a?" and "/a" both
  // give an empty query.
  size_t q = target.find('?');
  if (q == std::string::npos) return {target, ""};
  return {target.substr(0, q), target.substr(q + 1)};
}

bool HasBody(const httplib::Request& req) {
  if (req.has_header("Content-Length")) return true;
  // A substring search, so that a list such as "gzip, chunked" counts too.
  return Lower(req.get_header_value("Transfer-Encoding")).find("chunked") != std::string::npos;
}

std::string Dump(const json& j) {
  // Bodies may hold any bytes; invalid UTF-8 becomes U+FFFD rather than an exception.
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

int PortOf(const sockaddr_storage& a) {
  if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
  if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
  // Other socket families have no port; -1 differs from every real port number.
  return -1;
}

// Shuts down each connected socket of this process whose local port is local_port and,
// when remote_port is not -1, whose peer port is remote_port. httplib does not hand the
// socket to handlers; the two ports name a connection uniquely among our descriptors.
// Returns how many were shut down.
int ShutdownConnections(int local_port, int remote_port) {
  int count = 0;
  std::error_code ec;
  // With the error code, a directory that cannot be opened gives an empty loop and a count of 0
  // instead of an exception.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    int fd = -1;
    try {
      fd = std::stoi(entry.path().filename().string());
    } catch (...) {
      continue;
    }
    struct stat st {};
    // A descriptor may have been closed by another thread since it was listed; it then fails here
    // and is passed over.
    if (fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    sockaddr_storage peer{}, local{};
    socklen_t peer_len = sizeof peer, local_len = sizeof local;
    // A listening socket has no peer, so this call fails for it and the listener is left alone.
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0) continue;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_len) != 0) continue;
    if (PortOf(local) != local_port) continue;
    if (remote_port != -1 && PortOf(peer) != remote_port) continue;
    // Shut down but not closed: httplib still owns the descriptor and closes it. Closing it here
    // could free the number for another thread's socket, which httplib would then close by
    // mistake.
    shutdown(fd, SHUT_RDWR);
    ++count;
  }
  return count;
}

// Drops this request's connection, so the client gets no answer at all.
void DropConnection(const httplib::Request& req) {
  ShutdownConnections(req.local_port, req.remote_port);
}

class BodyReaderImpl final : public BodyReader {
 public:
  BodyReaderImpl(const httplib::ContentReader& reader, bool has_body,
                 std::function<void(const char*, size_t)> tee)
      : reader_(reader), has_body_(has_body), tee_(std::move(tee)) {}

  bool Read(const Sink& sink) const override {
    // The content can be taken from httplib only once, so a second call fails without touching the
    // reader.
    if (consumed_) return false;
    consumed_ = true;
    // Without Content-Length or chunking a request has no body; asking httplib to read one
    // would wait for the client to close the connection.
    if (!has_body_) return true;
    return reader_([&](const char* data, size_t size) {
      // The copy comes before the sink, so a piece that the sink rejects is recorded too.
      if (tee_) tee_(data, size);
      return sink(data, size);
    });
  }

  // Reads what the handler left unread.
  bool Drain() const {
    // Any earlier Read counts, even one whose sink stopped early; draining acts only on a body
    // nobody began to read.
    if (consumed_) return true;
    return Read([](const char*, size_t) { return true; });
  }

 private:
  // Held by reference, so this object must not outlive the httplib call that supplied the reader.
  const httplib::ContentReader& reader_;
  bool has_body_;
  std::function<void(const char*, size_t)> tee_;
  mutable bool consumed_ = false;
};

// Registrars are added while static objects of several source files are initialised, in no fixed
// order between files. A local static is built on first use, so the map exists whichever file
// comes first.
std::map<std::string, RouteRegistrar>& Registrars() {
  static std::map<std::string, RouteRegistrar> registrars;
  return registrars;
}

}  // namespace

// One fault as read from the switches, detached from them so that it can be applied without the
// lock. The optional members tell absent from zero: without a status the route itself answers
// after a delay or hold, and a close_after_body of 0 is a valid request to drop at once.
struct Service::Fault {
  std::optional<int> status;
  std::string body;
  std::string content_type = "text/plain";
  std::vector<std::pair<std::string, std::string>> headers;
  bool close = false;
  int delay_ms = 0;
  bool hold = false;
  std::optional<uint64_t> close_after_body;
};

void Holds::Wait() {
  std::unique_lock lock(mu_);
  if (shut_) return;
  // Each waiter remembers the count it arrived at. One that enters at 4 leaves when the count
  // reaches 5, whereas one that enters after that release remembers 5 and waits for the next. The
  // comparison also absorbs spurious wake-ups.
  const uint64_t release = releases_;
  ++waiting_;
  cv_.wait(lock, [&] { return shut_ || releases_ != release; });
  --waiting_;
}

int Holds::Waiting() const {
  std::lock_guard lock(mu_);
  return waiting_;
}

void Holds::Release() {
  {
    std::lock_guard lock(mu_);
    ++releases_;
  }
  cv_.notify_all();
}

void Holds::Shutdown() {
  {
    std::lock_guard lock(mu_);
    // Nothing sets this back, so once the service stops no request can be held again.
    shut_ = true;
  }
  cv_.notify_all();
}

// The result exists only so that the registration macro can call this from the initialiser of a
// static bool. When a name is added twice, the first function stays.
bool AddRouteRegistrar(const char* name, RouteRegistrar fn) {
  Registrars().emplace(name, fn);
  return true;
}

void RegisterFeatureRoutes(Service& service) {
  for (const auto& [name, fn] : Registrars()) fn(service);
}

std::vector<std::string> FeatureNames() {
  std::vector<std::string> names;
  for (const auto& [name, fn] : Registrars()) names.push_back(name);
  return names;
}

Service::Service(std::filesystem::path store_dir) : store_dir_(std::move(store_dir)) {
  // Clients keep connections open between requests and the explorer overlaps calls; each
  // open connection holds a worker.
  server_.new_task_queue = [] { return new httplib::ThreadPool(64); };
  server_.set_keep_alive_max_count(1000);
  server_.set_keep_alive_timeout(30);
  server_.set_read_timeout(60);
  server_.set_write_timeout(60);
}

// httplib runs the first registered route that matches. The fallback pattern covers everything
// under /api/v1, so it must come after the features or it would hide them.
void Service::RegisterRoutes() {
  RegisterControlRoutes();
  RegisterFeatureRoutes(*this);
  RegisterFallbackRoutes();
}

// Held requests are let go first, because their workers would otherwise stay blocked and the
// server could not finish. Idle keep-alive connections are cut last, so their workers do not sit
// out the time-out.
void Service::Stop(int port) {
  holds_.Shutdown();
  server_.stop();
  ShutdownConnections(port, -1);
}

void Service::Get(const std::string& pattern, Handler handler) {
  server_.Get(pattern, WrapPlain(std::move(handler), true));
}
void Service::Options(const std::string& pattern, Handler handler) {
  server_.Options(pattern, WrapPlain(std::move(handler), true));
}
// The buffering adapter is itself a stream handler, so this ends in the overload below and the
// body is recorded as it arrives.
void Service::Post(const std::string& pattern, Handler handler) {
  Post(pattern, BufferBody(std::move(handler)));
}
void Service::Post(const std::string& pattern, StreamHandler handler) {
  server_.Post(pattern, WrapStream(std::move(handler), true));
}
void Service::Put(const std::string& pattern, Handler handler) {
  Put(pattern, BufferBody(std::move(handler)));
}
void Service::Put(const std::string& pattern, StreamHandler handler) {
  server_.Put(pattern, WrapStream(std::move(handler), true));
}
void Service::Patch(const std::string& pattern, Handler handler) {
  Patch(pattern, BufferBody(std::move(handler)));
}
void Service::Patch(const std::string& pattern, StreamHandler handler) {
  server_.Patch(pattern, WrapStream(std::move(handler), true));
}
void Service::Delete(const std::string& pattern, Handler handler) {
  Delete(pattern, BufferBody(std::move(handler)));
}
void Service::Delete(const std::string& pattern, StreamHandler handler) {
  server_.Delete(pattern, WrapStream(std::move(handler), true));
}

json Service::Switch(std::string_view name) const {
  std::lock_guard lock(mu_);
  auto it = switches_.find(name);
  // The copy is made while the lock is held. A switch set to null looks the same as one that is
  // absent.
  return it == switches_.end() ? json() : *it;
}

void Service::MergeSwitches(const json& patch) {
  std::lock_guard lock(mu_);
  // The merge is shallow: a patch with "faults" replaces the whole set of faults, including those
  // it does not mention. The patch must be an object, or the JSON library throws.
  switches_.update(patch);
}

// The switches are cleared before the held requests go on, and the lock is dropped first because
// those requests may need it. A request still streaming keeps its own reference to its record, so
// clearing the list does not invalidate it. The id counter carries on, so ids stay unique.
void Service::Reset() {
  {
    std::lock_guard lock(mu_);
    switches_ = json::object();
    records_.clear();
  }
  holds_.Release();
}

std::string Service::NextId(std::string_view prefix) {
  std::lock_guard lock(mu_);
  // All prefixes share one counter: the first two calls, with "a" and then "b", give "a-1" and
  // "b-2".
  return std::string(prefix) + "-" + std::to_string(++next_id_);
}

// The mutex is not recursive, so fn must not call Switch, NextId or anything else here that locks
// it.
void Service::WithLock(const std::function<void()>& fn) {
  std::lock_guard lock(mu_);
  fn();
}

json Service::RecordedRequests() const {
  // The lock covers the whole copy, since bodies of requests in progress may still be growing.
  std::lock_guard lock(mu_);
  json out = json::array();
  for (const auto& r : records_) {
    out.push_back({{"method", r->method},
                   {"path", r->path},
                   {"query", r->query},
                   {"headers", r->headers},
                   {"body", r->body},
                   {"body_size", r->body_size}});
  }
  return out;
}

void Service::ReplyJson(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(Dump(body), "application/json");
}

Service::Record Service::StartRecord(const httplib::Request& req) {
  auto record = std::make_shared<RecordedRequest>();
  record->method = req.method;
  std::tie(record->path, record->query) = SplitTarget(req.target);
  record->headers = HeadersJson(req);
  // The record is private until it joins the list, so the lock is needed only from here on. It
  // joins before the body arrives, so a request in progress is already visible with what has come
  // so far.
  std::lock_guard lock(mu_);
  records_.push_back(record);
  return record;
}

void Service::AppendBody(const Record& record, const char* data, size_t size) {
  std::lock_guard lock(mu_);
  record->body_size += size;
  if (record->body.size() < kRecordedBodyLimit) {
    // Fills up to the limit: with 65,000 bytes stored, a piece of 1,000 adds the 536 that fit into
    // 65,536, while body_size grows by the full 1,000. The check above keeps the subtraction from
    // wrapping.
    record->body.append(data, std::min(size, kRecordedBodyLimit - record->body.size()));
  }
}

std::unique_ptr<Service::Fault> Service::TakeFault(const httplib::Request& req) {
  std::string path = SplitTarget(req.target).first;
  // Finding the fault and lowering its counters happen under one lock, so two requests at the same
  // time cannot use up the same count.
  std::lock_guard lock(mu_);
  auto faults = switches_.find("faults");
  if (faults == switches_.end() || !faults->is_object()) return nullptr;
  auto it = faults->find(req.method + " " + path);
  // An entry for the exact method wins over the "*" entry for the same path.
  if (it == faults->end()) it = faults->find("* " + path);
  if (it == faults->end() || !it->is_object()) return nullptr;

  if (auto skip = it->find("skip");
      skip != it->end() && skip->is_number_integer() && skip->get<int>() > 0) {
    *skip = skip->get<int>() - 1;
    // A skipped request does not use up "times". With skip 2 and times 1, the first two requests
    // pass, the third gets the fault and the fourth passes again.
    return nullptr;
  }
  // A copy, because the entry may be erased below while its other fields are still needed.
  json fault_def = *it;
  if (auto times = fault_def.find("times");
      times != fault_def.end() && times->is_number_integer()) {
    // With times 2, the first request stores 1 and the second reaches 0, which erases the entry
    // but still applies the fault. A stored 0 gives -1: the entry is erased and nothing is
    // applied.
    int left = times->get<int>() - 1;
    if (left <= 0) {
      faults->erase(it);
    } else {
      (*it)["times"] = left;
    }
    if (left < 0) return nullptr;
  }

  auto fault = std::make_unique<Fault>();
  if (auto v = fault_def.find("status"); v != fault_def.end() && v->is_number_integer()) {
    fault->status = v->get<int>();
  }
  if (auto v = fault_def.find("body"); v != fault_def.end()) {
    if (v->is_string()) {
      fault->body = v->get<std::string>();
    } else {
      fault->body = Dump(*v);
      fault->content_type = "application/json";
    }
  }
  // Read after the body, so an explicit type overrides the one the body's kind implied.
  if (auto v = fault_def.find("content_type"); v != fault_def.end() && v->is_string()) {
    fault->content_type = v->get<std::string>();
  }
  if (auto v = fault_def.find("headers"); v != fault_def.end() && v->is_object()) {
    for (const auto& [name, value] : v->items()) {
      fault->headers.emplace_back(name, value.is_string() ? value.get<std::string>() : Dump(value));
    }
  }
  fault->close = fault_def.value("close", false);
  fault->delay_ms = fault_def.value("delay_ms", 0);
  if (auto v = fault_def.find("hold"); v != fault_def.end() && v->is_boolean()) {
    fault->hold = v->get<bool>();
  }
  // The parser stores non-negative integers as unsigned, so a negative or fractional number is
  // ignored here.
  if (auto v = fault_def.find("close_after_body");
      v != fault_def.end() && v->is_number_unsigned()) {
    fault->close_after_body = v->get<uint64_t>();
  }
  return fault;
}

namespace {

// Delays or holds, then answers or drops the request. False when the fault only delays or
// holds.
bool Apply(const auto& fault, Holds& holds, const httplib::Request& req, httplib::Response& res) {
  if (fault.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(fault.delay_ms));
  // This blocks the worker thread but not the service's mutex, so the control routes can still
  // report and release the request.
  if (fault.hold) holds.Wait();
  if (fault.close) {
    DropConnection(req);
    res.status = 500;  // written to a shut-down socket, so never seen
    return true;
  }
  if (!fault.status) return false;
  res.status = *fault.status;
  for (const auto& [name, value] : fault.headers) res.set_header(name, value);
  res.set_content(fault.body, fault.content_type);
  return true;
}

}  // namespace

Service::Handler Service::WrapPlain(Handler handler, bool record) {
  return [this, handler = std::move(handler), record](const httplib::Request& req,
                                                      httplib::Response& res) {
    // Recorded before the fault is looked up, so that a held, dropped or faulted request still
    // shows in the list.
    if (record) StartRecord(req);
    if (auto fault = TakeFault(req); fault && Apply(*fault, holds_, req, res)) return;
    handler(req, res);
  };
}

httplib::Server::HandlerWithContentReader Service::WrapStream(StreamHandler handler, bool record) {
  return [this, handler = std::move(handler), record](const httplib::Request& req,
                                                      httplib::Response& res,
                                                      const httplib::ContentReader& reader) {
    Record rec = record ? StartRecord(req) : nullptr;
    std::function<void(const char*, size_t)> tee;
    // The lambda holds a reference to the record, which keeps it valid even if a reset empties the
    // list while the body streams in. Without a record the tee stays empty and nothing is copied.
    if (rec) tee = [this, rec](const char* data, size_t size) { AppendBody(rec, data, size); };
    BodyReaderImpl body(reader, HasBody(req), std::move(tee));

    if (auto fault = TakeFault(req)) {
      if (fault->close_after_body) {
        // The client is cut off part-way through sending its body.
        uint64_t got = 0;
        const uint64_t limit = *fault->close_after_body;
        // Pieces are taken whole, so the cut may come later than asked: with a limit of 10 and
        // pieces of 8 bytes, 16 are read. A limit of 0 drops the connection before any reading,
        // and a shorter body is dropped at its end. This path takes no notice of delay_ms or hold.
        if (limit > 0) {
          body.Read([&](const char*, size_t size) {
            got += size;
            return got < limit;
          });
        }
        DropConnection(req);
        res.status = 500;  // written to a shut-down socket, so never seen
        return;
      }
      // A dropped connection reads nothing more; an answered fault takes the body first
      // so that it is recorded and the connection stays in step.
      if (!fault->close && fault->status) body.Drain();
      if (Apply(*fault, holds_, req, res)) return;
    }
    handler(req, res, body);
    // Bytes left on a kept-alive connection would be parsed as the start of the next request.
    body.Drain();
  };
}

Service::StreamHandler Service::BufferBody(Handler handler) {
  return [handler = std::move(handler)](const httplib::Request& req, httplib::Response& res,
                                        const BodyReader& body) {
    // The request is const, so the body goes into a copy that the handler gets instead.
    httplib::Request whole = req;
    whole.body.clear();
    // An incomplete body is answered with 400 and never reaches the handler.
    if (!body.Read([&](const char* data, size_t size) {
          whole.body.append(data, size);
          return true;
        })) {
      res.status = 400;
      return;
    }
    handler(whole, res);
  };
}

// These routes go straight to the server without the wrappers, so they are not recorded and no
// fault can block a test's means of control. Only the echo is wrapped, with recording off.
void Service::RegisterControlRoutes() {
  server_.Get("/_test/requests", [this](const httplib::Request&, httplib::Response& res) {
    ReplyJson(res, 200, RecordedRequests());
  });
  server_.Post("/_test/reset", [this](const httplib::Request&, httplib::Response& res) {
    Reset();
    res.status = 204;
  });
  server_.Get("/_test/held", [this](const httplib::Request&, httplib::Response& res) {
    ReplyJson(res, 200, {{"held", holds_.Waiting()}});
  });
  server_.Post("/_test/release", [this](const httplib::Request&, httplib::Response& res) {
    holds_.Release();
    res.status = 204;
  });
  server_.Get("/_test/features", [](const httplib::Request&, httplib::Response& res) {
    ReplyJson(res, 200, FeatureNames());
  });
  server_.Get("/_test/switches", [this](const httplib::Request&, httplib::Response& res) {
    // Held while the reply is built, as another request may be changing the switches.
    std::lock_guard lock(mu_);
    ReplyJson(res, 200, switches_);
  });
  server_.Post("/_test/switches", [this](const httplib::Request& req, httplib::Response& res) {
    // With exceptions off, a syntax error yields a discarded value, which is not an object and so
    // gets the same 400.
    json patch = json::parse(req.body, nullptr, /*allow_exceptions=*/false);
    if (!patch.is_object()) {
      ReplyJson(res, 400, {{"error", "switches must be a JSON object"}});
      return;
    }
    MergeSwitches(patch);
    // Locked only after the merge, which takes the same non-recursive mutex itself.
    std::lock_guard lock(mu_);
    ReplyJson(res, 200, switches_);
  });

  // The echo honours faults ("METHOD /_test/echo") but is not recorded.
  auto echo = [](const httplib::Request& req, httplib::Response& res, const BodyReader& body) {
    int status = 200;
    if (req.has_param("status")) status = std::stoi(req.get_param_value("status"));
    res.status = status;
    if (req.has_param("size")) {
      uint64_t size = std::stoull(req.get_param_value("size"));
      // The request body is read and thrown away, as this form of the echo does not return it.
      body.Read([](const char*, size_t) { return true; });
      res.set_content_provider(size, "application/octet-stream",
                               [](size_t offset, size_t length, httplib::DataSink& sink) {
                                 char buf[64 * 1024];
                                 size_t n = std::min(length, sizeof buf);
                                 // httplib asks again with a higher offset until all is sent, at
                                 // most 64 KiB each time. Each byte depends only on its position
                                 // in the whole, so the content is the same however it is cut: the
                                 // second piece starts with 65,536 % 251 = 25.
                                 for (size_t i = 0; i < n; ++i)
                                   buf[i] = static_cast<char>((offset + i) % 251);
                                 return sink.write(buf, n);
                               });
      return;
    }
    std::string text;
    uint64_t size = 0;
    body.Read([&](const char* data, size_t n) {
      size += n;
      if (text.size() < kEchoBodyLimit)
        text.append(data, std::min(n, kEchoBodyLimit - text.size()));
      return true;
    });
    res.set_content(Dump({{"method", req.method},
                          {"target", req.target},
                          {"headers", HeadersJson(req)},
                          {"body", text},
                          {"body_size", size}}),
                    "application/json");
  };
  auto plain_echo = [echo](const httplib::Request& req, httplib::Response& res) {
    httplib::ContentReader none(
        [](httplib::ContentReceiver) { return true; },
        [](httplib::MultipartContentHeader, httplib::ContentReceiver) { return true; });
    echo(req, res, BodyReaderImpl(none, false, nullptr));
  };
  server_.Get("/_test/echo", WrapPlain(plain_echo, false));
  server_.Options("/_test/echo", WrapPlain(plain_echo, false));
  server_.Post("/_test/echo", WrapStream(echo, false));
  server_.Put("/_test/echo", WrapStream(echo, false));
  server_.Patch("/_test/echo", WrapStream(echo, false));
  server_.Delete("/_test/echo", WrapStream(echo, false));
}

void Service::RegisterFallbackRoutes() {
  // Matches "/api/v1" itself and everything below it, but not "/api/v10".
  const std::string any = "/api/v1(/.*)?";
  auto not_found = [](const httplib::Request&, httplib::Response& res) {
    ReplyJson(res, 404, {{"error", "not found"}});
  };
  Get(any, not_found);
  Options(any, not_found);
  // The body is ignored here; the wrapper drains it afterwards, so it is still recorded.
  auto not_found_stream = [](const httplib::Request&, httplib::Response& res, const BodyReader&) {
    ReplyJson(res, 404, {{"error", "not found"}});
  };
  Post(any, StreamHandler(not_found_stream));
  Put(any, StreamHandler(not_found_stream));
  Patch(any, StreamHandler(not_found_stream));
  Delete(any, StreamHandler(not_found_stream));
}

}  // namespace vesko::testservice
