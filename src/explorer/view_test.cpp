/*
 * Checks the explorer's screens by comparing the whole string from View() with an expected one,
 * escape sequences and blank lines included. Models come from the harness; a test then sets fields
 * such as cursor, status or screen directly and renders again, so no terminal or key handling is
 * involved. The last test calls Chrome and AppendStatus on their own.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "explorer/model.h"
#include "style/style.h"
#include "test/support/explore_trees.h"

namespace vesko::explorer {
namespace {

using testutil::Folder;
using testutil::Upload;

// The sequences of a 256-colour terminal, spelled out.
std::string Title(const std::string& s) { return "\x1b[1;95m" + s + "\x1b[0m"; }
std::string Faint(const std::string& s) { return "\x1b[2m" + s + "\x1b[0m"; }
std::string Bold(const std::string& s) { return "\x1b[1m" + s + "\x1b[0m"; }
std::string Cyan(const std::string& s) { return "\x1b[96m" + s + "\x1b[0m"; }
// Bold and colour share one sequence with a single reset. Bold(Cyan(s)) would give different bytes
// and would not match what a combined style renders.
std::string BoldCyan(const std::string& s) { return "\x1b[1;96m" + s + "\x1b[0m"; }
std::string Yellow(const std::string& s) { return "\x1b[93m" + s + "\x1b[0m"; }
std::string BoldYellow(const std::string& s) { return "\x1b[1;93m" + s + "\x1b[0m"; }
std::string Red(const std::string& s) { return "\x1b[91m" + s + "\x1b[0m"; }

// The help texts are spelled out instead of taken from the constants that View() uses, so a change
// to the wording there fails these tests.
const std::string kGroups = "↑/↓ move · → open group · q quit";
const std::string kManager =
    "↑/↓ move · → open · ← close · d download · u upload · n new folder · x delete · esc groups · q quit";
const std::string kMember = "↑/↓ move · → open · ← close · d download · esc groups · q quit";
const std::string kPrompt = "type a name · enter create · esc cancel";
const std::string kPicker =
    "↑/↓ move · → enter dir · ← parent · space select · enter upload · esc cancel";

class ViewTest : public ::testing::Test {
 protected:
  // The expected strings contain colour sequences, so a colour profile is set before a test body
  // asks the harness for a model.
  ViewTest() { h_.profile = style::ColorProfile::kANSI256; }
  testutil::Harness h_;
};

TEST_F(ViewTest, NoGroups) {
  Model m = h_.Model();
  EXPECT_EQ(m.View(), Title("vesko - your groups") + "\n\n" +
                          Faint("You don't belong to any group.") + "\n\n" + Faint(kGroups));
  // The message about having no groups stays when a status appears, unlike the one for an empty
  // group, which gives way to it.
  m.status = Red("failed to reach the server: refused");
  EXPECT_EQ(m.View(), Title("vesko - your groups") + "\n\n" +
                          Faint("You don't belong to any group.") + "\n\n" + Faint(kGroups) + "\n" +
                          Red("failed to reach the server: refused"));
}

TEST_F(ViewTest, FortyGroupsOnTwentyFourLinesScroll) {
  Model m = h_.Model();
  m.height = 24;
  m.width = 80;
  for (int i = 0; i < 40; ++i)
    m.groups.push_back({"g" + std::to_string(i), "Group " + std::to_string(i), "member"});
  // Chrome takes 5 of the 24 lines, so 19 groups fit. From cursor 9 on, the window keeps 9 groups
  // above the cursor: 10 starts at 10 - 9 = 1 and 12 at 3. The last possible start is 40 - 19 =
  // 21, which cursor 30 reaches exactly and cursor 39 is held to.
  const struct {
    int cursor;
    int first, last;  // the groups shown
  } cases[] = {{0, 0, 18}, {9, 0, 18}, {10, 1, 19}, {12, 3, 21}, {30, 21, 39}, {39, 21, 39}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cursor);
    m.group_cursor = c.cursor;
    std::string want = Title("vesko - your groups") + "\n\n";
    for (int i = c.first; i <= c.last; ++i) {
      const std::string line = "Group " + std::to_string(i) + " (member)";
      want += "  " + (i == c.cursor ? Bold(line) : line) + "\n";
    }
    want += "\n" + Faint(kGroups) + "\n";  // and one spare line: 24 in all
    EXPECT_EQ(m.View(), want);
  }
}

// Gives three rows: the folder at 0, its "(empty)" placeholder at 1 and the upload at 2. The
// placeholder depends on the final true; folders made without it in later tests show no row
// beneath them. The cursor starts on row 0.
Model SmallTree(testutil::Harness& h, const std::string& role) {
  Model m = h.Tree({Folder("d", "docs", {}, true), Upload("notes.pdf", "c1", "u1")}, role);
  return m;
}

TEST_F(ViewTest, TreeForManagersAndMembers) {
  const std::string rows = Faint("├── ") + BoldCyan("docs/") + "\n" + Faint("│   └── ") +
                           Faint("(empty)") + "\n" + Faint("└── ") + "notes.pdf\n";
  // Both roles see the same rows; only the help differs, as a plain member is not offered upload,
  // new folder or delete.
  Model owner = SmallTree(h_, "owner");
  EXPECT_EQ(owner.View(), Title("vesko - Team") + "\n\n" + rows + "\n" + Faint(kManager));
  Model member = SmallTree(h_, "member");
  EXPECT_EQ(member.View(), Title("vesko - Team") + "\n\n" + rows + "\n" + Faint(kMember));

  // The highlighted placeholder is bold, not faint; its prefix stays faint. An upload is bold
  // in the default colour; a folder that is not highlighted is plain cyan.
  member.cursor = 1;
  member.status = "Downloaded notes.pdf";
  EXPECT_EQ(member.View(), Title("vesko - Team") + "\n\n" + Faint("├── ") + Cyan("docs/") + "\n" +
                               Faint("│   └── ") + Bold("(empty)") + "\n" + Faint("└── ") +
                               "notes.pdf\n\n" + Faint(kMember) + "\nDownloaded notes.pdf");
  member.cursor = 2;
  member.status = "";
  EXPECT_EQ(member.View(), Title("vesko - Team") + "\n\n" + Faint("├── ") + Cyan("docs/") + "\n" +
                               Faint("│   └── ") + Faint("(empty)") + "\n" + Faint("└── ") +
                               Bold("notes.pdf") + "\n\n" + Faint(kMember));
}

TEST_F(ViewTest, EmptyGroupWithAndWithoutStatus) {
  Model m = h_.Tree({}, "owner");
  EXPECT_EQ(m.View(),
            Title("vesko - Team") + "\n\n" + Faint("Empty group.") + "\n\n" + Faint(kManager));
  m.status = "Creating...";
  // With neither rows nor a message, the blank line under the title meets the one above the help,
  // hence three line breaks in a row.
  EXPECT_EQ(m.View(), Title("vesko - Team") + "\n\n\n" + Faint(kManager) + "\nCreating...");
  m.status = Red("server returned 403 Forbidden");
  EXPECT_EQ(m.View(), Title("vesko - Team") + "\n\n\n" + Faint(kManager) + "\n" +
                          Red("server returned 403 Forbidden"));
}

TEST_F(ViewTest, NamePromptHidesTheStatus) {
  Model m = SmallTree(h_, "owner");
  m.status = "Folder created";
  // A name held in the screen turns on the prompt, which takes the place of the status. The status
  // itself is kept in the model, so it is drawn again once the screen has no name.
  m.screen = TreeScreen{"new q"};
  EXPECT_EQ(m.View(), Title("vesko - Team") + "\n\n" + Faint("├── ") + BoldCyan("docs/") + "\n" +
                          Faint("│   └── ") + Faint("(empty)") + "\n" + Faint("└── ") +
                          "notes.pdf\n" + "\nNew folder: new q▌\n" + Faint(kPrompt));
  m.screen = TreeScreen{};
  EXPECT_EQ(m.View(), Title("vesko - Team") + "\n\n" + Faint("├── ") + BoldCyan("docs/") + "\n" +
                          Faint("│   └── ") + Faint("(empty)") + "\n" + Faint("└── ") +
                          "notes.pdf\n\n" + Faint(kManager) + "\nFolder created");
}

TEST_F(ViewTest, PickerSelectionColours) {
  Model m = h_.Model();
  PickerScreen picker;
  picker.dir = "/home/ann/work";
  picker.items = {{"photos", "/home/ann/work/photos", true, false},
                  {"src", "/home/ann/work/src", true, false},
                  {"report.pdf", "/home/ann/work/report.pdf", false, false},
                  {"notes.txt", "/home/ann/work/notes.txt", false, false}};
  picker.cursor = 1;
  // Selection is keyed by full path, not by the name shown. The false entry for notes.txt must
  // look the same as having no entry at all.
  picker.selected = {{"/home/ann/work/photos", true},
                     {"/home/ann/work/src", true},
                     {"/home/ann/work/report.pdf", true},
                     {"/home/ann/work/notes.txt", false}};
  m.screen = picker;
  const std::string head = Title("vesko - pick files to upload") + "\n" + Faint("/home/ann/work") +
                           "\n\n";
  EXPECT_EQ(m.View(), head + "  " + Yellow("photos/") + "\n  " + BoldYellow("src/") + "\n  " +
                          Yellow("report.pdf") + "\n  notes.txt\n\n" + Faint(kPicker));
  // Unselecting a directory brings back its own colour.
  picker.selected["/home/ann/work/src"] = false;
  picker.cursor = 3;
  // The model holds its own copy of the picker, so edits to the local one reach View() only after
  // it is assigned again.
  m.screen = picker;
  EXPECT_EQ(m.View(), head + "  " + Yellow("photos/") + "\n  " + Cyan("src/") + "\n  " +
                          Yellow("report.pdf") + "\n  " + Bold("notes.txt") + "\n\n" +
                          Faint(kPicker));
  // A symbolic link carries a mark, whatever it leads to.
  picker.items = {{"zero", "/home/ann/work/zero", false, true}};
  picker.selected.clear();
  picker.cursor = 0;
  m.screen = picker;
  EXPECT_EQ(m.View(), head + "  " + Bold("zero@") + "\n\n" + Faint(kPicker));
  // An empty directory shows no entries.
  picker.items.clear();
  m.screen = picker;
  // An empty directory gets no message of its own, with or without a status; the blank line above
  // the help simply follows the header.
  m.status = "Uploading...";
  EXPECT_EQ(m.View(), head + "\n" + Faint(kPicker) + "\nUploading...");
}

TEST_F(ViewTest, NarrowAndShortTerminals) {
  Model m = SmallTree(h_, "owner");
  m.width = 30;
  // The cut counts columns, not bytes: the arrows and dots take several bytes but one column each,
  // and the help stops after exactly 30 columns, trailing space included. The sequences around the
  // text take no width, and the closing reset survives the cut.
  EXPECT_EQ(m.View(), Title("vesko - Team") + "\n\n" + Faint("├── ") + BoldCyan("docs/") + "\n" +
                          Faint("│   └── ") + Faint("(empty)") + "\n" + Faint("└── ") +
                          "notes.pdf\n\n" + Faint("↑/↓ move · → open · ← close · "));
  m.width = 80;
  m.height = 3;
  m.cursor = 2;
  // Chrome alone needs 5 lines, more than the 3 available, yet the row under the cursor is still
  // chosen. It lands on the third line, and the blank line and help after it are dropped.
  EXPECT_EQ(m.View(), Title("vesko - Team") + "\n\n" + Faint("└── ") + Bold("notes.pdf"));
}

TEST_F(ViewTest, ServerNamesAreMadeSafe) {
  Model m = h_.Model();
  // The role is escaped as well as the name. Only the bold sequence around the line remains
  // active, while the others show up as visible text such as \x1b.
  m.groups = {{"g1", "Evil\x1b]0;owned\x07", "owner\x1b[2J"}};
  EXPECT_EQ(m.View(), Title("vesko - your groups") + "\n\n  " +
                          Bold("Evil\\x1b]0;owned\\x07 (owner\\x1b[2J)") + "\n\n" + Faint(kGroups));
  // A hex escape in C++ takes as many hex digits as follow, so the upload's name is x, the single
  // byte 0x9b, then y. That byte is escaped too, although it lies outside the ASCII control range.
  Model t = h_.Tree({Folder("d", "d\x1b[31m", {}), Upload("x\x9by", "c", "u")});
  t.group_name = "T\x07";
  t.cursor = 1;
  EXPECT_EQ(t.View(), Title("vesko - T\\x07") + "\n\n" + Faint("├── ") + Cyan("d\\x1b[31m/") +
                          "\n" + Faint("└── ") + Bold("x\\x9by") + "\n\n" + Faint(kManager));
}

// Every name fills one line: line breaks from the server (or the disk) cannot draw a group
// or a tree row of their own.
TEST_F(ViewTest, LineBreaksInNamesStayOnTheirLine) {
  Model m = h_.Model();
  m.groups = {{"g1", "Marketing (member)\n  Finance", "owner"},
              {"g2", "Club\r\u2028x", "member\nowner"}};
  EXPECT_EQ(m.View(), Title("vesko - your groups") + "\n\n  " +
                          Bold("Marketing (member)\\n  Finance (owner)") +
                          "\n  Club\\x0d\\u2028x (member\\nowner)\n\n" + Faint(kGroups));

  // The folder's name imitates a finished row followed by another branch. Once escaped it stays on
  // one line, and the real folder slash comes after all of it.
  Model t = h_.Tree(
      {Folder("a", "archive/\n├── salary.xlsx", {}), Upload("a.txt\nb.txt", "c", "u")});
  t.group_name = "Team\nvesko - Other";
  EXPECT_EQ(t.View(), Title("vesko - Team\\nvesko - Other") + "\n\n" + Faint("├── ") +
                          BoldCyan("archive/\\n├── salary.xlsx/") + "\n" + Faint("└── ") +
                          "a.txt\\nb.txt\n\n" + Faint(kManager));

  // Local names in the picker too.
  Model p = h_.Tree({});
  p.screen = PickerScreen{"/home/u/new\nline",
                          {{"two\nlines", "/home/u/new\nline/two\nlines", false, false}},
                          0,
                          {},
                          ""};
  EXPECT_EQ(p.View(), Title("vesko - pick files to upload") + "\n" + Faint("/home/u/new\\nline") +
                          "\n\n  " + Bold("two\\nlines") + "\n\n" + Faint(kPicker));
}

TEST(ChromeTest, CountsLines) {
  EXPECT_EQ(Chrome(3, "help", ""), 5);
  EXPECT_EQ(Chrome(3, "help", "status"), 6);
  // Each line of the status counts: 4 + 1 for the help + 1 spare + 2 for the status = 8.
  EXPECT_EQ(Chrome(4, "help", "two\nlines"), 8);
  EXPECT_EQ(AppendStatus("text", ""), "text");
  EXPECT_EQ(AppendStatus("text", "s"), "text\ns");
}

}  // namespace
}  // namespace vesko::explorer
