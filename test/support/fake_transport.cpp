/*
 * Test transports that stand in for a network: one records requests and answers them from a
 * script, the other wraps a transport and fails or cuts chosen requests. In both, shared state is
 * touched under the object's mutex, while callbacks and the inner transport run after it is
 * released. Scripted answers and status faults become responses through the same builder. With a
 * cut body the round trip itself succeeds, and the error appears later, while the caller reads.
 */
#include "test/support/fake_transport.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "base/io.h"

namespace vesko::testkit {

std::unique_ptr<http::Response> MakeResponse(
    int status, const std::vector<std::pair<std::string, std::string>>& headers, std::string body) {
  auto resp = std::make_unique<http::Response>();
  resp->status_code = status;
  resp->status = http::StatusLine(status);
  resp->proto = "HTTP/1.1";
  for (const auto& [name, value] : headers) resp->headers.Add(name, value);
  // Taken before the move below, which leaves body with an unspecified size.
  resp->content_length = static_cast<int64_t>(body.size());
  resp->body = std::make_unique<StringReader>(std::move(body));
  return resp;
}

Result<std::unique_ptr<http::Response>> FakeTransport::RoundTrip(http::Request& req) {
  Recorded rec;
  rec.method = req.method;
  rec.url = req.url;
  rec.headers = req.headers;
  rec.has_body = req.body != nullptr;
  rec.content_length = req.body ? req.body->Length() : 0;
  rec.replayable = req.Replayable();
  rec.deadline = req.deadline;

  // Read by hand rather than with ReadAll, so a failing body still leaves what it gave.
  std::optional<Error> body_error;
  if (req.body) {
    std::array<std::byte, 16 * 1024> buf;
    for (;;) {
      auto n = req.body->Read(buf);
      if (!n) {
        body_error = n.error();
        break;
      }
      if (*n == 0) break;
      rec.body.append(AsText(std::span<const std::byte>(buf.data(), *n)));
    }
  }

  std::optional<Answer> answer;
  {
    // Recording a request and taking its answer share one lock, so requests from several threads
    // use up the script in the order they are recorded.
    std::lock_guard lock(mu);
    rec.index = requests.size();
    requests.push_back(rec);
    if (body_error) return std::unexpected(*body_error);
    if (!answers.empty()) {
      answer = std::move(answers.front());
      answers.pop_front();
    }
  }
  if (!answer && respond) answer = respond(rec);
  if (!answer) return Fail("fake transport: no answer scripted");
  // Runs before the error check, so an answer that fails the round trip still gets its callback.
  if (answer->then) answer->then(rec);
  if (!answer->error.empty()) return Fail(answer->error);
  return MakeResponse(answer->status, answer->headers, std::move(answer->body));
}

void FakeTransport::Push(Answer answer) {
  std::lock_guard lock(mu);
  answers.push_back(std::move(answer));
}

std::vector<FakeTransport::Recorded> FakeTransport::Requests() const {
  std::lock_guard lock(mu);
  return requests;
}

size_t FakeTransport::RequestCount() const {
  std::lock_guard lock(mu);
  return requests.size();
}

void FakeTransport::Reset() {
  std::lock_guard lock(mu);
  requests.clear();
  answers.clear();
}

namespace {

// Hands on the first `left` bytes of a body, then fails every read. A body shorter than
// that ends as it would have.
class CutReader final : public Reader {
 public:
  CutReader(std::unique_ptr<Reader> inner, uint64_t left, std::string error)
      : inner_(std::move(inner)), left_(left), error_(std::move(error)) {}
  Result<size_t> Read(std::span<std::byte> buf) override {
    if (buf.empty()) return 0;
    if (left_ == 0) return Fail(error_);
    // Never asks for more than is left: with 10 bytes left and a 16-byte buffer it requests 10, so
    // left_ cannot wrap below zero.
    auto n = inner_->Read(buf.first(static_cast<size_t>(std::min<uint64_t>(buf.size(), left_))));
    if (!n) return n;
    left_ -= *n;
    return n;
  }

 private:
  std::unique_ptr<Reader> inner_;
  uint64_t left_;
  std::string error_;
};

}  // namespace

Result<std::unique_ptr<http::Response>> FaultTransport::RoundTrip(http::Request& req) {
  std::optional<Rule> hit;
  {
    std::lock_guard lock(mu_);
    ++seen_;
    for (size_t i = 0; i < rules_.size(); ++i) {
      const Rule& r = rules_[i];
      if (!r.method.empty() && r.method != req.method) continue;
      if (!r.url_contains.empty() && req.url.find(r.url_contains) == std::string::npos) continue;
      // Counted before nth is tested, so a match that does not hit still moves the count: with nth
      // 2 the first match goes on to the later rules and the second hits.
      int count = ++matched_[i];
      if (r.nth > 0 && count != r.nth) continue;
      // A copy, since Add may reallocate rules_ once the lock is released.
      hit = r;
      break;
    }
    if (hit) ++faults_;
    if (!hit || hit->fault == Fault::kCutBody) ++forwarded_;
  }
  if (!hit) return inner_->RoundTrip(req);
  switch (hit->fault) {
    case Fault::kError: return Fail(hit->error);
    case Fault::kStatus: return MakeResponse(hit->status, {}, hit->body);
    case Fault::kCutBody: break;
  }
  auto resp = inner_->RoundTrip(req);
  // A failure of the inner transport is returned as it is; there is no body to cut.
  if (!resp) return resp;
  (*resp)->body = std::make_unique<CutReader>(std::move((*resp)->body), hit->cut_after, hit->error);
  return resp;
}

void FaultTransport::Add(Rule rule) {
  std::lock_guard lock(mu_);
  // Both vectors grow under one lock, since RoundTrip indexes matched_ by the rule's position.
  rules_.push_back(std::move(rule));
  matched_.push_back(0);
}

size_t FaultTransport::seen() const {
  std::lock_guard lock(mu_);
  return seen_;
}

size_t FaultTransport::forwarded() const {
  std::lock_guard lock(mu_);
  return forwarded_;
}

size_t FaultTransport::faults() const {
  std::lock_guard lock(mu_);
  return faults_;
}

}  // namespace vesko::testkit
