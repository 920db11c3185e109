/*
 * Turns the explorer model into the text of one terminal frame without changing the model. View()
 * picks a drawing method by the alternative held in the screen variant; that method joins title,
 * visible rows and help, with the status last except under the name prompt. VisibleRange chooses
 * the rows from the line count that Chrome returns, so the fixed lines a method draws and the base
 * it passes to Chrome must change together. The finished text is cut to the terminal size at the
 * very end.
 */
#include <string>
#include <variant>

#include "explorer/model.h"
#include "style/safe.h"
#include "style/width.h"

namespace vesko::explorer {
namespace {

// Names from the server and the disk fill one line each: their line breaks are escaped
// like every other control, so a name can never draw rows of its own.
std::string oneLine(std::string_view text) {
  return style::SafeText(text, style::LineFeeds::kEscape);
}

}  // namespace

const style::Style kTitleStyle = style::Style().Bold().Foreground(13);
const style::Style kDimStyle = style::Style().Faint();
const style::Style kTreeStyle = style::Style().Faint();
const style::Style kHelpStyle = style::Style().Faint();
const style::Style kErrorStyle = style::Style().Foreground(9);

// Counts the lines a screen needs besides its rows: base stands for the title part and the blank
// lines, and one spare line is added. Base 3 with one line of help and no status gives 3 + 1 + 1 =
// 5, which leaves 19 rows on a 24-line terminal.
int Chrome(int base, const std::string& help, const std::string& status) {
  int lines = base + style::CountLines(help) + 1;
  if (!status.empty()) lines += style::CountLines(status);
  return lines;
}

std::string AppendStatus(const std::string& text, const std::string& status) {
  if (status.empty()) return text;
  return text + "\n" + status;
}

std::string Model::View() const {
  std::string screen_text;
  if (const auto* tree = std::get_if<TreeScreen>(&screen)) {
    screen_text = ViewTree(*tree);
  } else if (const auto* picker = std::get_if<PickerScreen>(&screen)) {
    screen_text = ViewPicker(*picker);
  } else {
    screen_text = ViewGroups();
  }
  // A width or height of 0 or less leaves the text uncut in that direction.
  if (width > 0) screen_text = style::CutLines(screen_text, width);
  if (height > 0) screen_text = style::FitLines(screen_text, height);
  return screen_text;
}

std::string Model::ViewGroups() const {
  std::string text = kTitleStyle.Render("vesko - your groups", profile) + "\n\n";
  if (groups.empty()) text += kDimStyle.Render("You don't belong to any group.", profile) + "\n";
  auto [start, end] = VisibleRange(group_cursor, static_cast<int>(groups.size()),
                                   Chrome(3, kGroupsHelp, status));
  for (int i = start; i < end; ++i) {
    const Group& g = At(groups, i);
    const std::string line = oneLine(g.name) + " (" + oneLine(g.role) + ")";
    text += "  " + (i == group_cursor ? style::Style().Bold().Render(line, profile) : line) + "\n";
  }
  text += "\n" + kHelpStyle.Render(kGroupsHelp, profile);
  return AppendStatus(text, status);
}

std::string Model::ViewTree(const TreeScreen& tree) const {
  std::string text = kTitleStyle.Render("vesko - " + oneLine(group_name), profile) + "\n\n";
  const int count = static_cast<int>(rows.size());
  if (tree.new_folder) {
    // Base is 4 here because the prompt adds a line, and the status is passed as empty because
    // this branch returns without drawing it.
    auto [start, end] = VisibleRange(cursor, count, Chrome(4, kPromptHelp, ""));
    for (int i = start; i < end; ++i) text += RenderRow(i);
    text += "\nNew folder: " + *tree.new_folder + "▌\n" + kHelpStyle.Render(kPromptHelp, profile);
    return text;
  }
  const std::string help = CanManage() ? kTreeHelpManager : kTreeHelpMember;
  auto [start, end] = VisibleRange(cursor, count, Chrome(3, help, status));
  for (int i = start; i < end; ++i) text += RenderRow(i);
  if (rows.empty() && status.empty()) text += kDimStyle.Render("Empty group.", profile) + "\n";
  text += "\n" + kHelpStyle.Render(help, profile);
  return AppendStatus(text, status);
}

std::string Model::RenderRow(int index) const {
  const Row& row = At(rows, index);
  const std::string prefix = kTreeStyle.Render(row.prefix, profile);
  if (row.placeholder) {
    const std::string name = index == cursor ? style::Style().Bold().Render(row.name, profile)
                                             : kDimStyle.Render(row.name, profile);
    return prefix + name + "\n";
  }
  // Escaping comes before styling, or the style's own sequences would be escaped too. The slash is
  // added afterwards, so the last one is always the folder mark.
  std::string name = oneLine(row.name);
  style::Style look;
  if (row.is_folder) {
    name += "/";
    look = look.Foreground(kFolderColor);
  }
  if (index == cursor) look = look.Bold();
  return prefix + look.Render(name, profile) + "\n";
}

std::string Model::ViewPicker(const PickerScreen& picker) const {
  std::string text = kTitleStyle.Render("vesko - pick files to upload", profile) + "\n" +
                     kDimStyle.Render(oneLine(picker.dir), profile) + "\n\n";
  auto [start, end] = VisibleRange(picker.cursor, static_cast<int>(picker.items.size()),
                                   Chrome(4, kPickerHelp, status));
  for (int i = start; i < end; ++i) {
    const PickerItem& item = At(picker.items, i);
    std::string name = oneLine(item.name);
    style::Style look;
    if (item.is_dir) {
      name += "/";
      look = look.Foreground(kFolderColor);
    } else if (item.is_link) {
      // As ls -F marks them: a link may lead anywhere, a device included.
      name += "@";
    }
    // An entry may be present but false, so finding the path is not enough. The selection colour
    // replaces the folder colour set above, while bold is added to whichever colour is left.
    if (auto it = picker.selected.find(item.path); it != picker.selected.end() && it->second) {
      look = look.Foreground(kSelectedColor);
    }
    if (i == picker.cursor) look = look.Bold();
    text += "  " + look.Render(name, profile) + "\n";
  }
  text += "\n" + kHelpStyle.Render(kPickerHelp, profile);
  return AppendStatus(text, status);
}

}  // namespace vesko::explorer
