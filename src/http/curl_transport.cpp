#include "http/curl_transport.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>

#include "base/cancel.h"
#include "base/strings.h"
#include "http/curl_options.h"

namespace vesko::http {
namespace {

// How much of a response body waits for the caller before the transfer pauses.
constexpr size_t kMaxBuffered = 256 * 1024;
constexpr long kBufferSize = 64 * 1024;
// Seconds an idle HTTP/3 connection stays reusable; below QUIC's usual 30 s idle time-out.
constexpr long kHttp3MaxIdle = 20;
// libcurl's HTTP/3 side takes a request body write only while the stream's unacknowledged
// bytes are below a window that starts at 32 KiB on every new stream and grows by 2 KiB
// per write taken, so each upload chunk starts slow again. With the default 64 KiB writes
// a 16 MiB chunk on a 100 Mbit/s, 20 ms link moves at three quarters of TCP's rate; the
// largest writes libcurl allows keep the link nearly full from a stream's start.
constexpr long kHttp3UploadBuffer = 2 * 1024 * 1024;

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool hasHttp3() {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  return info != nullptr && (info->features & CURL_VERSION_HTTP3) != 0;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// The one place a libcurl failure becomes an Error. The error buffer says more than the
// code's generic text ("Failed to connect to 127.0.0.1 port 5 after 0 ms: ..."), so it
// wins when it has anything. A leading capital is lowered unless it starts an acronym.
Error curlError(CURLcode code, const char* errbuf) {
  std::string text = (errbuf != nullptr && errbuf[0] != '\0') ? errbuf : curl_easy_strerror(code);
  text = std::string(trim(text));
  if (text.size() > 1 && std::isupper(static_cast<unsigned char>(text[0])) &&
      std::islower(static_cast<unsigned char>(text[1]))) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return Error(std::move(text));
}

// "https://host:443": connections are kept per origin.
std::string originOf(const std::string& url) {
  CURLU* u = curl_url();
  std::string out;
  if (u != nullptr &&
      curl_url_set(u, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    curl_url_get(u, CURLUPART_SCHEME, &scheme, 0);
    curl_url_get(u, CURLUPART_HOST, &host, 0);
    curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT);
    out = std::string(scheme ? scheme : "") + "://" + (host ? host : "") + ":" + (port ? port : "");
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(u);
  return out;
}

}  // namespace

// A curl multi handle driving one easy handle. The multi handle owns the connection cache,
// so an idle lane is an idle connection, and a lane is used by one thread at a time.
struct Lane {
  CURLM* multi = curl_multi_init();
  CURL* easy = curl_easy_init();
  std::string origin;

  Lane() {
    if (multi != nullptr) curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, 1L);
  }
  ~Lane() {
    if (multi != nullptr) curl_multi_cleanup(multi);
    if (easy != nullptr) curl_easy_cleanup(easy);
  }
  Lane(const Lane&) = delete;
  Lane& operator=(const Lane&) = delete;
  bool ok() const { return multi != nullptr && easy != nullptr; }
};

// Idle lanes, most recently used last. Shared by the transport and every live response,
// so whichever goes last frees it.
class LanePool {
 public:
  std::unique_ptr<Lane> Acquire(const std::string& origin) {
    {
      std::lock_guard lock(mu_);
      for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
        if ((*it)->origin == origin) {
          std::unique_ptr<Lane> lane = std::move(*it);
          idle_.erase(std::next(it).base());
          return lane;
        }
      }
    }
    auto lane = std::make_unique<Lane>();
    lane->origin = origin;
    return lane;
  }

  void Release(std::unique_ptr<Lane> lane) {
    std::unique_ptr<Lane> evicted;
    {
      std::lock_guard lock(mu_);
      idle_.push_back(std::move(lane));
      if (idle_.size() > CurlTransport::kMaxIdleConnections) {
        evicted = std::move(idle_.front());
        idle_.pop_front();
      }
    }
  }

  void CountPump() { pumps_.fetch_add(1, std::memory_order_relaxed); }
  void CountRun() { runs_.fetch_add(1, std::memory_order_relaxed); }
  CurlTransport::Turns Counts() const {
    return {pumps_.load(std::memory_order_relaxed), runs_.load(std::memory_order_relaxed)};
  }

 private:
  std::mutex mu_;
  std::deque<std::unique_ptr<Lane>> idle_;
  std::atomic<uint64_t> pumps_{0};
  std::atomic<uint64_t> runs_{0};
};

namespace {

// One request and its response on a lane. Lives at a fixed address: curl's callbacks
// point at it.
class Exchange {
 public:
  Exchange(std::shared_ptr<LanePool> pool, std::unique_ptr<Lane> lane)
      : pool_(std::move(pool)), lane_(std::move(lane)) {}

  ~Exchange() {
    if (added_) curl_multi_remove_handle(lane_->multi, lane_->easy);
    curl_slist_free_all(headers_);
    // Drop our callbacks' pointers before the handle waits in the pool.
    curl_easy_reset(lane_->easy);
    pool_->Release(std::move(lane_));
  }
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  Status Start(const CurlOptions& options, Request& req);
  // Runs the transfer until the final response head is in, or the transfer ends.
  Status WaitHead();
  std::unique_ptr<Response> MakeResponse();
  Result<size_t> ReadBody(std::span<std::byte> buf);

 private:
  static size_t OnHeader(char* data, size_t size, size_t n, void* self);
  static size_t OnWrite(char* data, size_t size, size_t n, void* self);
  static size_t OnRead(char* data, size_t size, size_t n, void* self);
  static int OnSeek(void* self, curl_off_t offset, int origin);
  // Ends the transfer (CURLE_ABORTED_BY_CALLBACK) once the thread's work is asked to stop.
  static int OnProgress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return StopRequested() ? 1 : 0;
  }

  template <class Done>
  void pump(Done done);
  Error failure() const;
  bool failed() const {
    return result_ != CURLE_OK || multi_error_ || body_error_ || stalled_ || late_;
  }
  void active() { last_active_ = std::chrono::steady_clock::now(); }
  size_t buffered() const { return buf_.size() - pos_; }

  std::shared_ptr<LanePool> pool_;
  std::unique_ptr<Lane> lane_;
  char errbuf_[CURL_ERROR_SIZE] = {};
  curl_slist* headers_ = nullptr;
  bool added_ = false;

  std::shared_ptr<Body> body_;
  std::optional<Error> body_error_;

  int status_code_ = 0;
  Headers resp_headers_;
  bool head_done_ = false;

  std::vector<std::byte> buf_;
  size_t pos_ = 0;
  bool paused_ = false;

  bool finished_ = false;
  CURLcode result_ = CURLE_OK;
  // Whether curl ran since the last wait, so that the next turn starts with one.
  bool ran_ = false;
  std::optional<Error> multi_error_;

  // The stall watchdog: the last time a byte moved, or the caller handed us the wait.
  std::chrono::milliseconds stall_timeout_{0};
  std::chrono::steady_clock::time_point last_active_;
  std::optional<Error> stalled_;
  // The request's overall limit, if it has one.
  std::optional<Deadline> deadline_;
  std::optional<Error> late_;
};

Status Exchange::Start(const CurlOptions& options, Request& req) {
  CURL* e = lane_->easy;
  curl_easy_reset(e);
  bool ok = SetOption(e, CURLOPT_ERRORBUFFER, errbuf_) &&
            SetOption(e, CURLOPT_URL, req.url.c_str()) && SetOption(e, CURLOPT_NOSIGNAL, 1L) &&
            SetOption(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) &&
            SetOption(e, CURLOPT_HEADERFUNCTION, &Exchange::OnHeader) &&
            SetOption(e, CURLOPT_HEADERDATA, this) &&
            SetOption(e, CURLOPT_WRITEFUNCTION, &Exchange::OnWrite) &&
            SetOption(e, CURLOPT_WRITEDATA, this) &&
            SetOption(e, CURLOPT_BUFFERSIZE, kBufferSize) && SetOption(e, CURLOPT_NOPROGRESS, 0L) &&
            SetOption(e, CURLOPT_XFERINFOFUNCTION, &Exchange::OnProgress) &&
            // libcurl reads "%2E" as "." and would merge an escaped ".." id with the segment
            // before it; the caller's path is sent as written.
            SetOption(e, CURLOPT_PATH_AS_IS, 1L);
  if (options.protocol == Protocol::kHttp3Only) {
    // An empty proxy turns off the proxy variables of the environment. An idle QUIC
    // connection is not serviced while it waits in the pool, so it must not outlive the
    // 30 s idle time-out: reused after that, it would hang until the time-out and fail.
    ok = ok && SetOption(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_3ONLY)) &&
         SetOption(e, CURLOPT_PROTOCOLS_STR, "https") && SetOption(e, CURLOPT_PROXY, "") &&
         SetOption(e, CURLOPT_CONNECTTIMEOUT_MS, 5000L) &&
         SetOption(e, CURLOPT_MAXAGE_CONN, kHttp3MaxIdle) &&
         SetOption(e, CURLOPT_UPLOAD_BUFFERSIZE, kHttp3UploadBuffer);
  } else {
    ok = ok && SetOption(e, CURLOPT_MAXAGE_CONN, 90L) &&
         SetOption(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS)) &&
         SetOption(e, CURLOPT_PROTOCOLS_STR, "http,https") &&
         SetOption(e, CURLOPT_CONNECTTIMEOUT_MS, 30000L) &&
         SetOption(e, CURLOPT_TCP_KEEPALIVE, 1L) && SetOption(e, CURLOPT_TCP_KEEPIDLE, 30L) &&
         SetOption(e, CURLOPT_TCP_KEEPINTVL, 30L) &&
         SetOption(e, CURLOPT_EXPECT_100_TIMEOUT_MS, 1000L);
  }
  if (!options.ca_file_for_testing.empty()) {
    ok = ok && SetOption(e, CURLOPT_CAINFO, options.ca_file_for_testing.c_str()) &&
         SetOption(e, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  }

  stall_timeout_ = options.stall_timeout;
  deadline_ = req.deadline;
  const std::string method = req.method.empty() ? "GET" : req.method;
  const bool has_body = req.body != nullptr;
  if (method == "HEAD") {
    ok = ok && SetOption(e, CURLOPT_NOBODY, 1L);
  } else if (method == "GET" && !has_body) {
    ok = ok && SetOption(e, CURLOPT_HTTPGET, 1L);
  } else if (has_body || method == "POST" || method == "PUT" || method == "PATCH") {
    // POST, PUT and PATCH without a body still say Content-Length: 0.
    curl_off_t length = has_body ? static_cast<curl_off_t>(req.body->Length()) : 0;
    ok = ok && SetOption(e, CURLOPT_POST, 1L) &&
         SetOption(e, CURLOPT_READFUNCTION, &Exchange::OnRead) &&
         SetOption(e, CURLOPT_READDATA, this) &&
         SetOption(e, CURLOPT_SEEKFUNCTION, &Exchange::OnSeek) &&
         SetOption(e, CURLOPT_SEEKDATA, this) && SetOption(e, CURLOPT_POSTFIELDSIZE_LARGE, length);
    if (method != "POST") ok = ok && SetOption(e, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else {
    ok = ok && SetOption(e, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  // A line break would let a value add request lines of its own.
  VESKO_RETURN_IF_ERROR(CheckHeaderFields(req.headers));
  for (const auto& [name, value] : req.headers.entries()) {
    if (EqualFold(name, "Content-Length") || EqualFold(name, "Transfer-Encoding")) continue;
    // "Name;" is how curl sends a header with an empty value.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    headers_ = curl_slist_append(headers_, line.c_str());
  }
  // Headers curl would add on its own unless told not to.
  for (const char* name : {"Accept", "Content-Type", "Expect"}) {
    if (!req.headers.Has(name))
      headers_ = curl_slist_append(headers_, (std::string(name) + ":").c_str());
  }
  ok = ok && SetOption(e, CURLOPT_HTTPHEADER, headers_);
  if (!ok) return Fail("cannot set up the request");

  body_ = req.body;
  if (CURLMcode mc = curl_multi_add_handle(lane_->multi, e); mc != CURLM_OK) {
    return Fail(curl_multi_strerror(mc));
  }
  added_ = true;
  return {};
}

template <class Done>
void Exchange::pump(Done done) {
  // Only time spent waiting here counts towards a stall, not the caller's own pauses.
  active();
  int poll_ms = static_cast<int>(std::clamp<int64_t>(stall_timeout_.count(), 1, 1000));
  if (!finished_ && !done()) pool_->CountPump();
  while (!finished_ && !done()) {
    // Once curl has run, a new call waits first: running it again at once finds nothing to
    // do (one more read of an empty socket per packet of a download). The wait ends at
    // once when curl has work of its own, by its timers or a resumed transfer.
    if (ran_) {
      if (deadline_) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline_->at - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
          finished_ = true;
          late_ = deadline_->Exceeded();
          return;
        }
        // Wake up in time for it.
        poll_ms = static_cast<int>(std::clamp<int64_t>(left.count(), 1, poll_ms));
      }
      if (stall_timeout_.count() > 0 &&
          std::chrono::steady_clock::now() - last_active_ >= stall_timeout_) {
        finished_ = true;
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(stall_timeout_).count();
        stalled_ = Error("the transfer stalled: nothing sent or received for " +
                         std::to_string(seconds) + (seconds == 1 ? " second" : " seconds"));
        return;
      }
      if (CURLMcode mc = curl_multi_poll(lane_->multi, nullptr, 0, poll_ms, nullptr);
          mc != CURLM_OK) {
        finished_ = true;
        multi_error_ = Error(curl_multi_strerror(mc));
        return;
      }
    }
    int running = 0;
    pool_->CountRun();
    if (CURLMcode mc = curl_multi_perform(lane_->multi, &running); mc != CURLM_OK) {
      finished_ = true;
      multi_error_ = Error(curl_multi_strerror(mc));
      return;
    }
    ran_ = true;
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(lane_->multi, &left)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == lane_->easy) {
        finished_ = true;
        result_ = msg->data.result;
      }
    }
  }
}

Error Exchange::failure() const {
  if (late_) return *late_;
  if (stalled_) return *stalled_;
  if (body_error_) return *body_error_;
  if (multi_error_) return *multi_error_;
  return curlError(result_, errbuf_);
}

Status Exchange::WaitHead() {
  pump([this] { return head_done_; });
  if (head_done_) return {};
  if (finished_ && failed()) return Fail(failure());
  return Fail("server closed the connection without a response");
}

std::unique_ptr<Response> Exchange::MakeResponse() {
  auto resp = std::make_unique<Response>();
  resp->status_code = status_code_;
  long version = 0;
  curl_easy_getinfo(lane_->easy, CURLINFO_HTTP_VERSION, &version);
  switch (version) {
    case CURL_HTTP_VERSION_3: resp->proto = "HTTP/3"; break;
    case CURL_HTTP_VERSION_2_0: resp->proto = "HTTP/2"; break;
    case CURL_HTTP_VERSION_1_0: resp->proto = "HTTP/1.0"; break;
    default: resp->proto = "HTTP/1.1"; break;
  }
  // HTTP/2 and HTTP/3 carry no reason phrase, so every protocol gets the standard one.
  resp->status = StatusLine(status_code_);
  resp->headers = std::move(resp_headers_);
  curl_off_t length = -1;
  if (curl_easy_getinfo(lane_->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK) {
    resp->content_length = length;
  }
  return resp;
}

Result<size_t> Exchange::ReadBody(std::span<std::byte> buf) {
  if (buf.empty()) return size_t{0};
  for (;;) {
    if (size_t have = buffered(); have > 0) {
      size_t n = std::min(have, buf.size());
      std::memcpy(buf.data(), buf_.data() + pos_, n);
      pos_ += n;
      return n;
    }
    if (finished_) {
      if (failed()) return Fail(failure());
      return size_t{0};
    }
    if (paused_) {
      paused_ = false;
      // Resuming may hand over the held-back data at once, and leaves curl work to do
      // before the next wait.
      ran_ = false;
      if (CURLcode rc = curl_easy_pause(lane_->easy, CURLPAUSE_CONT); rc != CURLE_OK) {
        finished_ = true;
        result_ = rc;
      }
      continue;
    }
    pump([this] { return buffered() > 0; });
  }
}

size_t Exchange::OnHeader(char* data, size_t size, size_t n, void* self) {
  auto* ex = static_cast<Exchange*>(self);
  ex->active();
  size_t len = size * n;
  std::string_view line = trim(std::string_view(data, len));
  if (ex->head_done_) return len;  // trailers
  if (line.starts_with("HTTP/")) {
    // A new head: an interim 1xx one may come before the final one.
    ex->resp_headers_ = Headers();
    ex->status_code_ = 0;
    size_t sp = line.find(' ');
    if (sp != std::string_view::npos) {
      std::string_view rest = line.substr(sp + 1);
      std::from_chars(rest.data(), rest.data() + std::min<size_t>(3, rest.size()),
                      ex->status_code_);
    }
    return len;
  }
  if (line.empty()) {
    if (ex->status_code_ >= 200 || ex->status_code_ == 0) ex->head_done_ = true;
    return len;
  }
  size_t colon = line.find(':');
  if (colon != std::string_view::npos && ex->status_code_ >= 200) {
    ex->resp_headers_.Add(std::string(line.substr(0, colon)),
                          std::string(trim(line.substr(colon + 1))));
  }
  return len;
}

size_t Exchange::OnWrite(char* data, size_t size, size_t n, void* self) {
  auto* ex = static_cast<Exchange*>(self);
  size_t len = size * n;
  size_t have = ex->buffered();
  if (have > 0 && have + len > kMaxBuffered) {
    ex->paused_ = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  if (have == 0) {
    ex->buf_.clear();
    ex->pos_ = 0;
  } else if (ex->pos_ > 0) {
    ex->buf_.erase(ex->buf_.begin(), ex->buf_.begin() + static_cast<ptrdiff_t>(ex->pos_));
    ex->pos_ = 0;
  }
  auto bytes = reinterpret_cast<const std::byte*>(data);
  ex->buf_.insert(ex->buf_.end(), bytes, bytes + len);
  if (len > 0) ex->active();
  return len;
}

size_t Exchange::OnRead(char* data, size_t size, size_t n, void* self) {
  auto* ex = static_cast<Exchange*>(self);
  if (ex->body_ == nullptr) return 0;
  auto got = ex->body_->Read(std::span(reinterpret_cast<std::byte*>(data), size * n));
  if (!got) {
    ex->body_error_ = got.error();
    return CURL_READFUNC_ABORT;
  }
  if (*got > 0) ex->active();
  return *got;
}

int Exchange::OnSeek(void* self, curl_off_t offset, int origin) {
  auto* ex = static_cast<Exchange*>(self);
  if (origin != SEEK_SET || offset != 0) return CURL_SEEKFUNC_CANTSEEK;
  if (ex->body_ == nullptr) return CURL_SEEKFUNC_OK;
  Status rewound = ex->body_->Rewind();
  if (rewound) return CURL_SEEKFUNC_OK;
  // A one-pass body lets libcurl say so in its own words; any other failure is ours.
  if (rewound.error().Is(ErrorKind::kNotReplayable)) return CURL_SEEKFUNC_CANTSEEK;
  ex->body_error_ = rewound.error();
  return CURL_SEEKFUNC_FAIL;
}

// The response body: pulls the transfer forward as the caller reads.
class CurlBody final : public Reader {
 public:
  explicit CurlBody(std::unique_ptr<Exchange> ex) : ex_(std::move(ex)) {}
  Result<size_t> Read(std::span<std::byte> buf) override { return ex_->ReadBody(buf); }

 private:
  std::unique_ptr<Exchange> ex_;
};

}  // namespace

CurlTransport::CurlTransport(CurlOptions options)
    : options_(std::move(options)), pool_(std::make_shared<LanePool>()) {
  globalInit();
}

CurlTransport::~CurlTransport() = default;

CurlTransport::Turns CurlTransport::TurnsForTesting() const { return pool_->Counts(); }

Result<std::unique_ptr<Response>> CurlTransport::RoundTrip(Request& req) {
  if (options_.protocol == Protocol::kHttp3Only && !hasHttp3()) {
    return Fail("this libcurl cannot speak HTTP/3");
  }
  // A deadline passed already, say during a failed HTTP/3 attempt, needs no connection.
  if (req.deadline && req.deadline->Passed()) return Fail(req.deadline->Exceeded());
  std::unique_ptr<Lane> lane = pool_->Acquire(originOf(req.url));
  if (!lane->ok()) return Fail("cannot create a curl handle");
  auto ex = std::make_unique<Exchange>(pool_, std::move(lane));
  Status started = ex->Start(options_, req);
  if (started) started = ex->WaitHead();
  if (!started) return std::unexpected(std::move(started.error()));
  std::unique_ptr<Response> resp = ex->MakeResponse();
  resp->body = std::make_unique<CurlBody>(std::move(ex));
  return resp;
}

}  // namespace vesko::http
