/*
 * Runs the explorer's service calls against a fake transport and checks both what they return and
 * what they send. Tests queue answers or install a function that picks one by request, make the
 * call, then read the recorded requests for method, URL, headers and body. Uploads and downloads
 * also work on real files in temporary directories, and the directory for temporary archives must
 * be empty again after success and failure alike. Several tests pin down where the bearer token
 * may go and how ids are escaped, so a change in a URL or a header shows up here.
 */
#include "explorer/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/zip_writer.h"
#include "test/support/fake_transport.h"
#include "test/support/temp_dir.h"
#include "test/support/tus_metadata.h"

namespace vesko::explorer {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Answer = vesko::testkit::FakeTransport::Answer;
using Recorded = vesko::testkit::FakeTransport::Recorded;

const std::string kBase = "https://vesko.example/api/v1";
const std::string kToken = "tok-1";

// The members are built in the order they are declared, and each needs the one before: the HTTP
// client takes the transport, and the service client takes the HTTP client. Reordering them would
// use a member before it exists. The test keeps its own pointer to the transport so that it can
// queue answers and read the requests.
class ExploreClientTest : public ::testing::Test {
 protected:
  std::shared_ptr<vesko::testkit::FakeTransport> transport_ =
      std::make_shared<vesko::testkit::FakeTransport>();
  http::Client http_{transport_};
  const service::Client client_{http_, kBase, service::Caller::Bearer(kToken),
                                service::Voice::kPlain};
};

std::string Header(const Recorded& r, const std::string& name) {
  return r.headers.Get(name).value_or("<none>");
}

TEST_F(ExploreClientTest, FetchMyGroupsPostsTheTokenInTheBody) {
  // The first group carries an unknown member, "extra", which the decoder must ignore.
  transport_->Push({.body = R"({"user":{"id":"u1","groups":[
      {"id":"g1","name":"Team","role":"owner","extra":1},
      {"id":"g2","name":"Club","role":"member"}]}})"});
  auto groups = FetchMyGroups(client_, kToken);
  ASSERT_TRUE(groups) << groups.error().text();
  ASSERT_EQ(groups->size(), 2u);
  EXPECT_EQ((*groups)[0].id, "g1");
  EXPECT_EQ((*groups)[0].name, "Team");
  EXPECT_EQ((*groups)[0].role, "owner");
  EXPECT_EQ((*groups)[1].role, "member");

  auto sent = transport_->Requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].url, kBase + "/whoami");
  EXPECT_EQ(sent[0].body, R"({"token":"tok-1"})");
  EXPECT_EQ(Header(sent[0], "Content-Type"), "application/json");
  // The client was made with a bearer caller, yet this call carries the token in the body only.
  // The header must stay away.
  EXPECT_EQ(Header(sent[0], "Authorization"), "<none>");
  EXPECT_EQ(Header(sent[0], "X-Vesko-User-ID"), "<none>");
}

TEST_F(ExploreClientTest, FetchMyGroupsAnswers) {
  // An empty error marks a case that must succeed with the given number of groups. A missing user,
  // a missing list and a null list all count as no groups, while a value of the wrong type is an
  // error. 201 is refused because only 200 is expected.
  const struct {
    std::string name;
    Answer answer;
    size_t groups;
    std::string error;
  } cases[] = {
      {"no groups member", {.body = R"({"user":{"id":"u1"}})"}, 0, ""},
      {"null groups", {.body = R"({"user":{"groups":null}})"}, 0, ""},
      {"no user", {.body = R"({})"}, 0, ""},
      {"unauthorized",
       {.status = 401, .body = R"({"error":"invalid token"})"},
       0,
       "server returned 401 Unauthorized"},
      {"created is not ok",
       {.status = 201, .body = R"({"user":{}})"},
       0,
       "server returned 201 Created"},
      {"no answer",
       {.error = "connection refused"},
       0,
       "failed to reach the server: POST https://vesko.example/api/v1/whoami: connection refused"},
      {"not JSON",
       {.body = "<html>"},
       0,
       "parse error at line 1, column 1: syntax error while parsing value - invalid literal; last read: '<'"},
      {"groups not a list",
       {.body = R"({"user":{"groups":{}}})"},
       0,
       "\"groups\": an array of objects was expected, not an object"},
      {"role not a text",
       {.body = R"({"user":{"groups":[{"id":"g","role":3}]}})"},
       0,
       "\"role\": a string was expected, not 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case left, so each case meets only its own answer.
    transport_->Reset();
    transport_->Push(c.answer);
    auto groups = FetchMyGroups(client_, kToken);
    if (c.error.empty()) {
      ASSERT_TRUE(groups) << groups.error().text();
      EXPECT_EQ(groups->size(), c.groups);
    } else {
      ASSERT_FALSE(groups);
      EXPECT_EQ(groups.error().text(), c.error);
    }
  }
}

TEST_F(ExploreClientTest, FetchExploreResolvesEveryUploadName) {
  // Answers by URL, which lets the three uploads take the three ways a name lookup can go: a list
  // of items, a 404 and an empty list.
  transport_->respond = [](const Recorded& r) -> Answer {
    if (r.url == kBase + "/admin/groups/g1/explore") {
      return {.body = R"({"folders":[{"id":"f1","name":"Reports"},{"id":"f2","name":"Archive"}],
                          "uploads":[{"id":"u1","code":"c-two"},{"id":"u2","code":"c-gone"},
                                     {"id":"u3","code":"c-none"}]})"};
    }
    if (r.url == kBase + "/download/info?code=c-two") {
      return {.body = R"({"items":[{"name":"a.txt","size":3},{"name":"photos","isFolder":true}]})"};
    }
    if (r.url == kBase + "/download/info?code=c-gone") return {.status = 404};
    // Reached for "c-none", but also for any URL not matched above. The exact list of URLs at the
    // end of the test catches a wrong request that would otherwise pass as an upload without
    // items.
    return {.body = R"({"items":[]})"};
  };
  auto listing = FetchExplore(client_, "g1", "");
  ASSERT_TRUE(listing) << listing.error().text();
  ASSERT_EQ(listing->folders.size(), 2u);
  EXPECT_EQ(listing->folders[0].id, "f1");
  EXPECT_EQ(listing->folders[0].name, "Reports");
  EXPECT_EQ(listing->folders[1].name, "Archive");
  ASSERT_EQ(listing->files.size(), 3u);
  EXPECT_EQ(listing->files[0].id, "u1");
  EXPECT_EQ(listing->files[0].name, "a.txt, photos");
  EXPECT_EQ(listing->files[0].code, "c-two");
  // Neither a failed lookup nor an empty one spoils the listing. The upload is kept and shows its
  // code as its name.
  EXPECT_EQ(listing->files[1].name, "c-gone");
  EXPECT_EQ(listing->files[2].name, "c-none");

  std::vector<std::string> urls;
  for (const auto& r : transport_->Requests()) {
    urls.push_back(r.method + " " + r.url);
    EXPECT_EQ(Header(r, "Authorization"), "Bearer tok-1");
    EXPECT_EQ(Header(r, "X-Vesko-User-ID"), "<none>");
  }
  // ElementsAre compares the order too: the listing comes first, then one lookup for each upload
  // in the order the service gave them.
  EXPECT_THAT(urls, ElementsAre("GET " + kBase + "/admin/groups/g1/explore",
                                "GET " + kBase + "/download/info?code=c-two",
                                "GET " + kBase + "/download/info?code=c-gone",
                                "GET " + kBase + "/download/info?code=c-none"));
}

TEST_F(ExploreClientTest, FetchExploreOfAFolderAndItsFailures) {
  // The answer has no "folders" member and a null "uploads". Both become empty lists, and with no
  // uploads there are no lookups, so the one queued answer is enough.
  transport_->Push({.body = R"({"uploads":null})"});
  auto listing = FetchExplore(client_, "g1", "f9");
  ASSERT_TRUE(listing) << listing.error().text();
  EXPECT_THAT(listing->folders, IsEmpty());
  EXPECT_THAT(listing->files, IsEmpty());
  // A folder id adds the "folder" parameter. For the root, an empty id, the test above expects a
  // URL without it.
  EXPECT_EQ(transport_->Requests()[0].url, kBase + "/admin/groups/g1/explore?folder=f9");

  transport_->Push({.status = 403});
  // Unlike a failed name lookup, a refused listing fails the whole call.
  auto refused = FetchExplore(client_, "g1", "");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "server returned 403 Forbidden");
}

TEST_F(ExploreClientTest, ActionsAndTheirStatuses) {
  // The call is stored instead of made, so the loop can repeat it against three answers: the
  // expected status, a 200 and a lost connection.
  struct Case {
    std::string name;
    std::function<Status()> call;
    std::string method, url, body;
    int ok_status;
  };
  const Case cases[] = {
      {"create at the root", [&] { return CreateGroupFolder(client_, "g1", "", "docs"); }, "POST",
       kBase + "/admin/groups/g1/folders", R"({"name":"docs","parent_id":""})", 201},
      {"create inside", [&] { return CreateGroupFolder(client_, "g1", "f1", "a<b"); }, "POST",
       kBase + "/admin/groups/g1/folders", R"({"name":"a\u003cb","parent_id":"f1"})", 201},
      {"delete folder", [&] { return DeleteGroupFolder(client_, "g1", "f1"); }, "DELETE",
       kBase + "/admin/groups/g1/folders/f1", "", 204},
      {"delete upload", [&] { return DeleteGroupUpload(client_, "g1", "u7"); }, "DELETE",
       kBase + "/admin/groups/g1/uploads/u7", "", 204},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    transport_->Reset();
    transport_->Push({.status = c.ok_status});
    Status ok = c.call();
    ASSERT_TRUE(ok) << ok.error().text();
    auto sent = transport_->Requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, c.method);
    EXPECT_EQ(sent[0].url, c.url);
    EXPECT_EQ(sent[0].body, c.body);
    EXPECT_EQ(Header(sent[0], "Authorization"), "Bearer tok-1");
    // The deletions have no body, so they must not announce a content type either.
    EXPECT_EQ(Header(sent[0], "Content-Type"), c.body.empty() ? "<none>" : "application/json");

    // Only the exact status succeeds: 200 is a failure too.
    transport_->Push({.status = 200, .body = R"({"error":"not shown"})"});
    Status wrong = c.call();
    ASSERT_FALSE(wrong);
    // The error shows the status line only. The text in the answer's body must not appear in it.
    EXPECT_EQ(wrong.error().text(), "server returned 200 OK");

    transport_->Push({.error = "reset by peer"});
    Status cut = c.call();
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().text(),
              "failed to reach the server: " + c.method + " " + c.url + ": reset by peer");
  }
}

// Ids and codes come from the server: each stays one path segment or one query value, so
// none reaches another resource with the bearer token or adds a parameter.
TEST_F(ExploreClientTest, ServerIdsAreEscapedInEveryURL) {
  // The encoded slashes keep this id inside one path segment, so it can't climb to another
  // resource. Its dots may stay as they are, because the whole segment is neither "." nor "..".
  const std::string g = "../../g";
  const std::string eg = "..%2F..%2Fg";
  vesko::testkit::TempDir temp("vesko-tmp");
  vesko::testkit::TempDir work("vesko-work");
  struct Case {
    std::string name;
    std::function<void()> call;
    std::string url;
  };
  // Ids that are exactly "." or ".." have no slash to encode, so their dots become %2E; left
  // plain, they could be resolved as steps in the path. In a query, "c 1&x=1#y" becomes
  // "c+1%26x%3D1%23y": an unescaped "&" would start a second parameter and "#" would cut the URL
  // off.
  const Case cases[] = {
      {"listing", [&] { (void)FetchExplore(client_, g, "f1&evil=1"); },
       kBase + "/admin/groups/" + eg + "/explore?folder=f1%26evil%3D1"},
      {"upload name", [&] { (void)ResolveUploadName(client_, "c 1&x=1#y"); },
       kBase + "/download/info?code=c+1%26x%3D1%23y"},
      {"create", [&] { (void)CreateGroupFolder(client_, g, "", "docs"); },
       kBase + "/admin/groups/" + eg + "/folders"},
      {"delete folder", [&] { (void)DeleteGroupFolder(client_, "g1", ".."); },
       kBase + "/admin/groups/g1/folders/%2E%2E"},
      {"delete upload",
       [&] { (void)DeleteGroupUpload(client_, "g1", "../../../../../../victim/resource"); },
       kBase + "/admin/groups/g1/uploads/..%2F..%2F..%2F..%2F..%2F..%2Fvictim%2Fresource"},
      {"delete upload named dot", [&] { (void)DeleteGroupUpload(client_, ".", "x?y"); },
       kBase + "/admin/groups/%2E/uploads/x%3Fy"},
      {"download", [&] { (void)DownloadGroupFile(client_, "c-27&x=1", temp.path(), work.path()); },
       kBase + "/download?code=c-27%26x%3D1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    transport_->Reset();
    // Only the request matters here, so the results are thrown away. The 500 also ends the listing
    // before any name lookup, which keeps each case at exactly one request.
    transport_->Push({.status = 500});
    c.call();
    auto sent = transport_->Requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].url, c.url);
  }
}

using vesko::testkit::UploadMetadata;

// Answers the tus creation and every append as a server that takes it all.
void ServeTus(vesko::testkit::FakeTransport& t, int creation_status = 201) {
  // The status is captured by value because the transport calls this function long after ServeTus
  // has returned.
  t.respond = [creation_status](const Recorded& r) -> Answer {
    if (r.method == "POST") {
      return {.status = creation_status, .headers = {{"Location", kBase + "/upload/up-1"}}};
    }
    // The tus protocol has the server answer an append with the new offset, the old one plus the
    // bytes received: offset 0 and a body of 300 bytes give 300. A client that sees another figure
    // can't tell how much has arrived.
    const std::string offset = r.headers.Get("Upload-Offset").value_or("0");
    return {.status = 204,
            .headers = {{"Upload-Offset", std::to_string(std::stoll(offset) +
                                                         static_cast<long long>(r.body.size()))}}};
  };
}

TEST_F(ExploreClientTest, UploadSendsThePlainArchiveWithGroupMetadata) {
  vesko::testkit::TempDir files;
  const std::string report = files.write("report.txt", "quarterly numbers\n");
  vesko::testkit::TempDir temp("vesko-tmp");

  // The group's root is an empty folder id, and then the "folderId" key must be absent, not
  // present with an empty value.
  const struct {
    std::string folder;
    bool has_folder_key;
  } cases[] = {{"", false}, {"f1", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE("folder \"" + c.folder + "\"");
    transport_->Reset();
    ServeTus(*transport_);
    Status ok = UploadToGroupFolder(client_, "g1", c.folder, {report}, temp.path(), "2h");
    ASSERT_TRUE(ok) << ok.error().text();

    auto sent = transport_->Requests();
    // The small archive goes out in a single append: one POST creates the upload, and one PATCH to
    // the address from its Location header carries all the bytes.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].url, kBase + "/upload/");
    EXPECT_EQ(sent[1].method, "PATCH");
    EXPECT_EQ(sent[1].url, kBase + "/upload/up-1");
    for (const auto& r : sent) {
      EXPECT_EQ(Header(r, "Authorization"), "Bearer tok-1");
      EXPECT_EQ(Header(r, "X-Vesko-User-ID"), "<none>");
    }
    auto meta = UploadMetadata(Header(sent[0], "Upload-Metadata"));
    // The keys are compared as a complete list, so an additional key fails the test just as a
    // missing one does.
    std::vector<std::string> keys;
    for (const auto& [k, v] : meta) keys.push_back(k);
    if (c.has_folder_key) {
      EXPECT_THAT(keys, ElementsAre("checksum", "encrypted", "expiration", "filename", "folderId",
                                    "groupId"));
      EXPECT_EQ(meta["folderId"], "f1");
    } else {
      EXPECT_THAT(keys, ElementsAre("checksum", "encrypted", "expiration", "filename", "groupId"));
    }
    EXPECT_EQ(meta["encrypted"], "false");
    EXPECT_EQ(meta["expiration"], "2h");
    EXPECT_EQ(meta["groupId"], "g1");
    EXPECT_EQ(meta["checksum"].size(), 64u);
    EXPECT_TRUE(meta["filename"].ends_with(".zip")) << meta["filename"];
    // The length announced at creation must equal the bytes sent afterwards. Otherwise the server
    // would wait for more or refuse the rest.
    EXPECT_EQ(Header(sent[0], "Upload-Length"), std::to_string(sent[1].body.size()));
    // These four bytes open the first entry of a zip file. Seeing them in the body shows that the
    // archive was sent unencrypted, as its metadata says.
    EXPECT_TRUE(sent[1].body.starts_with("PK\x03\x04"));
    EXPECT_THAT(temp.list(), IsEmpty());
  }
}

// The bearer token goes to the service only: an upload URL on another host gets the
// archive without it.
TEST_F(ExploreClientTest, UploadKeepsTheTokenFromAnotherHost) {
  vesko::testkit::TempDir files;
  const std::string report = files.write("report.txt", "x");
  vesko::testkit::TempDir temp("vesko-tmp");
  const std::string elsewhere = "https://uploads.other.example/files/up-1";
  transport_->respond = [&](const Recorded& r) -> Answer {
    if (r.method == "POST") return {.status = 201, .headers = {{"Location", elsewhere}}};
    // The body's size alone is the right new offset only because the whole archive arrives in one
    // append that starts at 0.
    return {.status = 204, .headers = {{"Upload-Offset", std::to_string(r.body.size())}}};
  };
  Status ok = UploadToGroupFolder(client_, "g1", "", {report}, temp.path(), "2h");
  ASSERT_TRUE(ok) << ok.error().text();
  auto sent = transport_->Requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].url, kBase + "/upload/");
  EXPECT_EQ(Header(sent[0], "Authorization"), "Bearer tok-1");
  EXPECT_EQ(sent[1].method, "PATCH");
  EXPECT_EQ(sent[1].url, elsewhere);
  // The creation request goes to the service and carries the token; the append goes to the host
  // named by Location and must not. The protocol's own header is still needed there, so dropping
  // all headers would be wrong.
  EXPECT_EQ(Header(sent[1], "Authorization"), "<none>");
  EXPECT_EQ(Header(sent[1], "Tus-Resumable"), "1.0.0");
  EXPECT_THAT(temp.list(), IsEmpty());
}

TEST_F(ExploreClientTest, UploadFailuresLeaveNoArchive) {
  vesko::testkit::TempDir files;
  const std::string report = files.write("report.txt", "x");
  vesko::testkit::TempDir temp("vesko-tmp");

  // Refuses the creation itself, so no append follows. The archive was already packed by then and
  // must still be removed.
  ServeTus(*transport_, 500);
  Status refused = UploadToGroupFolder(client_, "g1", "", {report}, temp.path(), "2h");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "cannot start the upload: unexpected status code: 500");
  EXPECT_THAT(temp.list(), IsEmpty());

  transport_->Reset();
  transport_->respond = [](const Recorded& r) -> Answer {
    if (r.method == "POST")
      return {.status = 201, .headers = {{"Location", kBase + "/upload/up-1"}}};
    // 409 is the tus answer to an append at the wrong offset. It reaches the user as a failed
    // upload, not as a failure to start one.
    return {.status = 409};
  };
  Status cut = UploadToGroupFolder(client_, "g1", "", {report}, temp.path(), "2h");
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().text(), "the upload failed: upload offset mismatch.");
  EXPECT_THAT(temp.list(), IsEmpty());

  // A named pipe picked in the explorer is refused before anything is packed or sent.
  transport_->Reset();
  // A pipe has no fixed contents, and opening one to read can block until a writer appears. It
  // must be recognised by its type before it is opened.
  ASSERT_EQ(::mkfifo(files.path("pipe").c_str(), 0600), 0);
  Status pipe = UploadToGroupFolder(client_, "g1", "", {files.path("pipe")}, temp.path(), "2h");
  ASSERT_FALSE(pipe);
  EXPECT_EQ(pipe.error().text(), "Failure: Cannot build archive: \"" + files.path("pipe") +
                                     "\" is a named pipe, not a regular file or folder");
  // The refusal comes while the paths are scanned, so the service has not been contacted.
  EXPECT_EQ(transport_->RequestCount(), 0u);
  EXPECT_THAT(temp.list(), IsEmpty());

  Status missing = UploadToGroupFolder(client_, "g1", "", {files.path("gone")}, temp.path(), "2h");
  ASSERT_FALSE(missing);
  // Only the start of the message is compared; the cause after it is left open.
  EXPECT_TRUE(missing.error().text().starts_with("Failure: Cannot build archive: "))
      << missing.error().text();
  EXPECT_THAT(temp.list(), IsEmpty());
}

// A zip of one file, built with the program's own packer.
std::string ZipOf(const vesko::testkit::TempDir& dir, const std::string& name,
                  const std::string& text) {
  const std::string path = dir.write(name, text);
  auto zip = archive::ToTemp(archive::Scan({path}), dir.path());
  // An empty string stands for a failed packing, since a helper that returns a value can't use
  // ASSERT.
  if (!zip) return "";
  return vesko::testkit::ReadFile(zip->path()).value_or("");
}

// Builds one part: the boundary line, the headers, a blank line and the data. The final line break
// belongs to the boundary that follows, not to the data, so the zip arrives unchanged. The caller
// must add the closing "--XB--". Each part claims the file name "a.zip", so a result that names
// anything else took it from the archive's contents.
std::string FilePart(const std::string& name, const std::string& data) {
  return "--XB\r\nContent-Disposition: form-data; name=\"" + name + "\"; filename=\"a.zip\"\r\n" +
         "Content-Type: application/zip\r\n\r\n" + data + "\r\n";
}

TEST_F(ExploreClientTest, DownloadExtractsEveryFilePart) {
  vesko::testkit::TempDir src;
  const std::string one = ZipOf(src, "one.txt", "first\n");
  const std::string two = ZipOf(src, "two.txt", "second\n");
  ASSERT_FALSE(one.empty());
  vesko::testkit::TempDir work;
  vesko::testkit::TempDir temp("vesko-tmp");

  // The "meta" part comes first and must be skipped without disturbing the two file parts behind
  // it.
  const std::string multipart =
      "--XB\r\nContent-Disposition: form-data; name=\"meta\"\r\n\r\n{}\r\n" +
      FilePart("file", one) + FilePart("file", two) + "--XB--\r\n";
  // An entry that climbs out of the folder it names: it is written as .bashrc and must be
  // reported so, not as holiday.jpg.
  StringWriter climbing;
  {
    archive::ZipWriter zw(climbing);
    // "holiday.jpg/.." cancels itself out, which leaves ".bashrc" directly in the destination
    // folder.
    auto w = zw.CreateEntry("holiday.jpg/../.bashrc");
    ASSERT_TRUE(w);
    ASSERT_TRUE((*w)->Write(AsBytes(std::string("echo owned\n"))));
    // Close writes the zip's central directory, so the bytes form a readable archive only after
    // it.
    ASSERT_TRUE(zw.Close());
  }
  // An empty error marks success, and `want` is then the returned text. Without a file part the
  // share code comes back in place of names. The header cases differ in where they fail:
  // "multipart/" and a missing type can't be parsed as a media type, while "multipart/form-data"
  // parses but gives no boundary to split on.
  const struct {
    std::string name;
    Answer answer;
    std::string want;
    std::string error;
  } cases[] = {
      {"two file parts",
       {.headers = {{"Content-Type", "multipart/form-data; boundary=XB"}}, .body = multipart},
       "one.txt, two.txt",
       ""},
      {"names as written",
       {.headers = {{"Content-Type", "multipart/form-data; boundary=XB"}},
        .body = FilePart("file", climbing.str()) + "--XB--\r\n"},
       ".bashrc",
       ""},
      {"no file part",
       {.headers = {{"Content-Type", "multipart/form-data; boundary=XB"}},
        .body = "--XB\r\nContent-Disposition: form-data; name=\"meta\"\r\n\r\n{}\r\n--XB--\r\n"},
       "c-1",
       ""},
      {"no boundary",
       {.headers = {{"Content-Type", "multipart/form-data"}}, .body = multipart},
       "",
       "the multipart boundary is empty"},
      {"unparsable type",
       {.headers = {{"Content-Type", "multipart/"}}, .body = multipart},
       "",
       "invalid response: expected a subtype after \"/\""},
      {"no type", {.body = multipart}, "", "invalid response: no media type"},
      {"not found", {.status = 404}, "", "server returned 404 Not Found"},
      {"broken zip",
       {.headers = {{"Content-Type", "multipart/form-data; boundary=XB"}},
        .body = FilePart("file", "not a zip") + "--XB--\r\n"},
       "",
       "cannot open the archive: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    transport_->Reset();
    transport_->Push(c.answer);
    auto got = DownloadGroupFile(client_, "c-1", temp.path(), work.path());
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error().text();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got);
      // Compares the beginning only, because the broken zip's message goes on with a cause that
      // the table leaves out.
      EXPECT_TRUE(got.error().text().starts_with(c.error)) << got.error().text();
    }
    auto sent = transport_->Requests();
    // A failure must not be retried, so the failing cases send one request as well.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].url, kBase + "/download?code=c-1");
    EXPECT_EQ(Header(sent[0], "Authorization"), "Bearer tok-1");
    // The download passes an empty password, which must send no password header at all.
    EXPECT_EQ(Header(sent[0], "X-Vesko-Password"), "<none>");
    // Checked in every case: the temporary archive must be gone even when extraction fails, as
    // with the broken zip.
    EXPECT_THAT(temp.list(), IsEmpty());
  }
  // All cases share one work folder, so this also shows that the later failing downloads left the
  // files extracted earlier alone. The climbing entry is found inside that folder under the name
  // that was reported.
  EXPECT_EQ(work.read("one.txt"), "first\n");
  EXPECT_EQ(work.read("two.txt"), "second\n");
  EXPECT_EQ(work.read(".bashrc"), "echo owned\n");
}

}  // namespace
}  // namespace vesko::explorer
