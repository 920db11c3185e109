/*
 * Drives Model::Update with keys and messages and checks the model and command it returns.
 * RunTable runs the key tables: each case prepares a copy of a base model, sends one key, compares
 * Summary and Harness::Describe with expected text, and checks that the given model stayed as it
 * was. Longer tests chain steps by hand, running a command with Run() and feeding its message to a
 * later model, which lets them deliver results late or out of order. Scoped messages for the
 * models of Harness::Tree must carry kTeam to take effect.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "explorer/model.h"
#include "test/support/explore_trees.h"
#include "test/support/temp_dir.h"

namespace vesko::explorer {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testutil::Folder;
using testutil::Upload;

// Error statuses as the harness's models draw them.
std::string Red(const std::string& text) {
  return kErrorStyle.Render(text, testutil::Harness().profile);
}

// The scope of the tree models testutil::Harness::Tree makes.
const Scope kTeam{"g1", 0};

// The parts of a model the key tables look at; mode is the screen's index (0 groups, 1
// tree, 2 picker).
std::string Summary(const Model& m) {
  std::string s = "mode=" + std::to_string(m.screen.index()) +
                  " cursor=" + std::to_string(m.cursor) +
                  " groupCursor=" + std::to_string(m.group_cursor) +
                  " rows=" + std::to_string(m.rows.size());
  // Status, creating and group appear only when set and in this order, so an expected string
  // without them also asserts that they are empty or closed.
  if (!m.status.empty()) s += " status=" + m.status;
  if (const auto* tree = std::get_if<TreeScreen>(&m.screen); tree && tree->new_folder) {
    s += " creating=\"" + *tree->new_folder + "\"";
  }
  if (!m.group_id.empty()) s += " group=" + m.group_id;
  return s;
}

// Everything of a model that a key or a message may change.
void ExpectSame(const Model& got, const Model& want) {
  EXPECT_EQ(Summary(got), Summary(want));
  EXPECT_TRUE(got.roots == want.roots);
  EXPECT_TRUE(got.rows == want.rows);
  EXPECT_TRUE(got.screen == want.screen);
  EXPECT_EQ(got.current_id, want.current_id);
  EXPECT_EQ(got.generation, want.generation);
  EXPECT_EQ(got.picker_request, want.picker_request);
}

std::pair<Model, Cmd> Key(const Model& m, const std::string& key) {
  return m.Update(tui::KeyMsg{key});
}

struct KeyCase {
  std::string key;
  std::function<void(Model&)> setup;  // may be empty
  std::string want;                   // Summary after the key
  std::string cmd;                    // Harness::Describe of the command
};

// Each case starts from its own copy of base, which no case changes.
void RunTable(testutil::Harness& h, const Model& base, const std::vector<KeyCase>& cases) {
  for (const auto& c : cases) {
    Model m = base;
    // Calling an empty std::function would throw, and some cases pass {} for no setup.
    if (c.setup) c.setup(m);
    // Taken after setup, so the comparison at the end catches a change made by Update or by
    // describing the command, not one made by setup.
    const Model given = m;
    SCOPED_TRACE("key \"" + c.key + "\" from " + Summary(m));
    auto [next, cmd] = Key(m, c.key);
    EXPECT_EQ(Summary(next), c.want);
    EXPECT_EQ(h.Describe(cmd), c.cmd);
    ExpectSame(m, given);
  }
}

TEST(UpdateGroupsTest, EveryKey) {
  testutil::Harness h;
  Model base = h.Model();
  base.groups = {{"g1", "Team", "owner"}, {"g2", "Club", "member"}};
  auto at = [](int i) { return [i](Model& m) { m.group_cursor = i; }; };
  // With no groups count - 1 is -1: "down" leaves group_cursor at 0, and "enter" returns before it
  // indexes the list.
  auto none = [](Model& m) { m.groups.clear(); };
  // "enter" keeps mode=0 because the tree appears once the root listing arrives. The "up" and
  // "down" cases at the two ends show that the cursor stops instead of wrapping, and "alt+q" that
  // a key has to match in full.
  RunTable(h, base,
           {
               {"up", at(1), "mode=0 cursor=0 groupCursor=0 rows=0", "none"},
               {"k", at(1), "mode=0 cursor=0 groupCursor=0 rows=0", "none"},
               {"up", at(0), "mode=0 cursor=0 groupCursor=0 rows=0", "none"},
               {"down", at(0), "mode=0 cursor=0 groupCursor=1 rows=0", "none"},
               {"j", at(0), "mode=0 cursor=0 groupCursor=1 rows=0", "none"},
               {"down", at(1), "mode=0 cursor=0 groupCursor=1 rows=0", "none"},
               {"enter", at(1), "mode=0 cursor=0 groupCursor=1 rows=0 status=Loading... group=g2",
                "GET /admin/groups/g2/explore"},
               {"right", at(0), "mode=0 cursor=0 groupCursor=0 rows=0 status=Loading... group=g1",
                "GET /admin/groups/g1/explore"},
               {"l", at(0), "mode=0 cursor=0 groupCursor=0 rows=0 status=Loading... group=g1",
                "GET /admin/groups/g1/explore"},
               {"enter", none, "mode=0 cursor=0 groupCursor=0 rows=0", "none"},
               {"down", none, "mode=0 cursor=0 groupCursor=0 rows=0", "none"},
               {"q", at(1), "mode=0 cursor=0 groupCursor=1 rows=0", "quit"},
               {"ctrl+c", at(1), "mode=0 cursor=0 groupCursor=1 rows=0", "quit"},
               {"esc", at(1), "mode=0 cursor=0 groupCursor=1 rows=0", "none"},
               {"left", at(1), "mode=0 cursor=0 groupCursor=1 rows=0", "none"},
               {"x", at(1), "mode=0 cursor=0 groupCursor=1 rows=0", "none"},
               {"alt+q", at(1), "mode=0 cursor=0 groupCursor=1 rows=0", "none"},
           });
  // The chosen group is remembered for the tree.
  Model m = base;
  m.group_cursor = 1;
  auto [next, cmd] = Key(m, "enter");
  EXPECT_EQ(next.group_name, "Club");
  EXPECT_EQ(next.group_role, "member");
}

// Rows: 0 Reports/ (listed, open), 1 a.txt in Reports, 2 Empty/ (not listed), 3 root.txt.
Model TreeBase(testutil::Harness& h, const std::string& role) {
  // Empty has not been loaded, so opening it must ask the server, while Reports can be collapsed
  // from the nodes at hand. Four rows result: two folders, the child of the open one, and the root
  // file.
  return h.Tree({Folder("r", "Reports", {Upload("a.txt", "c-a", "u-a")}, true),
                 Folder("e", "Empty"), Upload("root.txt", "c0", "u0")},
                role);
}

TEST(UpdateTreeTest, EveryKeyAsOwner) {
  testutil::Harness h;
  vesko::testkit::TempDir cwd;
  cwd.write("file.txt", "x");
  h.work_dir = cwd.path();
  const std::string here = cwd.path();
  auto at = [](int i) { return [i](Model& m) { m.cursor = i; }; };
  const std::string tree = "mode=1 cursor=";
  // "left" has three outcomes: on the open Reports it collapses the folder and leaves 3 rows, on
  // a.txt it jumps to row 0, and on rows 2 and 3, which have no parent, it returns to the groups.
  // For "u" the target is the row's parent: "r" from a.txt and empty from root.txt.
  RunTable(
      h, TreeBase(h, "owner"),
      {
          {"up", at(2), tree + "1 groupCursor=0 rows=4 group=g1", "none"},
          {"k", at(2), tree + "1 groupCursor=0 rows=4 group=g1", "none"},
          {"up", at(0), tree + "0 groupCursor=0 rows=4 group=g1", "none"},
          {"down", at(2), tree + "3 groupCursor=0 rows=4 group=g1", "none"},
          {"j", at(2), tree + "3 groupCursor=0 rows=4 group=g1", "none"},
          {"down", at(3), tree + "3 groupCursor=0 rows=4 group=g1", "none"},
          {"right", at(2), tree + "2 groupCursor=0 rows=4 status=Loading... group=g1",
           "GET /admin/groups/g1/explore?folder=e"},
          {"l", at(2), tree + "2 groupCursor=0 rows=4 status=Loading... group=g1",
           "GET /admin/groups/g1/explore?folder=e"},
          {"right", at(3), tree + "3 groupCursor=0 rows=4 group=g1", "none"},
          {"enter", at(2), tree + "2 groupCursor=0 rows=4 status=Loading... group=g1",
           "GET /admin/groups/g1/explore?folder=e"},
          {"enter", at(3), tree + "3 groupCursor=0 rows=4 status=Downloading... group=g1",
           "GET /download?code=c0"},
          {"enter", at(1), tree + "1 groupCursor=0 rows=4 status=Downloading... group=g1",
           "GET /download?code=c-a"},
          {"d", at(3), tree + "3 groupCursor=0 rows=4 status=Downloading... group=g1",
           "GET /download?code=c0"},
          {"d", at(0), tree + "0 groupCursor=0 rows=4 group=g1", "none"},
          {"left", at(0), tree + "0 groupCursor=0 rows=3 group=g1", "none"},
          {"h", at(1), tree + "0 groupCursor=0 rows=4 group=g1", "none"},
          {"left", at(2), "mode=0 cursor=0 groupCursor=0 rows=0 group=g1", "none"},
          {"left", at(3), "mode=0 cursor=0 groupCursor=0 rows=0 group=g1", "none"},
          {"esc", at(1), "mode=0 cursor=0 groupCursor=0 rows=0 group=g1", "none"},
          {"n", at(1), tree + "1 groupCursor=0 rows=4 creating=\"\" group=g1", "none"},
          // The picker opens when the listing of the working directory arrives.
          {"u", at(1), tree + "1 groupCursor=0 rows=4 group=g1", "list " + here + " for \"r\""},
          {"u", at(3), tree + "3 groupCursor=0 rows=4 group=g1", "list " + here + " for \"\""},
          {"x", at(0), tree + "0 groupCursor=0 rows=4 status=Deleting... group=g1",
           "DELETE /admin/groups/g1/folders/r"},
          {"x", at(1), tree + "1 groupCursor=0 rows=4 status=Deleting... group=g1",
           "DELETE /admin/groups/g1/uploads/u-a"},
          {"q", at(1), tree + "1 groupCursor=0 rows=4 group=g1", "quit"},
          {"ctrl+c", at(1), tree + "1 groupCursor=0 rows=4 group=g1", "quit"},
          {"tab", at(1), tree + "1 groupCursor=0 rows=4 group=g1", "none"},
          {" ", at(1), tree + "1 groupCursor=0 rows=4 group=g1", "none"},
      });
}

// The model is a value, its tree included: what a key or a listing changes is in the
// returned model only.
TEST(UpdateTreeTest, TheGivenModelIsLeftUntouched) {
  testutil::Harness h;
  const Model m = TreeBase(h, "owner");  // Reports open
  auto [collapsed, c1] = Key(m, "left");
  EXPECT_FALSE(collapsed.roots[0].expanded);
  EXPECT_EQ(collapsed.rows.size(), 3u);
  EXPECT_TRUE(m.roots[0].expanded);
  EXPECT_EQ(m.rows.size(), 4u);

  // An empty listing for "r" replaces its children in the copy; if the two models shared their
  // nodes, m would be emptied as well.
  auto [emptied, c2] = m.Update(FolderMsg{"r", {}, {}, kTeam});
  EXPECT_THAT(emptied.roots[0].children, IsEmpty());
  ASSERT_EQ(m.roots[0].children.size(), 1u);
  EXPECT_EQ(m.roots[0].children[0].name, "a.txt");
}

TEST(UpdateTreeTest, MembersAreRefusedManagement) {
  testutil::Harness h;
  const std::string tree = "mode=1 cursor=1 groupCursor=0 rows=4 status=";
  // "d" is the counterpart: downloading is not behind CanManage, so a member's key still sends a
  // command. The refusals send none and leave the cursor and rows alone.
  RunTable(h, TreeBase(h, "member"),
           {
               {"n", [](Model& m) { m.cursor = 1; },
                tree + Red("Only a maintainer/owner can create folders") + " group=g1", "none"},
               {"u", [](Model& m) { m.cursor = 1; },
                tree + Red("Only a maintainer/owner can upload") + " group=g1", "none"},
               {"x", [](Model& m) { m.cursor = 1; },
                tree + Red("Only a maintainer/owner can delete") + " group=g1", "none"},
               {"d", [](Model& m) { m.cursor = 1; }, tree + "Downloading... group=g1",
                "GET /download?code=c-a"},
           });
}

TEST(UpdateTreeTest, PlaceholderAndEmptyTree) {
  testutil::Harness h;
  // Rows: 0 Empty/ (listed, open), 1 (empty).
  Model base = h.Tree({Folder("e", "Empty", {}, true)});
  auto at = [](int i) { return [i](Model& m) { m.cursor = i; }; };
  // Row 1 is the placeholder. "enter" passes it to DownloadNode, which returns before a status is
  // set, and "left" follows its parent_id "e" back to row 0.
  RunTable(h, base,
           {
               {"enter", at(1), "mode=1 cursor=1 groupCursor=0 rows=2 group=g1", "none"},
               {"right", at(1), "mode=1 cursor=1 groupCursor=0 rows=2 group=g1", "none"},
               {"d", at(1), "mode=1 cursor=1 groupCursor=0 rows=2 group=g1", "none"},
               {"x", at(1), "mode=1 cursor=1 groupCursor=0 rows=2 group=g1", "none"},
               {"left", at(1), "mode=1 cursor=0 groupCursor=0 rows=2 group=g1", "none"},
           });
  // A second "right" on an opened folder does not list it again.
  Model closed = h.Tree({Folder("e", "Empty", {}, false)});
  // loaded decides between a request and opening from memory, so with it set Rebuild shows the
  // folder and its placeholder, 2 rows, without a command.
  closed.roots[0].loaded = true;
  auto [opened, cmd] = Key(closed, "right");
  EXPECT_EQ(Summary(opened), "mode=1 cursor=0 groupCursor=0 rows=2 group=g1");
  EXPECT_TRUE(cmd.IsNone());

  // An empty root gives no rows at all, since walk adds a placeholder only under an open folder.
  // Keys that read the row at the cursor must return first.
  Model empty = h.Tree({});
  RunTable(h, empty,
           {
               {"enter", {}, "mode=1 cursor=0 groupCursor=0 rows=0 group=g1", "none"},
               {"x", {}, "mode=1 cursor=0 groupCursor=0 rows=0 group=g1", "none"},
               {"left", {}, "mode=0 cursor=0 groupCursor=0 rows=0 group=g1", "none"},
           });
}

TEST(UpdateCreatingTest, EveryKey) {
  testutil::Harness h;
  // Rows: 0 Reports/ (open), 1 a.txt, 2 Empty/ (open), 3 (empty), 4 root.txt.
  Model base = h.Tree({Folder("r", "Reports", {Upload("a.txt", "c-a", "u-a")}, true),
                       Folder("e", "Empty", {}, true), Upload("root.txt", "c0", "u0")});
  // Puts the model in the prompt with name already typed; cursor picks the row whose parent
  // becomes the new folder's parent.
  auto typed = [](std::string name, int cursor = 0) {
    return [name, cursor](Model& m) {
      m.screen = TreeScreen{name};
      m.cursor = cursor;
    };
  };
  const std::string tree = "mode=1 cursor=";
  // Row 0 lies at the root, so the parent sent is empty; row 3 is the placeholder in Empty and
  // gives "e"; row 1 gives "r". "  docs " is trimmed, and three spaces close the prompt without a
  // command. "ü" is two bytes in UTF-8 and "[pasted]" is longer still, so the one-byte rule
  // ignores both. "ctrl+c" matches no branch of the prompt and does not quit.
  RunTable(
      h, base,
      {
          {"esc", typed("doc"), tree + "0 groupCursor=0 rows=5 group=g1", "none"},
          {"enter", typed("  docs "), tree + "0 groupCursor=0 rows=5 status=Creating... group=g1",
           "POST /admin/groups/g1/folders {\"name\":\"docs\",\"parent_id\":\"\"}"},
          {"enter", typed("inner", 3), tree + "3 groupCursor=0 rows=5 status=Creating... group=g1",
           "POST /admin/groups/g1/folders {\"name\":\"inner\",\"parent_id\":\"e\"}"},
          {"enter", typed("in r", 1), tree + "1 groupCursor=0 rows=5 status=Creating... group=g1",
           "POST /admin/groups/g1/folders {\"name\":\"in r\",\"parent_id\":\"r\"}"},
          {"enter", typed("   "), tree + "0 groupCursor=0 rows=5 group=g1", "none"},
          {"backspace", typed("docs"), tree + "0 groupCursor=0 rows=5 creating=\"doc\" group=g1",
           "none"},
          {"backspace", typed(""), tree + "0 groupCursor=0 rows=5 creating=\"\" group=g1", "none"},
          {"q", typed("a"), tree + "0 groupCursor=0 rows=5 creating=\"aq\" group=g1", "none"},
          {"x", typed("a"), tree + "0 groupCursor=0 rows=5 creating=\"ax\" group=g1", "none"},
          {" ", typed("a"), tree + "0 groupCursor=0 rows=5 creating=\"a \" group=g1", "none"},
          {"ctrl+c", typed("a"), tree + "0 groupCursor=0 rows=5 creating=\"a\" group=g1", "none"},
          {"up", typed("a"), tree + "0 groupCursor=0 rows=5 creating=\"a\" group=g1", "none"},
          {"tab", typed("a"), tree + "0 groupCursor=0 rows=5 creating=\"a\" group=g1", "none"},
          {"ü", typed("a"), tree + "0 groupCursor=0 rows=5 creating=\"a\" group=g1", "none"},
          {"[pasted]", typed("a"), tree + "0 groupCursor=0 rows=5 creating=\"a\" group=g1", "none"},
      });
}

TEST(UpdatePickerTest, EveryKey) {
  testutil::Harness h;
  // The picker starts one level down, so the folder "left" goes to holds only it, whatever
  // other tests do in the temporary directory meanwhile.
  vesko::testkit::TempDir dir;
  // The listing of start has sub at 0 and file.txt at 1, directories first, which the cursor
  // values in the cases rely on.
  dir.write("start/sub/inner.txt", "x");
  dir.write("start/file.txt", "y");
  const std::string d = dir.path() + "/start";
  Model base = TreeBase(h, "owner");
  base.screen = PickerScreen{d, LoadPicker(d).value(), 0, {}, "r"};

  auto picker = [](const Model& m) {
    std::string s = "mode=" + std::to_string(m.screen.index());
    if (const auto* p = std::get_if<PickerScreen>(&m.screen)) {
      s += " dir=" + p->dir + " at=" + std::to_string(p->cursor) +
           " items=" + std::to_string(p->items.size());
      for (const auto& [path, on] : p->selected) s += std::string(" ") + (on ? "+" : "-") + path;
    }
    if (!m.status.empty()) s += " status=" + m.status;
    return s;
  };
  const std::string parent = dir.path();
  // "enter" without a path marked true does nothing, whether selected is empty or holds one false
  // entry. "l" at 1 stops because file.txt is no directory. A move changes dir only when the
  // listing comes, so want still shows the old directory and listed the new one.
  const struct {
    std::string key;
    int cursor;
    std::map<std::string, bool> selected;
    std::string want;    // after the key
    std::string cmd;     // Harness::Describe
    std::string listed;  // after the command's listing arrives; "" when it makes none
  } cases[] = {
      {"down", 0, {}, "mode=2 dir=" + d + " at=1 items=2", "none", ""},
      {"j", 0, {}, "mode=2 dir=" + d + " at=1 items=2", "none", ""},
      {"down", 1, {}, "mode=2 dir=" + d + " at=1 items=2", "none", ""},
      {"up", 1, {}, "mode=2 dir=" + d + " at=0 items=2", "none", ""},
      {"k", 0, {}, "mode=2 dir=" + d + " at=0 items=2", "none", ""},
      {"right",
       0,
       {},
       "mode=2 dir=" + d + " at=0 items=2",
       "list " + d + "/sub",
       "mode=2 dir=" + d + "/sub at=0 items=1"},
      {"l", 1, {}, "mode=2 dir=" + d + " at=1 items=2", "none", ""},
      {"left",
       1,
       {},
       "mode=2 dir=" + d + " at=1 items=2",
       "list " + parent,
       "mode=2 dir=" + parent + " at=0 items=1"},
      {" ", 1, {}, "mode=2 dir=" + d + " at=1 items=2 +" + d + "/file.txt", "none", ""},
      {" ",
       1,
       {{d + "/file.txt", true}},
       "mode=2 dir=" + d + " at=1 items=2 -" + d + "/file.txt",
       "none",
       ""},
      {"enter", 0, {}, "mode=2 dir=" + d + " at=0 items=2", "none", ""},
      {"enter",
       0,
       {{d + "/file.txt", false}},
       "mode=2 dir=" + d + " at=0 items=2 -" + d + "/file.txt",
       "none",
       ""},
      {"enter", 0, {{d + "/file.txt", true}}, "mode=1 status=Uploading...", "POST /upload/", ""},
      {"esc", 0, {{d + "/file.txt", true}}, "mode=1", "none", ""},
      {"q", 0, {}, "mode=2 dir=" + d + " at=0 items=2", "quit", ""},
      {"ctrl+c", 0, {}, "mode=2 dir=" + d + " at=0 items=2", "quit", ""},
      {"x", 0, {}, "mode=2 dir=" + d + " at=0 items=2", "none", ""},
  };
  for (const auto& c : cases) {
    Model m = base;
    std::get<PickerScreen>(m.screen).cursor = c.cursor;
    std::get<PickerScreen>(m.screen).selected = c.selected;
    SCOPED_TRACE("key \"" + c.key + "\" at " + std::to_string(c.cursor));
    auto [next, cmd] = Key(m, c.key);
    EXPECT_EQ(picker(next), c.want);
    EXPECT_EQ(h.Describe(cmd), c.cmd);
    if (c.listed.empty()) continue;
    // Fed to next, not to m: the key raised picker_request in next, and m would turn the listing
    // down.
    auto [moved, none] = next.Update(cmd.Run());
    EXPECT_EQ(picker(moved), c.listed);
    EXPECT_TRUE(none.IsNone());
  }

  // At the root directory there is no parent to go to.
  Model top = base;
  // parentDir("/") returns "/", which HandlePicker reads as no move; comparing the whole screen
  // also shows that the cursor stays at 1.
  top.screen = PickerScreen{"/", LoadPicker("/").value(), 1, {}, "r"};
  auto [still, none] = Key(top, "left");
  EXPECT_TRUE(still.screen == top.screen);
  EXPECT_TRUE(none.IsNone());

  // The upload goes to the target chosen when the picker opened, with the group's id.
  Model m = base;
  std::get<PickerScreen>(m.screen).selected = {{d + "/file.txt", true}};
  auto [next, cmd] = Key(m, "enter");
  (void)h.Describe(cmd);
  auto sent = h.transport->Requests();
  ASSERT_FALSE(sent.empty());
  const std::string meta = sent[0].headers.Get("Upload-Metadata").value_or("");
  // Values in this header are base64: the two bytes 0x67 0x31 of the group id become ZzE= with one
  // pad character, and the single byte 0x72 of the folder id becomes cg== with two.
  EXPECT_NE(meta.find("groupId ZzE="), std::string::npos) << meta;   // "g1"
  EXPECT_NE(meta.find("folderId cg=="), std::string::npos) << meta;  // "r"
}

TEST(UpdatePickerTest, OpeningThePickerRemembersTheTarget) {
  testutil::Harness h;
  vesko::testkit::TempDir cwd;
  cwd.write("b.txt", "");
  cwd.mkdir("a");
  h.work_dir = cwd.path();
  Model m = TreeBase(h, "maintainer");
  m.cursor = 1;  // a.txt inside Reports
  m.status = "Folder created";
  auto [asked, cmd] = Key(m, "u");
  // The cursor moves on before the listing comes: the target stays the one of the key.
  asked.cursor = 3;
  auto [next, none] = asked.Update(cmd.Run());
  const auto* picker = std::get_if<PickerScreen>(&next.screen);
  ASSERT_NE(picker, nullptr);
  // Row 3 is root.txt, whose parent_id is empty, so "r" can come only from the row under the
  // cursor when the key was pressed.
  EXPECT_EQ(picker->target, "r");
  EXPECT_EQ(picker->dir, cwd.path());
  ASSERT_EQ(picker->items.size(), 2u);
  EXPECT_EQ(picker->items[0].name, "a");
  EXPECT_EQ(next.status, "Folder created");
  EXPECT_TRUE(none.IsNone());
}

// A listing for the picker applies only when it answers the latest request, on the screen
// that asked for it; a failure to open it shows, a failure to move is ignored.
TEST(UpdatePickerTest, ListingsApplyOnlyToTheLatestRequest) {
  testutil::Harness h;
  vesko::testkit::TempDir dir;
  dir.write("start/sub/inner.txt", "x");
  const std::string d = dir.path() + "/start";
  Model m = TreeBase(h, "owner");
  m.screen = PickerScreen{d, LoadPicker(d).value(), 0, {}, ""};

  // Two moves are asked for before either listing is delivered. Both start from d, as dir changes
  // on arrival, so "left" asks for the parent of d and not of d/sub.
  auto [down, into_sub] = Key(m, "right");
  auto [up, into_parent] = Key(down, "left");
  // Answers the first request while up already waits for the second, one number higher, so it must
  // be dropped although scope and screen fit.
  const Msg late = into_sub.Run();
  auto [after_late, c1] = up.Update(late);
  ExpectSame(after_late, up);
  auto [after_parent, c2] = after_late.Update(into_parent.Run());
  EXPECT_EQ(std::get<PickerScreen>(after_parent.screen).dir, dir.path());

  // A listing that fails to move leaves the picker where it is.
  Model moving = m;
  // Raised by hand so that the message below carries the current number; then the failed listing
  // itself is the reason nothing changes. The missing target marks it as a move.
  ++moving.picker_request;
  auto [stays, c3] = moving.Update(PickerMsg{kTeam, moving.picker_request, std::nullopt, "/x",
                                             Fail(Error("open /x: permission denied"))});
  ExpectSame(stays, moving);

  // Opening: only from the tree without the name prompt; a failure shows in the status.
  Model tree = TreeBase(h, "owner");
  tree.picker_request = 4;
  // The target is present but empty, meaning the root folder; std::nullopt in its place would make
  // this a move.
  const PickerMsg refused{kTeam, 4, "", "/x", Fail(Error("open /x: permission denied"))};
  auto [failed, c4] = tree.Update(refused);
  EXPECT_EQ(Summary(failed), "mode=1 cursor=0 groupCursor=0 rows=4 status=" +
                                 Red("open /x: permission denied") + " group=g1");
  Model prompting = tree;
  prompting.screen = TreeScreen{"doc"};
  // The same message is refused while the prompt is open and accepted by tree just after, so the
  // prompt is what makes the difference.
  const PickerMsg opened{kTeam, 4, "", d, LoadPicker(d)};
  auto [still_prompting, c5] = prompting.Update(opened);
  ExpectSame(still_prompting, prompting);
  auto [picking, c6] = tree.Update(opened);
  EXPECT_EQ(std::get<PickerScreen>(picking.screen).dir, d);
}

TEST(UpdateMessagesTest, SizesErrorsGroupsAndActions) {
  testutil::Harness h;
  Model m = TreeBase(h, "owner");

  auto [sized, c1] = m.Update(tui::WindowSizeMsg{100, 30});
  EXPECT_EQ(sized.width, 100);
  EXPECT_EQ(sized.height, 30);
  EXPECT_TRUE(c1.IsNone());

  // An error without a scope applies to any visit. The escape byte comes out as the visible text
  // \x1b, so the terminal does not act on it.
  auto [failed,
        c2] = m.Update(ErrorMsg{Error("server returned 500 \x1b[2JInternal"), std::nullopt});
  EXPECT_EQ(failed.status, Red("server returned 500 \\x1b[2JInternal"));
  // The scope is the model's own, so the error shows. Its line break becomes a backslash and an n,
  // which keeps text that looks like a tree row on the status line.
  auto [two_lines, c2b] = m.Update(ErrorMsg{Error("cannot open\n├── salary.xlsx"), kTeam});
  EXPECT_EQ(two_lines.status, Red("cannot open\\n├── salary.xlsx"));
  EXPECT_TRUE(std::holds_alternative<TreeScreen>(failed.screen));
  EXPECT_TRUE(c2.IsNone());

  Model loading = h.Model();
  loading.status = "Loading...";
  // Not 0, so the check at the end shows that GroupsMsg leaves the cursor where the user put it.
  loading.group_cursor = 1;
  auto [listed,
        c3] = loading.Update(GroupsMsg{{{"g1", "Team", "owner"}, {"g2", "Club", "member"}}});
  EXPECT_EQ(listed.groups.size(), 2u);
  EXPECT_EQ(listed.status, "");
  EXPECT_TRUE(std::holds_alternative<GroupsScreen>(listed.screen));
  EXPECT_EQ(listed.group_cursor, 1);
  EXPECT_TRUE(c3.IsNone());

  // reload decides whether a command follows, and reload_folder which listing it asks for: empty
  // gives the root URL, "r" adds ?folder=r. The downloads reload nothing.
  const struct {
    ActionMsg msg;
    std::string status;
    std::string cmd;
  } actions[] = {
      {{"Folder created", true, "", kTeam}, "Folder created", "GET /admin/groups/g1/explore"},
      {{"Folder deleted", true, "r", kTeam},
       "Folder deleted",
       "GET /admin/groups/g1/explore?folder=r"},
      {{"Uploaded", true, "e", kTeam}, "Uploaded", "GET /admin/groups/g1/explore?folder=e"},
      {{"Downloaded a.txt, photos", false, "", kTeam}, "Downloaded a.txt, photos", "none"},
      {{"Downloaded \x1b]0;x\x07.txt", false, "", kTeam}, "Downloaded \\x1b]0;x\\x07.txt", "none"},
      // A name with a line break stays on the status line.
      {{"Downloaded a\nb.txt", false, "", kTeam}, "Downloaded a\\nb.txt", "none"},
  };
  for (const auto& a : actions) {
    SCOPED_TRACE(a.msg.note);
    auto [next, cmd] = m.Update(a.msg);
    EXPECT_EQ(next.status, a.status);
    EXPECT_EQ(h.Describe(cmd), a.cmd);
  }
}

TEST(UpdateMessagesTest, RootListingShowsTheTreeFromAnyMode) {
  testutil::Harness h;
  // The ids f1 and f2 match no folder of TreeBase, so no expansion carries over and the new tree
  // has 2 folders and 1 file, 3 rows.
  const FolderMsg listing{
      "", {{"f1", "Reports"}, {"f2", "Archive"}}, {{"u1", "notes.pdf", "c1"}}, kTeam};
  for (const Screen& screen : {Screen(GroupsScreen{}), Screen(PickerScreen{})}) {
    SCOPED_TRACE(screen.index());
    Model m = TreeBase(h, "owner");
    m.screen = screen;
    // 2 would still be a valid index among the 3 new rows, so the expected cursor=0 proves a reset
    // and not a clamp.
    m.cursor = 2;
    m.status = "Loading...";
    auto [next, cmd] = m.Update(listing);
    EXPECT_EQ(Summary(next), "mode=1 cursor=0 groupCursor=0 rows=3 group=g1");
    EXPECT_EQ(next.current_id, "");
    EXPECT_TRUE(cmd.IsNone());
  }
  // In tree mode the cursor keeps its index, clamped.
  Model m = TreeBase(h, "owner");
  m.cursor = 3;
  auto [next, cmd] = m.Update(listing);
  EXPECT_EQ(Summary(next), "mode=1 cursor=2 groupCursor=0 rows=3 group=g1");
}

TEST(UpdateMessagesTest, FolderListings) {
  testutil::Harness h;
  Model m = TreeBase(h, "owner");
  m.status = "Loading...";

  // A listing for a folder no longer in the tree is dropped.
  auto [vanished, c1] = m.Update(FolderMsg{"gone", {{"x", "X"}}, {}, kTeam});
  // The status is cleared and current_id set even though the tree does not change, because both
  // happen before the folder is looked up.
  EXPECT_EQ(Summary(vanished), "mode=1 cursor=0 groupCursor=0 rows=4 group=g1");
  EXPECT_EQ(vanished.current_id, "gone");

  // A listed folder opens with its children, folders first.
  auto [opened, c2] = m.Update(FolderMsg{"e", {{"s", "sub"}}, {{"u9", "z.txt", "c9"}}, kTeam});
  std::vector<std::string> names;
  for (const auto& r : opened.rows) names.push_back(r.prefix + r.name);
  // Empty is followed by root.txt and so is not the last sibling: its children keep the bar.
  // Within Reports, a.txt is the last child and gets the corner.
  EXPECT_THAT(names, ElementsAre("├── Reports", "│   └── a.txt", "├── Empty", "│   ├── sub",
                                 "│   └── z.txt", "└── root.txt"));
  EXPECT_EQ(opened.status, "");
  EXPECT_EQ(opened.current_id, "e");

  // After an upload into a collapsed folder its listing shows it open again.
  Model collapsed = TreeBase(h, "owner");
  collapsed.roots[0].expanded = false;
  // Setting expanded by hand leaves the old rows in place; without this call the model would start
  // with a.txt still showing.
  collapsed.Rebuild();
  auto [reloaded, c3] = collapsed.Update(
      FolderMsg{"r", {}, {{"u-a", "a.txt", "c-a"}, {"u-n", "new.txt", "c-n"}}, kTeam});
  EXPECT_TRUE(reloaded.roots[0].expanded);
  EXPECT_EQ(reloaded.rows.size(), 5u);

  // A root reload after a deletion keeps the expansion of the remaining folders.
  Model two = h.Tree(
      {Folder("r", "Reports", {Upload("a.txt", "c-a", "u-a")}, true), Folder("d", "Doomed")});
  // The listing names no children for Reports, so the a.txt row can come only from the subtree
  // that PreserveExpansion copied. With Doomed gone Reports is the last sibling, which turns the
  // bar before a.txt into blanks.
  auto [after, c4] = two.Update(FolderMsg{"", {{"r", "Reports"}}, {}, kTeam});
  names.clear();
  for (const auto& r : after.rows) names.push_back(r.prefix + r.name);
  EXPECT_THAT(names, ElementsAre("└── Reports", "    └── a.txt"));
}

TEST(UpdateMessagesTest, ReturningToGroupsForgetsTheTree) {
  testutil::Harness h;
  Model m = TreeBase(h, "owner");
  m.group_cursor = 0;
  m.current_id = "r";
  m.status = "Uploaded";
  auto [back, cmd] = Key(m, "esc");
  // group=g1 remains, because ReturnToGroups clears the tree and the status but not the group
  // fields.
  EXPECT_EQ(Summary(back), "mode=0 cursor=0 groupCursor=0 rows=0 group=g1");
  EXPECT_THAT(back.roots, IsEmpty());
  EXPECT_EQ(back.current_id, "");
  EXPECT_EQ(back.group_name, "Team");
  // Opening it again lists it afresh.
  auto [again, c2] = Key(back, "enter");
  EXPECT_EQ(h.Describe(c2), "GET /admin/groups/g1/explore");
}

// What the fake service holds: group a lists upload "secret" (ua), group b lists "plan" (ub).
void ServeTwoGroups(testutil::Harness& h) {
  h.transport->Reset();
  // Answers depend on the URL and not on arrival order, so a test can run the two groups' commands
  // in either order. A listing gives id and code alone; the name comes from the lookup by code.
  h.transport->respond = [](const vesko::testkit::FakeTransport::Recorded& r) {
    using Answer = vesko::testkit::FakeTransport::Answer;
    const std::string base = "https://vesko.example/api/v1";
    if (r.url == base + "/admin/groups/a/explore")
      return Answer{.body = R"({"uploads":[{"id":"ua","code":"ca"}]})"};
    if (r.url == base + "/admin/groups/b/explore")
      return Answer{.body = R"({"uploads":[{"id":"ub","code":"cb"}]})"};
    if (r.url == base + "/download/info?code=ca")
      return Answer{.body = R"({"items":[{"name":"secret"}]})"};
    if (r.url == base + "/download/info?code=cb")
      return Answer{.body = R"({"items":[{"name":"plan"}]})"};
    // A request to another URL gets an error, so a command built for the wrong group cannot pass
    // as an empty listing.
    return Answer{.status = 500};
  };
}

std::vector<std::string> RowNames(const Model& m) {
  std::vector<std::string> names;
  for (const auto& r : m.rows) names.push_back(r.name);
  return names;
}

// A listing that was slow to come belongs to the visit that asked for it: once the user has
// gone to another group (or back to the list and in again), it is dropped, and so is every
// other result of that visit's commands.
TEST(UpdateMessagesTest, ResultsOfAnEarlierVisitAreDropped) {
  testutil::Harness h;
  Model groups = h.Model();
  groups.groups = {{"a", "Alpha", "owner"}, {"b", "Beta", "owner"}};

  // A is opened and its listing is slow; the user opens B meanwhile.
  auto [opening_a, load_a] = Key(groups, "enter");
  // The screen is still the group list, as A's listing has not been delivered, so "down" and a
  // second "enter" can reach B.
  auto [moved, none] = Key(opening_a, "down");
  auto [opening_b, load_b] = Key(moved, "enter");
  ServeTwoGroups(h);
  auto [in_b, c1] = opening_b.Update(load_b.Run());
  ASSERT_EQ(RowNames(in_b), std::vector<std::string>{"plan"});
  // Run only after B's tree is shown. Its message carries the generation of A's visit, which
  // opening B has passed, so it must be dropped.
  const Msg late_listing = load_a.Run();
  auto [still_b, c2] = in_b.Update(late_listing);
  EXPECT_EQ(still_b.group_name, "Beta");
  EXPECT_EQ(RowNames(still_b), std::vector<std::string>{"plan"});
  EXPECT_TRUE(c2.IsNone());

  // "x" deletes B's own upload under B's URL.
  auto [deleting, rm] = Key(still_b, "x");
  EXPECT_EQ(h.Describe(rm), "DELETE /admin/groups/b/uploads/ub");

  // Back to the list and into B again: results of the first visit are dropped too, even
  // though they name the same group.
  ServeTwoGroups(h);
  auto [listed, reload_b] = Key(still_b, "esc");
  auto [again, load_b2] = Key(listed, "enter");
  const Scope first_visit = still_b.VisitScope();
  ASSERT_EQ(first_visit.group_id, "b");
  // Leaving and entering each raise generation, so the scopes differ although both name group b;
  // if they were equal the loop below would prove nothing.
  ASSERT_NE(first_visit, again.VisitScope());
  // The messages cover each kind that carries a scope. The picker message uses the current request
  // number, so its number is not what gets it refused, and the first ActionMsg asks for a reload
  // that must not start.
  for (const Msg& stale : std::vector<Msg>{
           FolderMsg{"", {{"x", "old"}}, {}, first_visit},
           ActionMsg{"Uploaded", true, "", first_visit},
           ActionMsg{"Downloaded secret", false, "", first_visit},
           ErrorMsg{Error("server returned 500 Internal Server Error"), first_visit},
           PickerMsg{first_visit, again.picker_request, "", "/", std::vector<PickerItem>{}},
       }) {
    auto [after, cmd] = again.Update(stale);
    // "Loading..." has to survive: a stale error or note would overwrite it if the scope were not
    // checked.
    EXPECT_EQ(Summary(after), "mode=0 cursor=0 groupCursor=1 rows=0 status=Loading... group=b");
    EXPECT_TRUE(cmd.IsNone());
  }
  // The listing of this visit still opens the tree.
  auto [opened, c3] = again.Update(load_b2.Run());
  EXPECT_EQ(Summary(opened), "mode=1 cursor=0 groupCursor=1 rows=1 group=b");
}

TEST(UpdateMessagesTest, InitLoadsTheGroups) {
  testutil::Harness h;
  Model m = h.Model();
  EXPECT_EQ(h.Describe(m.Init()), "POST /whoami {\"token\":\"tok\"}");
  h.transport->Reset();
  h.transport->respond = {};
  h.transport->Push({.body = R"({"user":{"groups":[{"id":"g1","name":"Team","role":"owner"}]}})"});
  const Msg msg = m.Init().Run();
  // get_if returns null for another message type, such as ErrorMsg, and the assertion then stops
  // the test before the pointer is used.
  const auto* groups = std::get_if<GroupsMsg>(&msg);
  ASSERT_NE(groups, nullptr);
  ASSERT_EQ(groups->groups.size(), 1u);
  EXPECT_EQ(groups->groups[0].name, "Team");
}

}  // namespace
}  // namespace vesko::explorer
