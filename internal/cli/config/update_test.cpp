/*
 * Exercises the release check and the self-update without a network: decoding the manifest,
 * parsing the key, verifying signatures, and the whole path from the offer to the replaced
 * executable. The small functions are tested with tables whose expected value is either a result
 * or an error text. The flow tests build a ReleaseWorld, change its answers or settings, run
 * CheckUpdate, and then look at four traces: the requests sent, the text printed, the input lines
 * left unread and the contents of the bin directory. Each world has its own key pair and
 * directory, so cases do not affect one another.
 */
#include "internal/cli/config/update.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "test/support/fake_transport.h"
#include "test/support/temp_dir.h"
#include "test/support/test_env.h"

namespace vesko::config {
namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using vesko::testing::FakeTransport;
using vesko::testing::FaultTransport;
using vesko::testing::TempDir;
using vesko::testing::TestEnv;

constexpr char kManifestURL[] = "https://releases.test/releases/version.json";
constexpr char kDownloadURL[] = "https://releases.test/releases/vesko-v0.3.0-linux-amd64";
// Must stay kDownloadURL followed by ".sig", because UpdateNewVersion builds the signature's
// address that way.
constexpr char kSigURL[] = "https://releases.test/releases/vesko-v0.3.0-linux-amd64.sig";
// Old and new program are both 19 bytes long, so only their contents tell them apart; the progress
// bar test relies on that number.
constexpr char kOldProgram[] = "#!/bin/sh\necho old\n";
constexpr char kNewProgram[] = "#!/bin/sh\necho new\n";
constexpr char kQuestion[] = "Do you want to auto-update? [y/N]: ";
constexpr char kFailure[] = "Failure: Cannot update to the latest version.\n";

// Turns success into "<ok>" so one text column in a table can expect either outcome.
std::string errorOf(const Status& s) { return s ? "<ok>" : s.error().text(); }

// sodium_bin2hex writes two digits per byte and a closing NUL, hence the extra byte, which
// pop_back removes again.
std::string toHex(const unsigned char* data, size_t n) {
  std::string hex(2 * n + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), data, n);
  hex.pop_back();
  return hex;
}

// A throw-away ed25519 key pair.
struct KeyPair {
  KeyPair() {
    // sodium_init returns 0 the first time and 1 when the library is already running, so later key
    // pairs pass this check too.
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(pk, sk);
  }
  std::string PublicHex() const { return toHex(pk, sizeof pk); }
  // Returns the detached signature as 64 raw bytes, the form in which the ".sig" file is served.
  // The length output is not requested because an ed25519 signature has a fixed size.
  std::string Sign(std::string_view message) const {
    std::string sig(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         sk);
    return sig;
  }
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
};

// The arguments are pasted into the JSON unescaped, so they must not contain quotes or
// backslashes. The Windows address is there as a decoy: a Linux build that picked it would show up
// in the list of requested URLs.
std::string manifest(const std::string& version, const std::string& url = kDownloadURL) {
  return R"({"version": ")" + version + R"(", "commit": "abc", "build_date": "2025-01-01",)" +
         R"( "url_linux_amd64": ")" + url + R"(", "url_windows_amd64": "https://x/vesko.exe"})";
}

// Covers what the decoder tolerates (unknown keys, text after the first value, null for the object
// or a field, absent keys) and what it refuses. An error body such as {"error": ...} decodes to an
// empty manifest, which CheckUpdate then treats as a different version.
TEST(UpdateTest, DecodeRelease) {
  struct Case {
    std::string body;
    std::string want;  // version|commit|build_date|linux_amd64|linux_arm64|darwin_amd64|
                       // darwin_arm64|windows_amd64, or the error
  } cases[] = {
      {R"({"version":"v1","commit":"c","build_date":"d","url_linux_amd64":"la",)"
       R"("url_linux_arm64":"lr","url_darwin_amd64":"da","url_darwin_arm64":"dr",)"
       R"("url_windows_amd64":"wa","extra":[1,2]} trailing)",
       "v1|c|d|la|lr|da|dr|wa"},
      {R"({"version": "v2"})", "v2|||||||"},
      {R"({"error": "internal error"})", "|||||||"},
      {"null", "|||||||"},
      {R"({"version": null})", "|||||||"},
      {"[]", "cannot decode array into an object"},
      {R"({"version": 3})", "cannot decode number 3 into field version of type string"},
      {"", "unexpected end of JSON input"},
      {"<html>", "parse error at line 1, column 1: syntax error while parsing value - invalid "
                 "literal; last read: '<'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    StringReader body(c.body);
    auto r = decodeRelease(body);
    // Joining all eight fields puts a value that landed in the wrong field into the comparison: a
    // manifest with only version "v2" must give "v2" and seven bars.
    std::string got = r ? r->Version + "|" + r->Commit + "|" + r->BuildDate + "|" +
                              r->URLLinuxAMD64 + "|" + r->URLLinuxARM64 + "|" + r->URLDarwinAMD64 +
                              "|" + r->URLDarwinARM64 + "|" + r->URLWindowsAMD64
                        : r.error().text();
    EXPECT_EQ(got, c.want);
  }
}

TEST(UpdateTest, ReleaseURLIsThisPlatformsField) {
  // The values are positional, so they follow the order in which ReleaseResponse declares its
  // fields; each address is distinct to reveal a mix-up.
  ReleaseResponse r{"v1", "", "", "la", "lr", "da", "dr", "wa"};
  EXPECT_EQ(releaseURL(r).value(), "la");  // the tests run on Linux x86-64
}

// The malformed cases fail for two reasons. 62 and 66 digits have the wrong length, while the "g"
// at the end and the space at the start keep the length at 64 and must be caught by the hex
// decoder.
TEST(UpdateTest, ParsePublicKey) {
  const std::string good = "8b7707f7dc757f7163dac9e73ce84ca1ce044e487307f76ee7a2fb489447b219";
  struct Case {
    std::string hex;
    std::string want;  // the key back in lower-case hex, or the error
  } cases[] = {
      {good, good},
      {"8B7707F7DC757F7163DAC9E73CE84CA1CE044E487307F76EE7A2FB489447B219", good},
      {"", "no release key is built in"},
      {good.substr(0, 62), "malformed release key"},
      {good + "00", "malformed release key"},
      {good.substr(0, 63) + "g", "malformed release key"},
      {" " + good.substr(1), "malformed release key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex);
    auto key = parsePublicKey(c.hex);
    // The key is turned back into lower-case hex, which is why the upper-case input expects the
    // lower-case text.
    EXPECT_EQ(key ? toHex(key->data(), key->size()) : key.error().text(), c.want);
  }
}

// The empty file matters because a mapping of length zero is an error, so verifyRelease takes a
// separate path for it. Signatures of 63, 65 and 0 bytes are refused by length before the file is
// opened, so the missing-file case needs a full-length signature to reach the open error.
TEST(UpdateTest, VerifyRelease) {
  KeyPair ours, other;
  TempDir dir;
  const std::string file = dir.write("vesko.tmp", kNewProgram);
  const std::string empty = dir.write("empty", "");
  const PublicKey key = parsePublicKey(ours.PublicHex()).value();
  const std::string good = ours.Sign(kNewProgram);

  struct Case {
    std::string name;
    std::string path;
    std::string signature;
    std::string want;
  } cases[] = {
      {"signed by our key", file, good, "<ok>"},
      {"empty file", empty, ours.Sign(""), "<ok>"},
      {"another key", file, other.Sign(kNewProgram), "release signature does not match"},
      {"other bytes", file, ours.Sign("#!/bin/sh\necho evil\n"), "release signature does not match"},
      {"short", file, good.substr(0, 63), "malformed release signature"},
      {"long", file, good + "x", "malformed release signature"},
      {"none", file, "", "malformed release signature"},
      {"no file", dir.path("missing"), good, "open " + dir.path("missing") + ": no such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(errorOf(verifyRelease(c.path, AsBytes(c.signature), key)), c.want);
  }
}

TEST(UpdateTest, NeedUpdatesReadsOneLineEach) {
  // Seven lines for eight calls: the last line has no line end and still counts, and the eighth
  // call meets the end of input, which reads as no.
  term::LineReader in(std::make_unique<StringReader>(" YES \ny\nn\n\nyep\n  spaced \t\ny"));
  EXPECT_TRUE(needUpdates(in));
  EXPECT_TRUE(needUpdates(in));
  EXPECT_FALSE(needUpdates(in));
  EXPECT_FALSE(needUpdates(in));  // empty line
  EXPECT_FALSE(needUpdates(in));
  EXPECT_EQ(getAnswer(in), "spaced");
  EXPECT_TRUE(needUpdates(in));  // no line end
  EXPECT_FALSE(needUpdates(in));  // end of input
}

// A release server behind a FakeTransport (the manifest, the executable and its signature,
// each answer replaceable), an installed executable, and standard input holding an answer
// and then a line meant for the command.
struct ReleaseWorld {
  // The defaults describe an update that succeeds; a test changes only what it wants to go wrong.
  explicit ReleaseWorld(std::string answer = "y") : env(answer + "\nnext line\n") {
    exe = dir.write("bin/vesko", kOldProgram, 0755);
    settings = {kManifestURL, ours.PublicHex(), exe};
    answers[kManifestURL] = {.body = manifest("v0.3.0")};
    answers[kDownloadURL] = {.body = kNewProgram};
    answers[kSigURL] = {.body = ours.Sign(kNewProgram)};
    // Answers are looked up when a request arrives, so tests may edit the map after construction,
    // and an erased URL answers 404. The lambda holds this, so a world must not be copied or
    // moved.
    env.transport->respond = [this](const FakeTransport::Recorded& r) {
      auto it = answers.find(r.url);
      return it != answers.end() ? it->second : FakeTransport::Answer{.status = 404};
    };
  }

  // The running version here is also written out in offer(); change both together.
  UpdateOutcome Check() { return CheckUpdate(env.env(), env.client, settings, "v0.2.10"); }
  std::vector<std::string> URLs() const {
    std::vector<std::string> urls;
    for (const auto& r : env.transport->Requests()) urls.push_back(r.method + " " + r.url);
    return urls;
  }
  // Shows how much input the check consumed: "y" (the default answer) if it asked nothing, "next
  // line" if it read exactly its one answer.
  std::string NextLine() { return env.env().in.ReadLine().value_or("<none>"); }
  // The executable as it was and nothing beside it.
  void ExpectUntouched() const {
    EXPECT_EQ(dir.read("bin/vesko"), kOldProgram);
    EXPECT_EQ(dir.mode("bin/vesko"), 0755);
    // A leftover "vesko.tmp" would appear here as a second entry.
    EXPECT_THAT(dir.list("bin"), ElementsAre("vesko"));
  }

  KeyPair ours;
  TempDir dir;
  std::string exe;
  ReleaseSettings settings;
  std::map<std::string, FakeTransport::Answer> answers;
  TestEnv env;
};

// Ends with the question and no line end, so the expected follow-up text is appended directly.
std::string offer(const std::string& version) {
  return "🎉 New update available! (v0.2.10 -> " + version + ")\n" + kQuestion;
}

// An empty manifest URL must stop the check before any request, output or read from standard
// input.
TEST(CheckUpdateTest, NoManifestURLNoCheck) {
  ReleaseWorld w;
  w.settings.manifest_url = "";
  EXPECT_EQ(w.Check(), UpdateOutcome::kContinue);
  EXPECT_THAT(w.URLs(), IsEmpty());
  EXPECT_EQ(w.env.out(), "");
  EXPECT_EQ(w.env.err(), "");
  EXPECT_EQ(w.NextLine(), "y");
}

// Two ways to end without an offer: the manifest names the running version, or no manifest can be
// decoded. The status code plays no part, as the 503 case with a valid body shows. In every case
// exactly one request is sent and the user's input stays unread.
TEST(CheckUpdateTest, SilentWithoutAnOffer) {
  struct Case {
    std::string name;
    FakeTransport::Answer manifest;
  } cases[] = {
      {"same version", {.body = manifest("v0.2.10")}},
      {"same version with an error status", {.status = 503, .body = manifest("v0.2.10")}},
      {"no answer", {.error = "connection refused"}},
      {"not JSON", {.body = "<html>release server</html>"}},
      {"404 with a text body", {.status = 404, .body = "404 page not found\n"}},
      {"empty body", {.body = ""}},
      {"an array", {.body = "[]"}},
      {"version of the wrong type", {.body = R"({"version": 2})"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReleaseWorld w;
    w.answers[kManifestURL] = c.manifest;
    EXPECT_EQ(w.Check(), UpdateOutcome::kContinue);
    EXPECT_THAT(w.URLs(), ElementsAre(std::string("GET ") + kManifestURL));
    EXPECT_EQ(w.env.out(), "");
    EXPECT_EQ(w.env.err(), "");
    EXPECT_EQ(w.NextLine(), "y");  // still there for the command
    w.ExpectUntouched();
  }
}

// Versions are compared as exact text and not ordered, so an older one, an empty one, a different
// letter case and a trailing space are all offered. The answers include near misses such as "yep",
// which must count as no.
TEST(CheckUpdateTest, AnyOtherVersionIsOfferedAndOnlyYesUpdates) {
  struct Case {
    std::string version;
    std::string answer;
  } cases[] = {
      {"v0.3.0", "n"},        {"v0.2.9", ""},     {"", "no"},
      {"v0.2.10-rc1", "yep"}, {"V0.2.10", " N "}, {"v0.2.10 ", "nope"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version + "/" + c.answer);
    ReleaseWorld w(c.answer);
    w.answers[kManifestURL] = {.body = manifest(c.version)};
    EXPECT_EQ(w.Check(), UpdateOutcome::kContinue);
    EXPECT_EQ(w.env.out(), offer(c.version) + "Skipping update...\n");
    EXPECT_EQ(w.env.err(), "");
    EXPECT_THAT(w.URLs(), ElementsAre(std::string("GET ") + kManifestURL));
    // Declining uses up the answer line only, leaving the following one for the command.
    EXPECT_EQ(w.NextLine(), "next line");
    w.ExpectUntouched();
  }
}

TEST(CheckUpdateTest, EndOfInputSkips) {
  ReleaseWorld w;
  // Drains both prepared lines, the "y" and the one after it, so the question meets the end of
  // input and must be taken as no.
  w.env.env().in.ReadLine();
  w.env.env().in.ReadLine();
  EXPECT_EQ(w.Check(), UpdateOutcome::kContinue);
  EXPECT_EQ(w.env.out(), offer("v0.3.0") + "Skipping update...\n");
}

// The full path: offer, download, signature check and rename. Both answers must be accepted, since
// the input is trimmed and compared without regard to case.
TEST(CheckUpdateTest, SignedUpdateReplacesTheExecutable) {
  for (std::string answer : {"y", " YES "}) {
    SCOPED_TRACE(answer);
    ReleaseWorld w(answer);
    EXPECT_EQ(w.Check(), UpdateOutcome::kUpdated);
    EXPECT_EQ(w.env.out(), offer("v0.3.0") + "Upload done. Restart now!\n");
    EXPECT_THAT(w.env.err(), StartsWith("\rUpdating"));
    // The new program's 19 bytes, both as received and as the total taken from the declared
    // content length.
    EXPECT_THAT(w.env.err(), HasSubstr("19 B/19 B"));
    EXPECT_THAT(w.env.err(), EndsWith("\n"));
    EXPECT_EQ(w.dir.read("bin/vesko"), kNewProgram);
    // The download is created without execute permission, so this mode comes from the chmod before
    // the rename.
    EXPECT_EQ(w.dir.mode("bin/vesko"), 0755);
    EXPECT_THAT(w.dir.list("bin"), ElementsAre("vesko"));
    // The order is part of the check: the signature is fetched only after the executable has been
    // downloaded completely.
    EXPECT_THAT(w.URLs(), ElementsAre(std::string("GET ") + kManifestURL,
                                      std::string("GET ") + kDownloadURL,
                                      std::string("GET ") + kSigURL));
    EXPECT_EQ(w.NextLine(), "next line");
  }
}

// The bar's total is the declared length; without one it shows a spinner and still ends
// its line.
TEST(CheckUpdateTest, DownloadWithoutDeclaredLength) {
  // Passes requests on to the world's own fake transport, so the scripted answers still apply, and
  // only hides the length.
  class NoLength final : public http::Transport {
   public:
    explicit NoLength(std::shared_ptr<FakeTransport> inner) : inner_(std::move(inner)) {}
    Result<std::unique_ptr<http::Response>> RoundTrip(http::Request& req) override {
      auto resp = inner_->RoundTrip(req);
      // -1 stands for an undeclared length; UpdateNewVersion gives the bar a total of 0 for any
      // length that is not positive. Errors have no response to alter and pass through unchanged.
      if (resp) (*resp)->content_length = -1;
      return resp;
    }

   private:
    std::shared_ptr<FakeTransport> inner_;
  };
  ReleaseWorld w;
  // The world's own client talks to the plain transport, so this test needs a client built on the
  // wrapper.
  http::Client client(std::make_shared<NoLength>(w.env.transport));
  EXPECT_EQ(CheckUpdate(w.env.env(), client, w.settings, "v0.2.10"), UpdateOutcome::kUpdated);
  EXPECT_THAT(w.env.err(), StartsWith("\rUpdating"));
  EXPECT_THAT(w.env.err(), EndsWith("\n"));
  EXPECT_EQ(w.dir.read("bin/vesko"), kNewProgram);
}

// Each row breaks one step after the user said yes. want_urls shows how far the update got: empty
// when the address or key is rejected before downloading, the download alone when that fails or
// the ".tmp" file cannot be opened, and both addresses when the signature is at fault.
TEST(CheckUpdateTest, FailedUpdatesLeaveTheExecutableAlone) {
  // Declared outside the table because one row's lambda captures it by reference and uses it when
  // the loop runs.
  KeyPair other;
  struct Case {
    std::string name;
    std::function<void(ReleaseWorld&)> arrange;
    std::vector<std::string> want_urls;  // after the manifest's
    // Only the row with a directory named "vesko.tmp" overrides this: opening the file fails
    // there, and the cleanup that removes a ".tmp" file is never reached, so the directory stays.
    std::vector<std::string> want_bin = {"vesko"};
  } cases[] = {
      {"error status with a JSON body: no download address",
       [](ReleaseWorld& w) {
         w.answers[kManifestURL] = {.status = 500, .body = R"({"error": "internal error"})"};
       },
       {}},
      {"download 404", [](ReleaseWorld& w) { w.answers[kDownloadURL] = {.status = 404}; },
       {kDownloadURL}},
      {"no answer to the download",
       [](ReleaseWorld& w) { w.answers[kDownloadURL] = {.error = "connection reset"}; },
       {kDownloadURL}},
      {"no signature", [](ReleaseWorld& w) { w.answers.erase(kSigURL); },
       {kDownloadURL, kSigURL}},
      {"no answer to the signature",
       [](ReleaseWorld& w) { w.answers[kSigURL] = {.error = "connection reset"}; },
       {kDownloadURL, kSigURL}},
      {"empty signature", [](ReleaseWorld& w) { w.answers[kSigURL] = {.body = ""}; },
       {kDownloadURL, kSigURL}},
      {"signature too long", [](ReleaseWorld& w) { w.answers[kSigURL].body += "\n"; },
       {kDownloadURL, kSigURL}},
      {"signed by another key",
       [&](ReleaseWorld& w) { w.answers[kSigURL] = {.body = other.Sign(kNewProgram)}; },
       {kDownloadURL, kSigURL}},
      {"tampered download",
       [](ReleaseWorld& w) { w.answers[kDownloadURL] = {.body = "#!/bin/sh\necho bad\n"}; },
       {kDownloadURL, kSigURL}},
      {"no key built in", [](ReleaseWorld& w) { w.settings.public_key = ""; }, {}},
      {"malformed key", [](ReleaseWorld& w) { w.settings.public_key = "abcd"; }, {}},
      {"a directory where the .tmp file goes",
       [](ReleaseWorld& w) { w.dir.mkdir("bin/vesko.tmp"); },
       {kDownloadURL},
       {"vesko", "vesko.tmp"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReleaseWorld w;
    c.arrange(w);
    // Status 500 marks the one row whose manifest has no version. Its empty version still differs
    // from the running one, so the offer appears with nothing after the arrow.
    const bool error_manifest = w.answers[kManifestURL].status == 500;
    EXPECT_EQ(w.Check(), UpdateOutcome::kContinue);
    // The user sees the same general failure line for every cause; the exact errors are checked in
    // UpdateNewVersionErrors.
    EXPECT_EQ(w.env.out(), offer(error_manifest ? "" : "v0.3.0") + kFailure);
    std::vector<std::string> want{std::string("GET ") + kManifestURL};
    for (const auto& url : c.want_urls) want.push_back("GET " + url);
    EXPECT_EQ(w.URLs(), want);
    EXPECT_EQ(w.dir.read("bin/vesko"), kOldProgram);
    EXPECT_EQ(w.dir.mode("bin/vesko"), 0755);
    EXPECT_EQ(w.dir.list("bin"), c.want_bin);
    EXPECT_EQ(w.NextLine(), "next line");
  }
}

// The connection breaks in the middle of the body, when the ".tmp" file already exists, so this
// covers the removal of a partly written file.
TEST(CheckUpdateTest, DownloadCutShortLeavesNoTmpFile) {
  ReleaseWorld w;
  // Both the download's and the signature's URL contain "linux-amd64"; the rule aims at the first
  // match, which is the download.
  http::Client client(std::make_shared<FaultTransport>(
      w.env.transport, std::vector<FaultTransport::Rule>{{.url_contains = "linux-amd64",
                                                          .nth = 1,
                                                          .fault = FaultTransport::Fault::kCutBody,
                                                          .error = "connection reset",
                                                          .cut_after = 5}}));
  EXPECT_EQ(CheckUpdate(w.env.env(), client, w.settings, "v0.2.10"), UpdateOutcome::kContinue);
  EXPECT_EQ(w.env.out(), offer("v0.3.0") + kFailure);
  // No request for the signature: a failed copy ends the update before that step.
  EXPECT_THAT(w.URLs(), ElementsAre(std::string("GET ") + kManifestURL,
                                    std::string("GET ") + kDownloadURL));
  w.ExpectUntouched();
}

// Calls UpdateNewVersion directly, because CheckUpdate drops the error text and prints only the
// general failure line.
TEST(CheckUpdateTest, UpdateNewVersionErrors) {
  struct Case {
    std::string name;
    // Gets the decoded release as well as the world, so a row can remove the download address
    // without going through the manifest.
    std::function<void(ReleaseWorld&, ReleaseResponse&)> arrange;
    std::string want;
  } cases[] = {
      {"404", [](ReleaseWorld& w, ReleaseResponse&) { w.answers[kDownloadURL] = {.status = 404}; },
       "cannot download the new version: server returned 404 Not Found"},
      {"no answer",
       [](ReleaseWorld& w, ReleaseResponse&) { w.answers[kDownloadURL] = {.error = "refused"}; },
       std::string("Get \"") + kDownloadURL + "\": refused"},
      {"no signature", [](ReleaseWorld& w, ReleaseResponse&) { w.answers.erase(kSigURL); },
       "cannot download the release signature: server returned 404 Not Found"},
      {"tampered",
       [](ReleaseWorld& w, ReleaseResponse&) { w.answers[kDownloadURL].body += " "; },
       "release signature does not match"},
      {"no key", [](ReleaseWorld& w, ReleaseResponse&) { w.settings.public_key = ""; },
       "no release key is built in"},
      {"no address", [](ReleaseWorld&, ReleaseResponse& r) { r.URLLinuxAMD64 = ""; },
       "no download address for this platform"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReleaseWorld w;
    StringReader body(manifest("v0.3.0"));
    ReleaseResponse release = decodeRelease(body).value();
    // Runs after decoding, so changes to the release take effect; the manifest is never requested
    // in this test.
    c.arrange(w, release);
    DiscardWriter bar;
    EXPECT_EQ(errorOf(UpdateNewVersion(w.env.client, release, w.settings, bar)), c.want);
    // A failed update must leave the old program, its mode and the directory as they were,
    // whichever step failed.
    w.ExpectUntouched();
  }
}

}  // namespace
}  // namespace vesko::config
