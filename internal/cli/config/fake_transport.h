// Tests only: a Transport that answers from a script and records what it was asked, set
// once per test binary behind network::SharedClient().
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "internal/base/io.h"
#include "internal/cli/network/httpclient.h"
#include "internal/platform/http/http.h"

namespace vesko::config::testing {

class FakeTransport final : public http::Transport {
 public:
  struct Recorded {
    std::string method;
    std::string url;
    http::Headers headers;
    bool has_body = false;
  };
  // A scripted answer: a response (status, body) or, with error set, no response.
  struct Answer {
    int status = 200;
    std::string body;
    std::string error;
  };

  Result<std::unique_ptr<http::Response>> RoundTrip(http::Request& req) override {
    requests.push_back({req.method, req.url, req.headers, req.body != nullptr});
    if (answers.empty()) return Fail("fake transport: no answer scripted");
    Answer a = answers.front();
    answers.pop_front();
    if (!a.error.empty()) return Fail(a.error);
    auto resp = std::make_unique<http::Response>();
    resp->status_code = a.status;
    resp->status = http::StatusLine(a.status);
    resp->proto = "HTTP/1.1";
    resp->content_length = static_cast<int64_t>(a.body.size());
    resp->body = std::make_unique<StringReader>(a.body);
    return resp;
  }

  void Reset() {
    requests.clear();
    answers.clear();
  }

  std::vector<Recorded> requests;
  std::deque<Answer> answers;
};

// The binary's one fake, installed behind SharedClient on first use.
inline FakeTransport& SharedFake() {
  static std::shared_ptr<FakeTransport> fake = [] {
    auto f = std::make_shared<FakeTransport>();
    network::SetSharedTransportForTesting(f);
    return f;
  }();
  return *fake;
}

}  // namespace vesko::config::testing
