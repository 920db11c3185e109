// Tests only: explorer tree builders and a model whose commands talk to a fake transport.
// Header-only: only the explorer tests, which link the explorer, include it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "internal/cli/commands/explore/explore_model.h"
#include "test/support/fake_transport.h"

namespace vesko::explore::testutil {

inline NodeRef Folder(std::string id, std::string name, std::vector<NodeRef> children = {},
                      bool expanded = false) {
  auto n = std::make_shared<exploreNode>();
  n->id = std::move(id);
  n->name = std::move(name);
  n->isFolder = true;
  n->children = std::move(children);
  n->loaded = expanded || !n->children.empty();
  n->expanded = expanded;
  return n;
}

inline NodeRef Upload(std::string name, std::string code, std::string upload_id) {
  auto n = std::make_shared<exploreNode>();
  n->name = std::move(name);
  n->code = std::move(code);
  n->uploadID = std::move(upload_id);
  return n;
}

// A model of the token "tok" whose commands go to `transport`.
struct Harness {
  std::shared_ptr<vesko::testing::FakeTransport> transport =
      std::make_shared<vesko::testing::FakeTransport>();
  http::Client client{transport};
  const std::string base = "https://vesko.example/api/v1";

  exploreModel Model() {
    exploreModel m;
    m.token = "tok";
    auto ctx = std::make_shared<exploreContext>();
    ctx->service.emplace(client, base, service::Caller::Bearer("tok"), service::Voice::kPlain);
    m.context = ctx;
    return m;
  }

  // A model in tree mode on group g1 with the given roots and role.
  exploreModel Tree(std::vector<NodeRef> roots, std::string role = "owner") {
    exploreModel m = Model();
    m.mode = kTreeMode;
    m.groups = {{"g1", "Team", role}};
    m.groupID = "g1";
    m.groupName = "Team";
    m.groupRole = std::move(role);
    m.roots = std::move(roots);
    m.rebuild();
    return m;
  }

  // What a command did: "none", "quit", or the first request it sent as "METHOD URL BODY"
  // (the service answers 500, so commands end at their first request).
  std::string Describe(const tui::Cmd& cmd) {
    if (cmd.IsNone()) return "none";
    if (cmd.IsQuit()) return "quit";
    transport->Reset();
    transport->respond = [](const vesko::testing::FakeTransport::Recorded&) {
      return vesko::testing::FakeTransport::Answer{.status = 500};
    };
    (void)cmd.Run();
    auto sent = transport->Requests();
    if (sent.empty()) return "no request";
    std::string out = sent[0].method + " " + sent[0].url;
    if (sent[0].has_body && !sent[0].body.empty() && sent[0].method != "PATCH") out += " " + sent[0].body;
    if (size_t at = out.find(base); at != std::string::npos) out.erase(at, base.size());
    return out;
  }
};

}  // namespace vesko::explore::testutil
