#include "explorer/model.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "test/support/explore_trees.h"
#include "test/support/temp_dir.h"

namespace vesko::explorer {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testutil::Folder;
using testutil::Upload;

// Rows as "prefix + name [parent]" lines, placeholders marked with "*".
std::vector<std::string> RowLines(const Model& m) {
  std::vector<std::string> out;
  for (const auto& r : m.rows) {
    out.push_back(r.prefix + r.name + (r.placeholder ? "*" : "") + " [" + r.parent_id + "]");
  }
  return out;
}

TEST(RebuildTest, PrefixesAndPlaceholders) {
  testutil::Harness h;
  Model m = h.Tree({
      Folder("a", "Archive"),
      Folder("r", "Reports", {}, /*expanded=*/true),
      Upload("notes.pdf", "c1", "u1"),
  });
  EXPECT_THAT(RowLines(m), ElementsAre("├── Archive []", "├── Reports []", "│   └── (empty)* [r]",
                                       "└── notes.pdf []"));

  // The last child of the last root continues with spaces, not a line.
  m = h.Tree({
      Upload("top.txt", "c0", "u0"),
      Folder(
          "d", "docs",
          {Folder("e", "empty", {}, true),
           Folder("s", "sub", {Upload("deep.txt", "c2", "u2")}, true), Upload("x.txt", "c3", "u3")},
          true),
  });
  EXPECT_THAT(RowLines(m), ElementsAre("├── top.txt []", "└── docs []", "    ├── empty [d]",
                                       "    │   └── (empty)* [e]", "    ├── sub [d]",
                                       "    │   └── deep.txt [s]", "    └── x.txt [d]"));

  // Collapsed folders hide their children, listed or not.
  m.roots[1].expanded = false;
  m.Rebuild();
  EXPECT_THAT(RowLines(m), ElementsAre("├── top.txt []", "└── docs []"));
}

TEST(RebuildTest, ClampsTheCursor) {
  testutil::Harness h;
  Model m = h.Tree({});
  EXPECT_THAT(m.rows, IsEmpty());
  EXPECT_EQ(m.cursor, 0);

  m = h.Tree({Folder("a", "A"), Folder("b", "B")});
  m.cursor = 7;
  m.Rebuild();
  EXPECT_EQ(m.cursor, 1);
  m.cursor = -3;
  m.Rebuild();
  EXPECT_EQ(m.cursor, 0);
}

TEST(TreeTest, FindNodeChildrenFromPreserveExpansion) {
  std::vector<Node> roots = {Upload("u", "c", "u1"),
                             Folder("f1", "one", {Folder("f2", "two", {Folder("f3", "deep")})})};
  EXPECT_EQ(FindNode(roots, "f3"), &roots[1].children[0].children[0]);
  EXPECT_EQ(FindNode(roots, "f1"), &roots[1]);
  EXPECT_EQ(FindNode(roots, ""), nullptr);  // uploads never match
  EXPECT_EQ(FindNode(roots, "nope"), nullptr);

  std::vector<Node> fresh = ChildrenFrom({{"f1", "one"}, {"f9", "new"}},
                                         {{"u7", "a.txt, b", "code7"}});
  ASSERT_EQ(fresh.size(), 3u);
  EXPECT_TRUE(fresh[0].is_folder);
  EXPECT_EQ(fresh[1].id, "f9");
  EXPECT_FALSE(fresh[2].is_folder);
  EXPECT_EQ(fresh[2].name, "a.txt, b");
  EXPECT_EQ(fresh[2].code, "code7");
  EXPECT_EQ(fresh[2].upload_id, "u7");
  EXPECT_EQ(fresh[2].id, "");

  roots[1].expanded = true;
  PreserveExpansion(fresh, roots);
  EXPECT_TRUE(fresh[0].expanded);
  EXPECT_TRUE(fresh[0].loaded);
  EXPECT_EQ(fresh[0].children, roots[1].children);
  EXPECT_FALSE(fresh[1].expanded);
  EXPECT_FALSE(fresh[1].loaded);
  EXPECT_THAT(fresh[1].children, IsEmpty());
}

TEST(VisibleRangeTest, Table) {
  const struct {
    int height, cursor, total, chrome;
    int start, end;
  } cases[] = {
      {0, 50, 100, 5, 0, 100},  // no height known: everything
      {15, 0, 100, 5, 0, 10},   // avail 10
      {15, 50, 100, 5, 45, 55}, {15, 99, 100, 5, 90, 100}, {15, 4, 100, 5, 0, 10},
      {15, 5, 100, 5, 0, 10},   {15, 6, 100, 5, 1, 11},    {15, 96, 100, 5, 90, 100},
      {24, 0, 40, 5, 0, 19},  // 40 groups on 24 lines
      {24, 9, 40, 5, 0, 19},    {24, 10, 40, 5, 1, 20},    {24, 30, 40, 5, 21, 40},
      {24, 39, 40, 5, 21, 40},  {24, 3, 10, 5, 0, 10},  // everything fits
      {3, 2, 10, 5, 2, 3},                              // smaller than the chrome: still one entry
      {3, 0, 0, 5, 0, 0},
  };
  testutil::Harness h;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "height " << c.height << " cursor " << c.cursor
                                      << " total " << c.total << " chrome " << c.chrome);
    Model m = h.Model();
    m.height = c.height;
    EXPECT_EQ(m.VisibleRange(c.cursor, c.total, c.chrome), std::make_pair(c.start, c.end));
  }
}

TEST(QueriesTest, CanManage) {
  const struct {
    std::string role;
    bool want;
  } cases[] = {{"owner", true},   {"maintainer", true}, {"Owner", false}, {"MAINTAINER", false},
               {"member", false}, {"", false},          {"owner ", false}};
  testutil::Harness h;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.role);
    Model m = h.Model();
    m.group_role = c.role;
    EXPECT_EQ(m.CanManage(), c.want);
  }
}

TEST(QueriesTest, TargetFolder) {
  testutil::Harness h;
  Model m = h.Tree({Folder("r", "Reports", {Upload("a", "c", "u")}, true),
                    Folder("e", "Empty", {}, true), Upload("root.txt", "c0", "u0")});
  // Rows: Reports, a, Empty, (empty), root.txt
  const struct {
    int cursor;
    std::string want;
  } cases[] = {{0, ""}, {1, "r"}, {2, ""}, {3, "e"}, {4, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cursor);
    m.cursor = c.cursor;
    EXPECT_EQ(m.TargetFolder(), c.want);
  }
  Model empty = h.Tree({});
  empty.current_id = "f5";
  EXPECT_EQ(empty.TargetFolder(), "f5");
}

TEST(LoadPickerTest, HidesDotNamesAndSortsDirectoriesFirstByBytes) {
  vesko::testkit::TempDir dir;
  dir.write("b.txt", "");
  dir.write("B.txt", "");
  dir.write("a.txt", "");
  dir.write(".hidden", "");
  dir.mkdir(".git");
  dir.mkdir("zdir");
  dir.mkdir("Adir");
  ASSERT_EQ(::symlink(dir.path("zdir").c_str(), dir.path("link").c_str()), 0);

  auto items = LoadPicker(dir.path());
  ASSERT_TRUE(items) << items.error().text();
  std::vector<std::string> got;
  for (const auto& i : *items)
    got.push_back(i.name + (i.is_dir ? "/" : "") + (i.is_link ? "@" : "") + " " + i.path);
  const std::string d = dir.path() + "/";
  EXPECT_THAT(got,
              ElementsAre("Adir/ " + d + "Adir", "zdir/ " + d + "zdir", "B.txt " + d + "B.txt",
                          "a.txt " + d + "a.txt", "b.txt " + d + "b.txt", "link@ " + d + "link"));

  auto root = LoadPicker("/");
  ASSERT_TRUE(root);
  for (const auto& i : *root) EXPECT_EQ(i.path, "/" + i.name);

  auto missing = LoadPicker(dir.path("gone"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "open " + dir.path("gone") + ": no such file or directory");
}

}  // namespace
}  // namespace vesko::explorer
