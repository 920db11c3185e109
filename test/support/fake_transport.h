// Tests only: a recording Transport that answers from a script, and a wrapper that injects
// faults into another Transport.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "http/http.h"

namespace vesko::testkit {

// Records every request it is sent and answers from `answers`, first to last. When the script
// is empty it asks `respond`; with neither, the round trip fails with
// "fake transport: no answer scripted". A request body is read to its end before answering;
// a read error is returned as the round trip's error (the request is still recorded, with
// the bytes read so far, and no answer is used). Safe from several threads: each round trip
// locks `mu` while it touches `requests` and `answers`; `respond` and Answer::then run
// without the lock, so they may block (on a barrier, say). Read the public fields directly
// once no round trip runs, or through Requests()/Push() while some may.
class FakeTransport final : public http::Transport {
 public:
  struct Recorded {
    std::string method;
    std::string url;
    http::Headers headers;
    bool has_body = false;
    std::string body;  // the whole body text when has_body
    int64_t content_length = 0;
    bool replayable = true;                  // Request::Replayable() as sent
    size_t index = 0;                        // position in `requests`: 0 for the first request
    std::optional<http::Deadline> deadline;  // Request::deadline as sent; never waited for
  };
  // Members all have initializers, so designated initializers may name any few of them.
  struct Answer {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers{};
    std::string body{};
    // Not empty: no response, the round trip fails with this text.
    std::string error{};
    // Runs when this answer is used, before the round trip returns, with what was sent.
    std::function<void(const Recorded&)> then{};
  };

  Result<std::unique_ptr<http::Response>> RoundTrip(http::Request& req) override;

  // Appends an answer to the script.
  void Push(Answer answer);
  // A copy of what was sent so far.
  std::vector<Recorded> Requests() const;
  size_t RequestCount() const;
  // Forgets the requests and the script (not `respond`).
  void Reset();

  mutable std::mutex mu;
  std::vector<Recorded> requests;
  std::deque<Answer> answers;
  std::function<Answer(const Recorded&)> respond;
};

// The response an answer stands for: status line from the code, proto "HTTP/1.1", the
// headers in order, the body text with its length. Shared by the fakes and FaultTransport.
std::unique_ptr<http::Response> MakeResponse(
    int status, const std::vector<std::pair<std::string, std::string>>& headers = {},
    std::string body = "");

// Passes requests on to `inner` except where a rule says otherwise. Rules are checked in the
// order they were added and the first that hits decides. Safe from several threads.
class FaultTransport final : public http::Transport {
 public:
  enum class Fault {
    kError,    // fail the round trip with `error`; inner never sees the request
    kStatus,   // answer with `status` and `body`; inner never sees the request
    kCutBody,  // pass the request on, then cut the response body after `cut_after` bytes:
               // the next read fails with `error` (a shorter body just ends)
  };
  struct Rule {
    // Which requests: method equal to `method` (empty: any) and URL containing
    // `url_contains` (empty: any). With nth > 0 only the nth such request hits (counting from
    // 1, per rule, among the requests no earlier rule took); with 0 every such request does.
    std::string method{};
    std::string url_contains{};
    int nth = 0;
    Fault fault = Fault::kError;
    std::string error = "fault transport: injected failure";
    int status = 500;
    std::string body{};
    uint64_t cut_after = 0;
  };

  explicit FaultTransport(std::shared_ptr<http::Transport> inner, std::vector<Rule> rules = {})
      : inner_(std::move(inner)), rules_(std::move(rules)), matched_(rules_.size(), 0) {}

  Result<std::unique_ptr<http::Response>> RoundTrip(http::Request& req) override;

  void Add(Rule rule);
  // Requests this transport was handed.
  size_t seen() const;
  // Requests passed on to the inner transport (kCutBody hits included).
  size_t forwarded() const;
  // Requests a rule hit.
  size_t faults() const;

 private:
  std::shared_ptr<http::Transport> inner_;
  mutable std::mutex mu_;
  std::vector<Rule> rules_;
  std::vector<int> matched_;  // per rule: matching requests so far
  size_t seen_ = 0;
  size_t forwarded_ = 0;
  size_t faults_ = 0;
};

}  // namespace vesko::testkit
