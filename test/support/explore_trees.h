// Tests only: explorer tree builders and a model whose commands talk to a fake transport.
// Header-only: only the explorer tests, which link the explorer, include it.
#pragma once

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "explorer/model.h"
#include "test/support/fake_transport.h"

namespace vesko::explorer::testutil {

inline Node Folder(std::string id, std::string name, std::vector<Node> children = {},
                   bool expanded = false) {
  Node n;
  n.id = std::move(id);
  n.name = std::move(name);
  n.is_folder = true;
  n.children = std::move(children);
  n.loaded = expanded || !n.children.empty();
  n.expanded = expanded;
  return n;
}

inline Node Upload(std::string name, std::string code, std::string upload_id) {
  Node n;
  n.name = std::move(name);
  n.code = std::move(code);
  n.upload_id = std::move(upload_id);
  return n;
}

// The service the harness's models talk to, whatever the build's default server.
inline constexpr char kHarnessAPI[] = "https://vesko.example/api/v1";

// A model of the token "tok" whose commands go to `transport` at kHarnessAPI, in `profile`'s
// colours, with the picker starting in `work_dir`.
struct Harness {
  std::shared_ptr<vesko::testkit::FakeTransport> transport =
      std::make_shared<vesko::testkit::FakeTransport>();
  http::Client client{transport};
  style::ColorProfile profile = style::ColorProfile::kNone;
  std::string work_dir = ".";

  explorer::Model Model() {
    explorer::Model m;
    m.token = "tok";
    m.profile = profile;
    auto ctx = std::make_shared<Context>();
    ctx->service.emplace(client, kHarnessAPI, service::Caller::Bearer("tok"),
                         service::Voice::kPlain);
    ctx->default_expiration = "15m";
    ctx->work_dir = work_dir;
    m.context = ctx;
    return m;
  }

  // A model on the tree screen of group g1 with the given roots and role.
  explorer::Model Tree(std::vector<Node> roots, std::string role = "owner") {
    explorer::Model m = Model();
    m.screen = TreeScreen{};
    m.groups = {{"g1", "Team", role}};
    m.group_id = "g1";
    m.group_name = "Team";
    m.group_role = std::move(role);
    m.roots = std::move(roots);
    m.Rebuild();
    return m;
  }

  // What a command did: "none", "quit", a picker listing as "list DIR for TARGET" (opening)
  // or "list DIR" (moving), "list failed: ERROR", or the first request it sent as "METHOD
  // URL BODY" (the service answers 500, so commands end at their first request).
  std::string Describe(const Cmd& cmd) {
    if (cmd.IsNone()) return "none";
    if (cmd.IsQuit()) return "quit";
    transport->Reset();
    transport->respond = [](const vesko::testkit::FakeTransport::Recorded&) {
      return vesko::testkit::FakeTransport::Answer{.status = 500};
    };
    const Msg msg = cmd.Run();
    if (const auto* listed = std::get_if<PickerMsg>(&msg)) {
      if (!listed->items) return "list failed: " + listed->items.error().text();
      return "list " + listed->dir + (listed->target ? " for \"" + *listed->target + "\"" : "");
    }
    auto sent = transport->Requests();
    if (sent.empty()) return "no request";
    std::string out = sent[0].method + " " + sent[0].url;
    if (sent[0].has_body && !sent[0].body.empty() && sent[0].method != "PATCH")
      out += " " + sent[0].body;
    const std::string prefix = kHarnessAPI;
    if (size_t at = out.find(prefix); at != std::string::npos) out.erase(at, prefix.size());
    return out;
  }
};

}  // namespace vesko::explorer::testutil
