#include <string>

#include "internal/cli/commands/explore/explore_model.h"
#include "internal/platform/style/safe.h"
#include "internal/platform/style/width.h"

namespace vesko::explore {
namespace {

// Names from the server and the disk fill one line each: their line breaks are escaped
// like every other control, so a name can never draw rows of its own.
std::string oneLine(std::string_view text) { return style::SafeText(text, style::LineFeeds::kEscape); }

}  // namespace

const style::Style titleStyle = style::Style().Bold().Foreground(13);
const style::Style dimStyle = style::Style().Faint();
const style::Style treeStyle = style::Style().Faint();
const style::Style helpStyle = style::Style().Faint();
const style::Style errorStyle = style::Style().Foreground(9);

// Counts the lines a screen needs besides its list: the fixed ones in base, the help, one spare
// and the status. For the group list that is 3 + 1 + 1 = 5 without a status, leaving 19 entries on
// 24 lines.
int chrome(int base, const std::string& help, const std::string& status) {
  int lines = base + style::CountLines(help) + 1;
  if (!status.empty()) lines += style::CountLines(status);
  return lines;
}

std::string appendStatus(const std::string& text, const std::string& status) {
  if (status.empty()) return text;
  return text + "\n" + status;
}

std::string exploreModel::View() const {
  std::string screen;
  switch (mode) {
    case kGroupsMode: screen = viewGroups(); break;
    case kPickerMode: screen = viewPicker(); break;
    default: screen = viewTree(); break;
  }
  // A width or height of 0 leaves the screen uncut. Fitting the height comes last, as a final
  // limit for terminals too short for even the fixed lines.
  if (width > 0) screen = style::CutLines(screen, width);
  if (height > 0) screen = style::FitLines(screen, height);
  return screen;
}

std::string exploreModel::viewGroups() const {
  std::string text = titleStyle.Render("vesko - your groups") + "\n\n";
  if (groups.empty()) text += dimStyle.Render("You don't belong to any group.") + "\n";
  auto [start, end] = visibleRange(groupCursor, static_cast<int>(groups.size()), chrome(3, kGroupsHelp, status));
  for (int i = start; i < end; ++i) {
    const Group& g = At(groups, i);
    const std::string line = oneLine(g.Name) + " (" + oneLine(g.Role) + ")";
    text += "  " + (i == groupCursor ? style::Style().Bold().Render(line) : line) + "\n";
  }
  text += "\n" + helpStyle.Render(kGroupsHelp);
  return appendStatus(text, status);
}

std::string exploreModel::viewTree() const {
  std::string text = titleStyle.Render("vesko - " + oneLine(groupName)) + "\n\n";
  const int count = static_cast<int>(rows.size());
  if (creating) {
    // Base 4 is the title, two blank lines and the name line; the status is passed as empty
    // because this screen leaves it out.
    auto [start, end] = visibleRange(cursor, count, chrome(4, kPromptHelp, ""));
    for (int i = start; i < end; ++i) text += renderRow(i);
    text += "\nNew folder: " + nameInput + "▌\n" + helpStyle.Render(kPromptHelp);
    return text;
  }
  const std::string help = canManage() ? kTreeHelpManager : kTreeHelpMember;
  auto [start, end] = visibleRange(cursor, count, chrome(3, help, status));
  for (int i = start; i < end; ++i) text += renderRow(i);
  // A status may explain why there are no rows, so the group is called empty only without one.
  if (rows.empty() && status.empty()) text += dimStyle.Render("Empty group.") + "\n";
  text += "\n" + helpStyle.Render(help);
  return appendStatus(text, status);
}

std::string exploreModel::renderRow(int index) const {
  const exploreRow& row = At(rows, index);
  const std::string prefix = treeStyle.Render(row.prefix);
  if (row.placeholder) {
    const std::string name = index == cursor ? style::Style().Bold().Render(row.node->name)
                                             : dimStyle.Render(row.node->name);
    return prefix + name + "\n";
  }
  std::string name = oneLine(row.node->name);
  style::Style look;
  if (row.node->isFolder) {
    name += "/";
    look = look.Foreground(folderColor);
  }
  if (index == cursor) look = look.Bold();
  return prefix + look.Render(name) + "\n";
}

std::string exploreModel::viewPicker() const {
  std::string text = titleStyle.Render("vesko - pick files to upload") + "\n" +
                     dimStyle.Render(oneLine(pickerDir)) + "\n\n";
  auto [start, end] =
      visibleRange(pickerCursor, static_cast<int>(pickerItems.size()), chrome(4, kPickerHelp, status));
  for (int i = start; i < end; ++i) {
    const pickerItem& item = At(pickerItems, i);
    std::string name = oneLine(item.name);
    style::Style look;
    if (item.isDir) {
      name += "/";
      look = look.Foreground(folderColor);
    } else if (item.isLink) {
      // As ls -F marks them: a link may lead anywhere, a device included.
      name += "@";
    }
    // The method is const, so it uses find and not operator[], which could insert. An entry with
    // the value false counts as unselected; a true one replaces the folder colour.
    if (auto it = pickerSelected.find(item.path); it != pickerSelected.end() && it->second) {
      look = look.Foreground(selectedColor);
    }
    if (i == pickerCursor) look = look.Bold();
    text += "  " + look.Render(name) + "\n";
  }
  text += "\n" + helpStyle.Render(kPickerHelp);
  return appendStatus(text, status);
}

}  // namespace vesko::explore
