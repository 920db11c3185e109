/*
 * Exercises the release check from its parsers up to the replacement of a program on disk, with no
 * real network. The first tests feed text straight to the decoding and parsing functions and
 * compare their results or error texts. The later ones build a ReleaseWorld, which joins a table
 * of canned answers, a fresh signing key, a temporary folder holding a small script as the
 * installed program, and scripted standard input. A test changes that world first and then runs
 * the check, since answers are looked up when a request arrives. It then compares the output, the
 * requests in order, the folder's contents and the input line left over, which together show how
 * far an update got.
 */
#include "update/update.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "checksum/blake3.h"
#include "checksum/checksum.h"
#include "test/support/fake_transport.h"
#include "test/support/temp_dir.h"
#include "test/support/test_env.h"

namespace vesko::update {
namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using vesko::testkit::FakeTransport;
using vesko::testkit::FaultTransport;
using vesko::testkit::TempDir;
using vesko::testkit::TestEnv;

constexpr char kManifestURL[] = "https://releases.test/releases/version.json";
// The platform the tests are built for, as releases name it, and another one.
#if defined(__aarch64__)
constexpr char kPlatform[] = "linux_arm64";
// Signing a statement for this platform lets the signature and version checks pass, so that the
// platform comparison is what refuses it.
constexpr char kOtherPlatform[] = "linux_amd64";
// A macro rather than a constant, because the addresses below are joined from adjacent string
// literals, which the preprocessor and compiler can do only with literals.
#define VESKO_TEST_RELEASE_FILE "vesko-v0.3.0-linux-arm64"
#else
constexpr char kPlatform[] = "linux_amd64";
constexpr char kOtherPlatform[] = "linux_arm64";
#define VESKO_TEST_RELEASE_FILE "vesko-v0.3.0-linux-amd64"
#endif
constexpr char kDownloadURL[] = "https://releases.test/releases/" VESKO_TEST_RELEASE_FILE;
// Has to stay the download address plus ".sig", since UpdateNewVersion derives the statement's
// address that way; a mismatch would turn each update into a 404 on the statement.
constexpr char kSigURL[] = "https://releases.test/releases/" VESKO_TEST_RELEASE_FILE ".sig";
constexpr char kOldProgram[] = "#!/bin/sh\necho old\n";
// 19 bytes: 10 for the first line with its line feed and 9 for the second. The size lines, the
// bar's "19 B/19 B" and the messages about the signed size depend on that count, so a changed text
// means changing them too. The old program is equally long, so a comparison of sizes could not
// tell the two apart.
constexpr char kNewProgram[] = "#!/bin/sh\necho new\n";
constexpr char kQuestion[] = "Do you want to auto-update? [y/N]: ";
constexpr char kFailure[] = "Failure: Cannot update to the latest version.\n";

// sodium_bin2hex writes two lower-case digits a byte and then a terminating NUL, so the buffer has
// 2 * n + 1 characters and the last one is dropped afterwards. For a 32-byte key that is 65
// characters, cut to 64; a NUL left in would make ParsePublicKey refuse the text for its length.
std::string toHex(const unsigned char* data, size_t n) {
  std::string hex(2 * n + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), data, n);
  hex.pop_back();
  return hex;
}

// A throw-away ed25519 key pair.
struct KeyPair {
  KeyPair() {
    // sodium_init returns 1 when the library was started before, which happens as soon as a second
    // pair is made in the process, so the check takes anything but a negative result.
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(pk, sk);
  }
  std::string PublicHex() const { return toHex(pk, sizeof pk); }
  // Gives the 64 raw signature bytes, not text; SignHead turns them into hexadecimal. Tests also
  // use the raw form directly as a statement that must be refused.
  std::string Sign(std::string_view message) const {
    std::string sig(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         sk);
    return sig;
  }
  // The signed statement for a release of program with these fields.
  std::string Statement(const std::string& version, const std::string& program,
                        const std::string& platform = kPlatform) const {
    // Size and checksum are taken from program itself, so the statement fits a download of exactly
    // those bytes. A test gets a mismatch by changing the served download and leaving the
    // statement alone.
    return SignHead(head(version, platform, std::to_string(program.size()), blake3Of(program)));
  }
  // head followed by its signature line.
  std::string SignHead(const std::string& head) const {
    // The signature covers head with its last line feed, which is the same range
    // ParseReleaseStatement cuts out as everything before the signature line. Nothing here looks
    // at the content of head, so a test can sign a wrong field and reach the checks that come
    // after the signature.
    const std::string sig = Sign(head);
    return head + "signature " +
           toHex(reinterpret_cast<const unsigned char*>(sig.data()), sig.size()) + "\n";
  }
  // The size is a text so that callers can write values no integer would produce, such as "019" or
  // "-1". The order of the lines matters, as the parser expects each key at its own place.
  static std::string head(const std::string& version, const std::string& platform,
                          const std::string& size, const std::string& blake3) {
    return "vesko-release 1\nversion " + version + "\nplatform " + platform + "\nsize " + size +
           "\nblake3 " + blake3 + "\n";
  }
  // The parser takes this line only as 64 lower-case hexadecimal digits, so the text has to come
  // out in that form.
  static std::string blake3Of(std::string_view bytes) {
    return checksum::HexText(checksum::blake3::Hash(
        std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())));
  }

  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
};

std::string manifest(const std::string& version, const std::string& url = kDownloadURL) {
  return R"({"version": ")" + version + R"(", "commit": "abc", "build_date": "2025-01-01",)" +
         R"( "url_)" + kPlatform + R"(": ")" + url +
         R"(", "url_windows_amd64": "https://x/vesko.exe"})";
}

// The successes are compared as eight fields joined by seven bars, so a value landing in the wrong
// field shows up. The first case has text after the object, which is not read as part of the
// value, and an unknown key; a null, for the whole manifest or for one field, counts as empty.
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
      {"[]", "a JSON object was expected, not an array"},
      {R"({"version": 3})", "\"version\": a string was expected, not 3"},
      {"", "the text ends before its JSON value is complete"},
      {"<html>",
       "parse error at line 1, column 1: syntax error while parsing value - invalid "
       "literal; last read: '<'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    StringReader body(c.body);
    auto r = decodeRelease(body);
    std::string got = r ? r->Version + "|" + r->Commit + "|" + r->BuildDate + "|" +
                              r->URLLinuxAMD64 + "|" + r->URLLinuxARM64 + "|" + r->URLDarwinAMD64 +
                              "|" + r->URLDarwinARM64 + "|" + r->URLWindowsAMD64
                        : r.error().text();
    EXPECT_EQ(got, c.want);
  }
}

TEST(UpdateTest, ReleaseURLIsThisPlatformsField) {
  ReleaseResponse r{"v1", "", "", "la", "lr", "da", "dr", "wa"};
  // All the address fields hold different texts, so picking a neighbouring one cannot pass by
  // accident.
  EXPECT_EQ(releaseURL(r).value(), std::string(kPlatform) == "linux_arm64" ? "lr" : "la");
}

TEST(UpdateTest, ParsePublicKey) {
  const std::string good = "8b7707f7dc757f7163dac9e73ce84ca1ce044e487307f76ee7a2fb489447b219";
  // The last two cases keep the length at 64, so the size check lets them through and the decoding
  // has to catch them. With the leading blank, sodium_hex2bin stops at the first character with no
  // byte written, because it was given no characters to skip; the byte count and the end pointer
  // then reveal it.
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
    EXPECT_EQ(key ? toHex(key->data(), key->size()) : key.error().text(), c.want);
  }
}

TEST(UpdateTest, ParseReleaseStatement) {
  // Two pairs, so that a statement can be well formed and properly signed and still be signed by a
  // key the parser was not given.
  KeyPair ours, other;
  const PublicKey key = parsePublicKey(ours.PublicHex()).value();
  const std::string sum = KeyPair::blake3Of(kNewProgram);
  const std::string head = KeyPair::head("v0.3.0", "linux_amd64", "19", sum);
  const std::string good = ours.SignHead(head);
  // Replaces the first occurrence only. For the CR LF case this means just the first line changes,
  // to "vesko-release 1\r"; there are still six lines and a final line feed, so the comparison of
  // the first line is what fails. A from that does not occur would make replace throw.
  auto replaced = [](std::string text, const std::string& from, const std::string& to) {
    return text.replace(text.find(from), from.size(), to);
  };
  const std::string bad_signature =
      "The release statement's signature does not verify with the built-in key.";
  auto malformed = [](const std::string& what) {
    return "The release statement is malformed (" + what + ").";
  };

  // The cases follow the parser's order of checks: length, final line feed, number of lines, first
  // line, keys, form of the signature, signature, then the fields. A text with several faults
  // reports the earliest, which is why 2000 line feeds are "too long" and not "not six lines".
  // Cases about a field's value are signed after the change, since otherwise the signature error
  // would come first.
  struct Case {
    std::string name;
    std::string text;
    std::string want;  // version|platform|size|blake3, or the error
  } cases[] = {
      {"signed by our key", good, "v0.3.0|linux_amd64|19|" + sum},
      {"an empty release", ours.Statement("v1.0.0", ""),
       "v1.0.0|" + std::string(kPlatform) + "|0|" + KeyPair::blake3Of("")},
      {"another key", other.SignHead(head), bad_signature},
      {"a signed line changed", replaced(good, "v0.3.0", "v9.9.9"), bad_signature},
      {"the size changed", replaced(good, "size 19", "size 20"), bad_signature},
      {"signature in capitals",
       good.substr(0, head.size()) + "signature " +
           [&] {
             // "signature " is 10 characters, so this takes the digits and the closing line feed;
             // toupper leaves the line feed and the digits 0 to 9 as they are. The bytes meant are
             // the same, but the statement has one accepted spelling, in lower case.
             std::string t = good.substr(head.size() + 10);
             for (char& c : t) c = static_cast<char>(std::toupper(c));
             return t;
           }(),
       malformed("signature")},
      {"signature cut short", good.substr(0, good.size() - 3) + "\n", malformed("signature")},
      {"no final line feed", good.substr(0, good.size() - 1), malformed("no line feed at the end")},
      {"CR LF line ends", replaced(good, "\n", "\r\n"),
       malformed("not a vesko-release 1 statement")},
      {"another format", replaced(good, "vesko-release 1", "vesko-release 2"),
       malformed("not a vesko-release 1 statement")},
      {"a line more", good + "note hi\n", malformed("not six lines")},
      {"lines swapped",
       ours.SignHead("vesko-release 1\nplatform linux_amd64\nversion v0.3.0\nsize 19\nblake3 " +
                     sum + "\n"),
       malformed("line 2 is not the version line")},
      {"empty", "", malformed("no line feed at the end")},
      {"too long", std::string(2000, '\n'), malformed("too long")},
      {"signed, but a blank in the version",
       ours.SignHead(KeyPair::head("v0.3.0 x", "linux_amd64", "19", sum)), malformed("version")},
      {"signed, but no version", ours.SignHead(KeyPair::head("", "linux_amd64", "19", sum)),
       malformed("version")},
      {"signed, but an odd platform",
       ours.SignHead(KeyPair::head("v0.3.0", "linux/amd64", "19", sum)), malformed("platform")},
      {"signed, size with a leading zero",
       ours.SignHead(KeyPair::head("v0.3.0", "linux_amd64", "019", sum)), malformed("size")},
      {"signed, size negative", ours.SignHead(KeyPair::head("v0.3.0", "linux_amd64", "-1", sum)),
       malformed("size")},
      {"signed, size past 64 bits",
       ours.SignHead(KeyPair::head("v0.3.0", "linux_amd64", "18446744073709551616", sum)),
       malformed("size")},
      {"signed, checksum in capitals",
       ours.SignHead(KeyPair::head("v0.3.0", "linux_amd64", "19", "AB" + sum.substr(2))),
       malformed("blake3")},
  };
  // The 64 raw bytes that were the signature file before.
  EXPECT_FALSE(parseReleaseStatement(ours.Sign(kNewProgram), key));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto st = parseReleaseStatement(c.text, key);
    EXPECT_EQ(
        st ? st->version + "|" + st->platform + "|" + std::to_string(st->size) + "|" + st->blake3
           : st.error().text(),
        c.want);
  }
}

TEST(UpdateTest, PlausibleVersion) {
  // The limit is tested on both sides, 64 characters and 65. Bytes above 0x7f must fail whether
  // char is signed or not: as signed values they are negative and fall below the blank, as
  // unsigned ones they lie above '~'. The last case gives its length explicitly, because the NUL
  // would otherwise end the text at six characters and make it pass.
  struct Case {
    std::string version;
    bool want;
  } cases[] = {
      {"v0.3.0", true},
      {"", true},  // an error body's: still offered
      {"V0.2.10-rc.1+build~7", true},
      {std::string(64, 'v'), true},
      {std::string(65, 'v'), false},
      {"9.9.9\x1b]0;title\x07\x1b[2J", false},
      {"9.9.9; touch MARKER; echo ", false},
      {"v0.3.0 ", false},
      {"v0.3.0\t", false},
      {"v0.3.0\n", false},
      {"v0.3.0\x7f", false},
      {"v0.3.0\xc2\x9b", false},      // C1 CSI
      {"v0.3.0\xe2\x80\xae", false},  // right-to-left override
      {"v\xc3\xa9", false},
      {std::string("v0.3.0\0", 7), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    EXPECT_EQ(plausibleVersion(c.version), c.want);
  }
}

TEST(UpdateTest, ParseVersionAndOrder) {
  struct Case {
    std::string version;
    std::string want;  // the three numbers, or "none"
  } cases[] = {
      {"v0.3.0", "0.3.0"},
      {"v0.2.10", "0.2.10"},
      {"v10.0.007", "10.0.7"},
      {"v18446744073709551615.0.0", "18446744073709551615.0.0"},
      {"v18446744073709551616.0.0", "none"},
      {"0.3.0", "none"},
      {"V0.3.0", "none"},
      {"v0.3", "none"},
      {"v0.3.0.1", "none"},
      {"v0.3.", "none"},
      {"v.3.0", "none"},
      {"v0.3.0-rc1", "none"},
      {"v0.+3.0", "none"},
      {"v0. 3.0", "none"},
      {"", "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    auto v = parseVersion(c.version);
    EXPECT_EQ(
        v ? std::to_string((*v)[0]) + "." + std::to_string((*v)[1]) + "." + std::to_string((*v)[2])
          : "none",
        c.want);
  }
  // Numbers, not texts: v0.10.0 comes after v0.9.0.
  EXPECT_GT(parseVersion("v0.10.0").value(), parseVersion("v0.9.0").value());
  // The arrays compare field by field from the left, so 1 against 0 decides here and the two 99s
  // are not looked at.
  EXPECT_GT(parseVersion("v1.0.0").value(), parseVersion("v0.99.99").value());
  EXPECT_GT(parseVersion("v0.2.10").value(), parseVersion("v0.2.9").value());
  EXPECT_EQ(releasePlatform(), kPlatform);
}

// A release server behind a FakeTransport (the manifest, the executable and its signed
// statement, each answer replaceable), an installed executable, and standard input holding
// an answer and then a line meant for the command.
struct ReleaseWorld {
  // env is given its input up front: the answer for the question, then a line that the check has
  // to leave alone. Every part is set for an update that succeeds, and a test then breaks the one
  // thing it is about.
  explicit ReleaseWorld(std::string answer = "y") : env(answer + "\nnext line\n") {
    exe = dir.write("bin/vesko", kOldProgram, 0755);
    // Only the first three settings are given; the time limit and the platform keep their
    // defaults, so the platform is the one the tests are built for, matching the manifest and the
    // statement.
    settings = {kManifestURL, ours.PublicHex(), exe};
    answers[kManifestURL] = {.body = manifest("v0.3.0")};
    answers[kDownloadURL] = {.body = kNewProgram};
    answers[kSigURL] = {.body = ours.Statement("v0.3.0", kNewProgram)};
    // The lambda holds this and reads answers at each request, so changes made after construction
    // count, and the world must stay where it is while requests can still arrive. An address
    // missing from the table answers 404, which is why erasing an entry is enough to remove a file
    // from the server.
    env.transport->respond = [this](const FakeTransport::Recorded& r) {
      auto it = answers.find(r.url);
      return it != answers.end() ? it->second : FakeTransport::Answer{.status = 404};
    };
  }

  // The running version is fixed at v0.2.10, the same one offer() writes into the expected text;
  // the two have to change together.
  UpdateOutcome Check() { return CheckUpdate(env.env(), env.client, settings, "v0.2.10"); }
  std::vector<std::string> URLs() const {
    std::vector<std::string> urls;
    for (const auto& r : env.transport->Requests()) urls.push_back(r.method + " " + r.url);
    return urls;
  }
  // Takes the line out of the input, so a second call sees the next one. Getting "y" after a check
  // proves the question was never read; getting "next line" proves that exactly one line was.
  std::string NextLine() { return env.env().in.ReadLine().value_or("<none>"); }
  // The executable as it was and nothing beside it.
  void ExpectUntouched() const {
    EXPECT_EQ(dir.read("bin/vesko"), kOldProgram);
    EXPECT_EQ(dir.mode("bin/vesko"), 0755);
    // An exact listing, so a temporary file left behind fails the test whatever its name is.
    EXPECT_THAT(dir.list("bin"), ElementsAre("vesko"));
  }

  KeyPair ours;
  TempDir dir;
  std::string exe;
  ReleaseSettings settings;
  std::map<std::string, FakeTransport::Answer> answers;
  TestEnv env;
};

std::string offer(const std::string& version) {
  return "🎉 New update available! (v0.2.10 -> " + version + ")\n" + kQuestion;
}

// Every request of a successful update, in order: the statement comes before the
// executable, so nothing is downloaded for a release that is refused anyway.
const std::vector<std::string> kAllRequests = {std::string("GET ") + kManifestURL,
                                               std::string("GET ") + kSigURL,
                                               std::string("GET ") + kDownloadURL};

TEST(CheckUpdateTest, BuiltInSettingsAreTheBuilds) {
  const env::BuildSettings build{"v1.2.3", "https://default.test",
                                 "https://releases.test/version.json", std::string(64, 'a')};
  const ReleaseSettings settings = ReleaseSettings::BuiltIn(build);
  EXPECT_EQ(settings.manifest_url, "https://releases.test/version.json");
  EXPECT_EQ(settings.public_key, std::string(64, 'a'));
  // Empty stands for the running executable, which UpdateNewVersion looks up itself when it
  // starts.
  EXPECT_EQ(settings.executable, "");
}

TEST(CheckUpdateTest, NoManifestURLNoCheck) {
  ReleaseWorld w;
  w.settings.manifest_url = "";
  EXPECT_EQ(w.Check(), UpdateOutcome::kContinue);
  EXPECT_THAT(w.URLs(), IsEmpty());
  EXPECT_EQ(w.env.out(), "");
  EXPECT_EQ(w.env.err(), "");
  EXPECT_EQ(w.NextLine(), "y");
}

// A build that could never verify an update does not ask the release server either.
TEST(CheckUpdateTest, NoKeyNoCheck) {
  // No key, one that is too short, and one of the right length whose characters are not
  // hexadecimal digits.
  for (const std::string& key : std::vector<std::string>{"", "abcd", std::string(64, 'g')}) {
    SCOPED_TRACE(key);
    ReleaseWorld w;
    w.settings.public_key = key;
    EXPECT_EQ(w.Check(), UpdateOutcome::kContinue);
    EXPECT_THAT(w.URLs(), IsEmpty());
    EXPECT_EQ(w.env.out(), "");
    EXPECT_EQ(w.env.err(), "");
    EXPECT_EQ(w.NextLine(), "y");
    w.ExpectUntouched();
  }
}

// In these cases the manifest is asked for once and nothing follows: no output, no question, no
// second request. A status of 503 changes nothing, as the body alone decides; with the running
// version in it there is nothing to offer.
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
      // Versions that are no answer: they would reach the terminal or a shell as they stand.
      {"terminal escapes", {.body = manifest(R"(9.9.9\u001b]0;title\u0007\u001b[2J)")}},
      {"shell code", {.body = manifest("9.9.9; touch MARKER; echo ")}},
      {"a trailing blank", {.body = manifest("v0.2.10 ")}},
      {"a line feed", {.body = manifest(R"(v0.3.0\nrm -rf ~)")}},
      {"a C1 control", {.body = manifest(R"(v0.3.0\u009b2J)")}},
      {"a direction override", {.body = manifest(R"(v0.3.0\u202e)")}},
      {"a letter beyond ASCII", {.body = manifest("v0.3.0-\xc3\xa9")}},
      {"65 characters", {.body = manifest("v" + std::string(64, '9'))}},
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

// The offer depends only on the text differing from the running version, so an older one, an empty
// one or one with a capital V is offered too. Whether it is newer is decided in UpdateNewVersion,
// after a yes. "yep" shows that a word merely starting with y is not consent, and 'v' with 63
// nines is the longest version still offered.
TEST(CheckUpdateTest, AnyOtherVersionIsOfferedAndOnlyYesUpdates) {
  struct Case {
    std::string version;
    std::string answer;
  } cases[] = {
      {"v0.3.0", "n"},        {"v0.2.9", ""},     {"", "no"},
      {"v0.2.10-rc1", "yep"}, {"V0.2.10", " N "}, {"v" + std::string(63, '9'), "nope"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version + "/" + c.answer);
    ReleaseWorld w(c.answer);
    w.answers[kManifestURL] = {.body = manifest(c.version)};
    EXPECT_EQ(w.Check(), UpdateOutcome::kContinue);
    EXPECT_EQ(w.env.out(), offer(c.version) + "Skipping update...\n");
    EXPECT_EQ(w.env.err(), "");
    EXPECT_THAT(w.URLs(), ElementsAre(std::string("GET ") + kManifestURL));
    EXPECT_EQ(w.NextLine(), "next line");
    w.ExpectUntouched();
  }
}

TEST(CheckUpdateTest, EndOfInputSkips) {
  ReleaseWorld w;
  // These two reads empty the input, so the question meets the end of input. That must count as
  // no, never as consent.
  EXPECT_EQ(w.NextLine(), "y");
  EXPECT_EQ(w.NextLine(), "next line");
  EXPECT_EQ(w.Check(), UpdateOutcome::kContinue);
  EXPECT_EQ(w.env.out(), offer("v0.3.0") + "Skipping update...\n");
}

// A release server that accepts the request and never answers, until released: the check
// gives up at its limit and the command runs.
TEST(CheckUpdateTest, SilentReleaseServerCountsAsUnreachable) {
  struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool open = false;
  };
  // Shared, because the check detaches its worker when the limit passes, and that worker can still
  // be waiting on the gate after this test has returned.
  auto gate = std::make_shared<Gate>();
  ReleaseWorld w;
  w.settings.manifest_limit = std::chrono::milliseconds(20);
  auto inner = w.env.transport;
  // Copies the gate and the answer instead of referring to w, as the usual responder does: the
  // detached worker may come back to this lambda when w is already destroyed.
  inner->respond = [gate, answer = w.answers[kManifestURL]](const FakeTransport::Recorded&) {
    std::unique_lock lock(gate->mu);
    // Bounded, so a check without a limit ends this test with a failure, not a hang.
    gate->cv.wait_for(lock, std::chrono::seconds(10), [&] { return gate->open; });
    return answer;
  };
  EXPECT_EQ(w.Check(), UpdateOutcome::kContinue);
  EXPECT_EQ(w.env.out(), "");
  EXPECT_EQ(w.env.err(), "");
  EXPECT_EQ(w.NextLine(), "y");
  w.ExpectUntouched();
  {
    std::lock_guard lock(gate->mu);
    // Lets the waiting worker finish now instead of at the end of its ten seconds. The flag is set
    // under the mutex, so the change cannot slip in between the worker's look at it and its going
    // to sleep.
    gate->open = true;
  }
  gate->cv.notify_all();
}

TEST(CheckUpdateTest, SignedUpdateReplacesTheExecutable) {
  // The second answer shows that capitals and surrounding blanks still make a yes.
  for (std::string answer : {"y", " YES "}) {
    SCOPED_TRACE(answer);
    ReleaseWorld w(answer);
    EXPECT_EQ(w.Check(), UpdateOutcome::kUpdated);
    EXPECT_EQ(w.env.out(), offer("v0.3.0") + "Upload done. Restart now!\n");
    EXPECT_THAT(w.env.bars(), StartsWith("\rUpdating"));
    // The total comes from the response's declared length. The bar is drawn on a stream of its
    // own, which is why the text on standard output can be compared exactly above.
    EXPECT_THAT(w.env.bars(), HasSubstr("19 B/19 B"));
    EXPECT_THAT(w.env.bars(), EndsWith("\n"));
    EXPECT_EQ(w.env.err(), "");
    EXPECT_EQ(w.dir.read("bin/vesko"), kNewProgram);
    // The download is written to a file with mode 0600, so this mode proves that it was changed
    // before the rename.
    EXPECT_EQ(w.dir.mode("bin/vesko"), 0755);
    EXPECT_THAT(w.dir.list("bin"), ElementsAre("vesko"));
    EXPECT_EQ(w.URLs(), kAllRequests);
    EXPECT_EQ(w.NextLine(), "next line");
  }
}

// A transport that hands the download's body over through body_for, so a test can watch
// or replace what the update reads.
class BodySwap final : public http::Transport {
 public:
  BodySwap(std::shared_ptr<FakeTransport> inner,
           std::function<std::unique_ptr<Reader>(std::unique_ptr<Reader>)> body_for)
      : inner_(std::move(inner)), body_for_(std::move(body_for)) {}
  Result<std::unique_ptr<http::Response>> RoundTrip(http::Request& req) override {
    auto resp = inner_->RoundTrip(req);
    // Compares the whole address, so the manifest and the statement, whose address merely begins
    // the same way, pass through unchanged. A failed request is handed on as it is. The length
    // becomes -1, for unknown, since a replaced body need not have the declared one;
    // UpdateNewVersion then gives the bar a total of 0.
    if (resp && req.url == kDownloadURL) {
      (*resp)->body = body_for_(std::move((*resp)->body));
      (*resp)->content_length = -1;
    }
    return resp;
  }

 private:
  std::shared_ptr<FakeTransport> inner_;
  std::function<std::unique_ptr<Reader>(std::unique_ptr<Reader>)> body_for_;
};

// The bar's total is the declared length; without one it shows a spinner and still ends
// its line.
TEST(CheckUpdateTest, DownloadWithoutDeclaredLength) {
  ReleaseWorld w;
  // The body goes through as it is; only the declared length is lost on the way.
  http::Client client(std::make_shared<BodySwap>(w.env.transport, [](auto body) { return body; }));
  EXPECT_EQ(CheckUpdate(w.env.env(), client, w.settings, "v0.2.10"), UpdateOutcome::kUpdated);
  EXPECT_THAT(w.env.bars(), StartsWith("\rUpdating"));
  EXPECT_THAT(w.env.bars(), EndsWith("\n"));
  EXPECT_EQ(w.dir.read("bin/vesko"), kNewProgram);
}

// While the download is written, the only new entry beside the executable is a file of a
// fresh name that only its owner can read or write.
TEST(CheckUpdateTest, DownloadGoesToAFreshOwnerOnlyFile) {
  // Reads its source and, at the first read, notes what the folder holds.
  class Watch final : public Reader {
   public:
    Watch(std::unique_ptr<Reader> src, std::function<void()> look)
        : src_(std::move(src)), look_(std::move(look)) {}
    Result<size_t> Read(std::span<std::byte> buf) override {
      // The exchange empties look_ before the old function runs, so it is called once however many
      // reads follow. The first read is late enough: the update creates its temporary file before
      // it starts to copy the body.
      if (look_) std::exchange(look_, nullptr)();
      return src_->Read(buf);
    }

   private:
    std::unique_ptr<Reader> src_;
    std::function<void()> look_;
  };
  ReleaseWorld w;
  // Filled from inside the transport through references, so both variables are declared ahead of
  // the client that uses them.
  std::vector<std::string> seen;
  int mode = -1;
  http::Client client(
      std::make_shared<BodySwap>(w.env.transport, [&](std::unique_ptr<Reader> body) {
        return std::make_unique<Watch>(std::move(body), [&] {
          seen = w.dir.list("bin");
          for (const auto& name : seen) {
            if (name != "vesko") mode = w.dir.mode("bin/" + name);
          }
        });
      }));
  EXPECT_EQ(CheckUpdate(w.env.env(), client, w.settings, "v0.2.10"), UpdateOutcome::kUpdated);
  // Stops the test on any other count, as the next lines index into the list. They rely on the
  // listing being in name order, where the leading dot puts the temporary file before "vesko".
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1], "vesko");
  EXPECT_THAT(seen[0], StartsWith(".vesko.tmp-"));
  EXPECT_EQ(mode, 0600);
  EXPECT_THAT(w.dir.list("bin"), ElementsAre("vesko"));
}

// What was at the old fixed name (here a hard link to another file) is neither written
// through nor installed.
TEST(CheckUpdateTest, AnythingAtTheOldTmpNameIsLeftAlone) {
  ReleaseWorld w;
  const std::string victim = w.dir.write("victim", "precious\n", 0644);
  // A hard link shares its content with the other name, so opening this path for writing would
  // change the victim as well. Comparing the victim's text afterwards shows that this did not
  // happen.
  ASSERT_EQ(::link(victim.c_str(), w.dir.path("bin/vesko.tmp").c_str()), 0);
  EXPECT_EQ(w.Check(), UpdateOutcome::kUpdated);
  EXPECT_EQ(w.dir.read("victim"), "precious\n");
  EXPECT_EQ(w.dir.read("bin/vesko"), kNewProgram);
  EXPECT_THAT(w.dir.list("bin"), ElementsAre("vesko", "vesko.tmp"));
}

// A body without end is read no further than one byte past the signed size.
TEST(CheckUpdateTest, EndlessDownloadStopsPastTheSignedSize) {
  class Endless final : public Reader {
   public:
    // The count lives in the test, because the reader is destroyed together with the response
    // before the check returns.
    explicit Endless(uint64_t* read) : read_(read) {}
    Result<size_t> Read(std::span<std::byte> buf) override {
      // A reader that went on this far would never stop: end the test instead.
      if (*read_ > (1u << 20)) return Fail("read on without a bound");
      std::fill(buf.begin(), buf.end(), std::byte{'x'});
      *read_ += buf.size();
      // Always fills the whole buffer it is given, so the count grows by what was asked for. It
      // stays within bounds only if the caller shortens the buffer itself.
      return buf.size();
    }

   private:
    uint64_t* read_;
  };
  ReleaseWorld w;
  uint64_t read = 0;
  http::Client client(std::make_shared<BodySwap>(
      w.env.transport, [&](std::unique_ptr<Reader>) { return std::make_unique<Endless>(&read); }));
  EXPECT_EQ(CheckUpdate(w.env.env(), client, w.settings, "v0.2.10"), UpdateOutcome::kContinue);
  EXPECT_EQ(w.env.out(), offer("v0.3.0") + kFailure +
                             "The download is longer than its signed size of 19 bytes.\n");
  // The signed size is 19, so the limit is 20 bytes: the one extra byte is enough to make the
  // copied length greater than 19 and have the release refused.
  EXPECT_LE(read, 20u);
  w.ExpectUntouched();
}

TEST(CheckUpdateTest, FailedUpdatesLeaveTheExecutableAlone) {
  KeyPair other;
  const std::string sig = std::string("GET ") + kSigURL;
  const std::string download = std::string("GET ") + kDownloadURL;
  struct Case {
    std::string name;
    std::function<void(ReleaseWorld&)> arrange;
    // Shows how far the update got. An empty list means it stopped before the statement was
    // requested, the statement alone means nothing was downloaded, and both mean that the failure
    // lies in the download.
    std::vector<std::string> want_urls;  // after the manifest's
    // Empty for the failure of a step, where the user sees the general line only; filled when the
    // release was examined and refused.
    std::string why{};                   // the line after the failure, if any
    std::string offered = "v0.3.0";
  } cases[] = {
      {"error status with a JSON body: no download address",
       [](ReleaseWorld& w) {
         // This body has no version, so the empty text is offered. After the yes the missing
         // address ends the update, before the version's form is looked at, and so no reason is
         // printed.
         w.answers[kManifestURL] = {.status = 500, .body = R"({"error": "internal error"})"};
       },
       {},
       "",
       ""},
      {"statement 404", [](ReleaseWorld& w) { w.answers.erase(kSigURL); }, {sig}},
      {"no answer to the statement",
       [](ReleaseWorld& w) { w.answers[kSigURL] = {.error = "connection reset"}; },
       {sig}},
      {"statement longer than a statement can be",
       [](ReleaseWorld& w) { w.answers[kSigURL].body += std::string(2000, '#'); },
       {sig}},
      {"download 404",
       [](ReleaseWorld& w) { w.answers[kDownloadURL] = {.status = 404}; },
       {sig, download}},
      {"no answer to the download",
       [](ReleaseWorld& w) { w.answers[kDownloadURL] = {.error = "connection reset"}; },
       {sig, download}},
      // Refused, with the reason.
      {"an older release, well signed",
       [](ReleaseWorld& w) {
         // Manifest and statement agree and the signature is good, so only the order of versions
         // stands in the way: 0.1.0 is below 0.2.10. It is checked before the statement is
         // fetched, hence no further request.
         w.answers[kManifestURL] = {.body = manifest("v0.1.0")};
         w.answers[kSigURL] = {.body = w.ours.Statement("v0.1.0", kNewProgram)};
       },
       {},
       "The release v0.1.0 is not newer than the running v0.2.10.",
       "v0.1.0"},
      {"the same numbers written otherwise",
       [](ReleaseWorld& w) { w.answers[kManifestURL] = {.body = manifest("v0.02.010")}; },
       {},
       "The release v0.02.010 is not newer than the running v0.2.10.",
       "v0.02.010"},
      {"not a vMAJOR.MINOR.PATCH version",
       [](ReleaseWorld& w) { w.answers[kManifestURL] = {.body = manifest("v0.3.0-rc1")}; },
       {},
       "The version \"v0.3.0-rc1\" is not of the form vMAJOR.MINOR.PATCH.",
       "v0.3.0-rc1"},
      {"the manifest claims another version than the signed one",
       [](ReleaseWorld& w) { w.answers[kManifestURL] = {.body = manifest("v9.9.9")}; },
       {sig},
       "The signed release is v0.3.0, not v9.9.9 as announced.",
       "v9.9.9"},
      {"signed for another platform",
       [](ReleaseWorld& w) {
         // Version, size, checksum and signature all fit; the platform word alone differs, and it
         // is compared before the executable is requested.
         w.answers[kSigURL] = {.body = w.ours.Statement("v0.3.0", kNewProgram, kOtherPlatform)};
       },
       {sig},
       std::string("The signed release is for ") + kOtherPlatform + ", not for " + kPlatform + "."},
      {"signed by another key",
       [&](ReleaseWorld& w) {
         // Every field is right and the signature is valid under the other pair's key, so the
         // refusal comes from the key alone.
         w.answers[kSigURL] = {.body = other.Statement("v0.3.0", kNewProgram)};
       },
       {sig},
       "The release statement's signature does not verify with the built-in key."},
      {"the old raw signature",
       [](ReleaseWorld& w) { w.answers[kSigURL] = {.body = w.ours.Sign(kNewProgram)}; },
       {sig},
       "*malformed*"},
      {"empty statement",
       [](ReleaseWorld& w) { w.answers[kSigURL] = {.body = ""}; },
       {sig},
       "The release statement is malformed (no line feed at the end)."},
      {"tampered download",
       [](ReleaseWorld& w) { w.answers[kDownloadURL] = {.body = "#!/bin/sh\necho bad\n"}; },
       {sig, download},
       "The download's BLAKE3 checksum differs from the signed one."},
      {"shorter download",
       [](ReleaseWorld& w) { w.answers[kDownloadURL] = {.body = "#!/bin/sh\n"}; },
       {sig, download},
       "The download is 10 bytes, not its signed size of 19 bytes."},
      {"longer download",
       [](ReleaseWorld& w) { w.answers[kDownloadURL].body += "rm -rf ~\n"; },
       {sig, download},
       "The download is longer than its signed size of 19 bytes."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReleaseWorld w;
    c.arrange(w);
    EXPECT_EQ(w.Check(), UpdateOutcome::kContinue);
    // The key pair is new in each world, so the raw signature differs from run to run. It usually
    // lacks a final line feed, but its last byte can happen to be one, and then a later check
    // words the refusal; so just the common beginning is compared.
    if (c.why == "*malformed*") {
      EXPECT_THAT(w.env.out(),
                  StartsWith(offer(c.offered) + kFailure + "The release statement is malformed ("));
    } else {
      EXPECT_EQ(w.env.out(), offer(c.offered) + kFailure + (c.why.empty() ? "" : c.why + "\n"));
    }
    std::vector<std::string> want{std::string("GET ") + kManifestURL};
    for (const auto& url : c.want_urls) want.push_back(url);
    EXPECT_EQ(w.URLs(), want);
    w.ExpectUntouched();
    // A failed update has used up the answer and nothing more, so the command still finds its own
    // input.
    EXPECT_EQ(w.NextLine(), "next line");
  }
}

TEST(CheckUpdateTest, DownloadCutShortLeavesNoTmpFile) {
  ReleaseWorld w;
  // The rule counts the requests whose address contains the release's file name. The manifest's
  // does not, the statement's is the first and the download's the second; a further request to
  // such an address would shift the count. The body breaks off after 5 of 19 bytes, so the copy
  // fails while the temporary file exists.
  http::Client client(std::make_shared<FaultTransport>(
      w.env.transport, std::vector<FaultTransport::Rule>{{.url_contains = VESKO_TEST_RELEASE_FILE,
                                                          .nth = 2,  // after the statement
                                                          .fault = FaultTransport::Fault::kCutBody,
                                                          .error = "connection reset",
                                                          .cut_after = 5}}));
  EXPECT_EQ(CheckUpdate(w.env.env(), client, w.settings, "v0.2.10"), UpdateOutcome::kContinue);
  EXPECT_EQ(w.env.out(), offer("v0.3.0") + kFailure);
  EXPECT_EQ(w.URLs(), kAllRequests);
  w.ExpectUntouched();
}

TEST(CheckUpdateTest, AFolderThatTakesNoNewFileFailsCleanly) {
  if (::geteuid() == 0) GTEST_SKIP() << "permission bits do not stop root";
  ReleaseWorld w;
  // Without write permission the folder can still be opened and read, so the update gets through
  // the download request and fails when it creates its temporary file.
  ASSERT_EQ(::chmod(w.dir.path("bin").c_str(), 0555), 0);
  EXPECT_EQ(w.Check(), UpdateOutcome::kContinue);
  // Permission comes back before the remaining checks, since the folder's entries cannot be
  // deleted without it.
  ASSERT_EQ(::chmod(w.dir.path("bin").c_str(), 0755), 0);
  EXPECT_EQ(w.env.out(), offer("v0.3.0") + kFailure);
  w.ExpectUntouched();
}

TEST(CheckUpdateTest, UpdateNewVersionErrors) {
  struct Case {
    std::string name;
    // Takes the decoded manifest as well as the world, because this test passes the manifest to
    // UpdateNewVersion directly and some cases change only that. Calling it directly also shows
    // the text and the refused flag of step failures, which CheckUpdate does not print. The
    // tampered case flips one bit of byte 12, turning the 'h' of "echo" into 'i': the length stays
    // 19 and the checksum has to notice.
    std::function<void(ReleaseWorld&, ReleaseResponse&)> arrange;
    std::string want;
    bool refused = false;
  } cases[] = {
      {"404", [](ReleaseWorld& w, ReleaseResponse&) { w.answers[kDownloadURL] = {.status = 404}; },
       "cannot download the new version: server returned 404 Not Found"},
      {"no answer",
       [](ReleaseWorld& w, ReleaseResponse&) { w.answers[kDownloadURL] = {.error = "refused"}; },
       std::string("GET ") + kDownloadURL + ": refused"},
      {"no statement", [](ReleaseWorld& w, ReleaseResponse&) { w.answers.erase(kSigURL); },
       "cannot download the release statement: server returned 404 Not Found"},
      {"statement too long",
       [](ReleaseWorld& w, ReleaseResponse&) { w.answers[kSigURL].body += std::string(2000, '#'); },
       "cannot download the release statement: body longer than 1024 bytes"},
      {"tampered", [](ReleaseWorld& w, ReleaseResponse&) { w.answers[kDownloadURL].body[12] ^= 1; },
       "The download's BLAKE3 checksum differs from the signed one.", true},
      {"no key", [](ReleaseWorld& w, ReleaseResponse&) { w.settings.public_key = ""; },
       "no release key is built in"},
      {"no address",
       [](ReleaseWorld&, ReleaseResponse& r) { r.URLLinuxAMD64 = r.URLLinuxARM64 = ""; },
       "no download address for this platform"},
      {"not newer", [](ReleaseWorld&, ReleaseResponse& r) { r.Version = "v0.2.10"; },
       "The release v0.2.10 is not newer than the running v0.2.10.", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReleaseWorld w;
    StringReader body(manifest("v0.3.0"));
    // Made by the decoder from the usual manifest text, so each case starts from a release that
    // would install.
    ReleaseResponse release = decodeRelease(body).value();
    c.arrange(w, release);
    DiscardWriter bar;
    auto updated = UpdateNewVersion(w.env.client, release, w.settings, "v0.2.10", bar);
    // Ends the test if the update went through, since reading the error of a successful result is
    // undefined.
    ASSERT_FALSE(updated);
    EXPECT_EQ(updated.error().error.text(), c.want);
    EXPECT_EQ(updated.error().refused, c.refused);
    w.ExpectUntouched();
  }
}

}  // namespace
}  // namespace vesko::update
