#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "internal/base/strings.h"
#include "internal/cli/commands/explore/explore_model.h"
#include "internal/platform/style/safe.h"

namespace vesko::explore {
namespace {

// The status is one line under the help: outside text in it is made safe, line breaks
// included, so it cannot draw lines of its own.
std::string statusText(std::string_view text) { return style::SafeText(text, style::LineFeeds::kEscape); }

// A status line of an error or refusal, drawn in errorStyle.
std::string errorStatus(std::string_view text) { return errorStyle.Render(statusText(text)); }

// Uses the error_code overload, so a working directory that was removed yields an error for the
// status line instead of an exception.
Result<std::string> workingDirectory() {
  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (ec) return Fail("getwd: " + ec.message());
  return cwd.string();
}

// Returns dir itself when there is nothing above it: the parent of "/" is "/", and a bare relative
// name has an empty one. handlePicker takes an unchanged path as the sign to stay.
std::string parentDir(const std::string& dir) {
  std::filesystem::path p(dir);
  std::string parent = p.parent_path().string();
  return parent.empty() ? dir : parent;
}

}  // namespace

tui::Cmd exploreModel::Init() const { return loadGroupsCmd(context, token); }

// The pointer form of any_cast gives null for another type, so a message of an unknown type falls
// through and returns the model unchanged with an empty command.
std::pair<exploreModel, tui::Cmd> exploreModel::Update(const tui::Msg& msg) const {
  exploreModel m = *this;
  tui::Cmd cmd;
  if (const auto* size = std::any_cast<tui::WindowSizeMsg>(&msg)) {
    m.width = size->width;
    m.height = size->height;
  } else if (const auto* err = std::any_cast<exploreErrMsg>(&msg)) {
    // A failure of an earlier visit's command is no news about this one.
    if (!err->scope || *err->scope == m.scope()) m.status = errorStatus(err->err.text());
  } else if (const auto* folder = std::any_cast<folderMsg>(&msg)) {
    // Say a group is opened at generation 1 and left, which makes it 2: the root listing still
    // tagged 1 is dropped here. Without the check it would switch the user back into the tree.
    if (folder->scope == m.scope()) m.folderArrived(*folder);
  } else if (const auto* action = std::any_cast<actionMsg>(&msg)) {
    // Leaves before the reload as well, so an action of an earlier visit starts no new request.
    if (action->scope != m.scope()) return {std::move(m), std::move(cmd)};
    // A download's note carries the archive's names, which came from the server.
    m.status = statusText(action->note);
    if (action->reload) cmd = loadFolderCmd(m.context, m.token, m.scope(), action->reloadFolder);
  } else if (const auto* listed = std::any_cast<groupsMsg>(&msg)) {
    m.groups = listed->groups;
    m.status = "";
  } else if (const auto* key = std::any_cast<tui::KeyMsg>(&msg)) {
    cmd = m.handleKey(key->key);
  }
  return {std::move(m), std::move(cmd)};
}

// Expects a listing of the current visit; Update has checked the scope. An empty folderID replaces
// the whole root level, any other only the children of that folder.
void exploreModel::folderArrived(const folderMsg& msg) {
  std::vector<NodeRef> fresh = childrenFrom(msg.folders, msg.files);
  status = "";
  // Used by targetFolder when the tree has no rows, for instance after an empty root was listed.
  currentID = msg.folderID;
  if (!msg.folderID.empty()) {
    // A folder that vanished from the tree (or a group that was left) drops the listing.
    if (NodeRef folder = findNode(roots, msg.folderID)) {
      // Must run before the assignment below, since it reads the old children to keep their
      // subfolders open.
      preserveExpansion(fresh, folder->children);
      folder->children = std::move(fresh);
      folder->loaded = true;
      folder->expanded = true;
    }
  } else {
    preserveExpansion(fresh, roots);
    roots = std::move(fresh);
    // Coming from another screen starts at the top. A reload within the tree keeps the cursor,
    // which rebuild clamps if the list got shorter.
    if (mode != kTreeMode) cursor = 0;
    mode = kTreeMode;
  }
  rebuild();
}

tui::Cmd exploreModel::handleKey(const std::string& key) {
  // Comes before the mode so that letters such as q, n or x go into the name instead of acting as
  // commands.
  if (creating) return handleCreating(key);
  switch (mode) {
    case kGroupsMode: return handleGroups(key);
    case kTreeMode: return handleTree(key);
    case kPickerMode: return handlePicker(key);
    default: return {};
  }
}

tui::Cmd exploreModel::handleGroups(const std::string& key) {
  const int count = static_cast<int>(groups.size());
  if (key == "up" || key == "k") {
    if (groupCursor > 0) --groupCursor;
  } else if (key == "down" || key == "j") {
    if (groupCursor < count - 1) ++groupCursor;
  } else if (key == "enter" || key == "right" || key == "l") {
    if (count == 0 || groupCursor < 0 || groupCursor >= count) return {};
    const Group& g = At(groups, groupCursor);
    groupID = g.ID;
    groupName = g.Name;
    groupRole = g.Role;
    ++generation;
    status = "Loading...";
    return loadFolderCmd(context, token, scope(), "");
  } else if (key == "q" || key == "ctrl+c") {
    return tui::Cmd::Quit();
  }
  return {};
}

tui::Cmd exploreModel::handleTree(const std::string& key) {
  const int count = static_cast<int>(rows.size());
  if (key == "up" || key == "k") {
    if (cursor > 0) --cursor;
  } else if (key == "down" || key == "j") {
    if (cursor < count - 1) ++cursor;
  } else if (key == "right" || key == "l") {
    return openNode();
  } else if (key == "enter") {
    // A placeholder is no folder, so it goes on to downloadNode, which ignores it.
    if (count > 0 && At(rows, cursor).node->isFolder) return openNode();
    return downloadNode();
  } else if (key == "left" || key == "h") {
    if (count == 0) {
      returnToGroups();
      return {};
    }
    // Refers into rows, so it must not be read after the rebuild below.
    const exploreRow& row = At(rows, cursor);
    if (row.node->isFolder && row.node->expanded) {
      row.node->expanded = false;
      rebuild();
    } else if (!row.parentID.empty()) {
      // Moves the cursor to the row of the parent folder. Uploads and placeholders have an empty
      // id and cannot match, because parentID is not empty here. From a placeholder this leads to
      // the empty folder it stands in.
      for (int i = 0; i < count; ++i) {
        if (At(rows, i).node->id == row.parentID) {
          cursor = i;
          break;
        }
      }
    } else {
      returnToGroups();
    }
  } else if (key == "esc") {
    returnToGroups();
  } else if (key == "d") {
    return downloadNode();
  } else if (key == "n") {
    if (!canManage()) {
      status = errorStatus("Only a maintainer/owner can create folders");
      return {};
    }
    creating = true;
    nameInput = "";
  } else if (key == "u") {
    if (!canManage()) {
      status = errorStatus("Only a maintainer/owner can upload");
      return {};
    }
    auto cwd = workingDirectory();
    if (!cwd) {
      status = errorStatus(cwd.error().text());
      return {};
    }
    // Fixed now, because a listing that arrives while the picker is open can change the rows under
    // the cursor.
    pickerTarget = targetFolder();
    pickerDir = *cwd;
    auto items = loadPicker(*cwd);
    if (!items) {
      status = errorStatus(items.error().text());
      return {};
    }
    pickerItems = std::move(*items);
    pickerCursor = 0;
    pickerSelected.clear();
    // Set last: if the directory cannot be read, the tree stays on screen with the error.
    mode = kPickerMode;
  } else if (key == "x") {
    if (!canManage()) {
      status = errorStatus("Only a maintainer/owner can delete");
      return {};
    }
    // The placeholder has neither a folder id nor an upload id, and would otherwise be treated as
    // an upload.
    if (count == 0 || At(rows, cursor).placeholder) return {};
    const exploreRow& row = At(rows, cursor);
    status = "Deleting...";
    if (row.node->isFolder) return rmdirCmd(context, token, scope(), row.node->id, row.parentID);
    return rmfileCmd(context, token, scope(), row.node->uploadID, row.parentID);
  } else if (key == "q" || key == "ctrl+c") {
    return tui::Cmd::Quit();
  }
  return {};
}

// A folder listed before opens from its kept children without a request. Otherwise folderArrived
// sets loaded and expanded once the listing is there, so after a failed load the same key simply
// asks again.
tui::Cmd exploreModel::openNode() {
  if (rows.empty()) return {};
  const NodeRef& node = At(rows, cursor).node;
  if (!node->isFolder) return {};
  if (node->loaded) {
    node->expanded = true;
    rebuild();
    return {};
  }
  status = "Loading...";
  return loadFolderCmd(context, token, scope(), node->id);
}

tui::Cmd exploreModel::downloadNode() {
  if (rows.empty()) return {};
  const exploreRow& row = At(rows, cursor);
  // The placeholder is not a folder, so it needs its own check; its share code is empty.
  if (row.placeholder || row.node->isFolder) return {};
  status = "Downloading...";
  return downloadCmd(context, token, scope(), row.node->code);
}

// groupID keeps its value, so the new generation alone makes the scope of running commands differ.
// Their results, errors included, are then ignored by Update.
void exploreModel::returnToGroups() {
  // Whatever the visit left running now belongs to no screen.
  ++generation;
  mode = kGroupsMode;
  roots.clear();
  rows.clear();
  cursor = 0;
  currentID = "";
  status = "";
}

tui::Cmd exploreModel::handleCreating(const std::string& key) {
  if (key == "esc") {
    creating = false;
    nameInput = "";
  } else if (key == "enter") {
    // A name of nothing but white space ends up empty and closes the prompt without creating
    // anything.
    std::string name = TrimSpace(nameInput);
    creating = false;
    nameInput = "";
    if (name.empty()) return {};
    std::string parent = targetFolder();
    status = "Creating...";
    return mkdirCmd(context, token, scope(), std::move(parent), std::move(name));
  } else if (key == "backspace") {
    // Only one-byte keys are ever added to the name, so removing one byte removes a whole
    // character.
    if (!nameInput.empty()) nameInput.pop_back();
  } else if (key.size() == 1) {
    nameInput += key;
  }
  return {};
}

tui::Cmd exploreModel::handlePicker(const std::string& key) {
  const int count = static_cast<int>(pickerItems.size());
  if (key == "up" || key == "k") {
    if (pickerCursor > 0) --pickerCursor;
  } else if (key == "down" || key == "j") {
    if (pickerCursor < count - 1) ++pickerCursor;
  } else if (key == "right" || key == "l") {
    if (count == 0 || !At(pickerItems, pickerCursor).isDir) return {};
    const std::string dir = At(pickerItems, pickerCursor).path;
    // Directory, entries and cursor change together and only after a successful listing; on
    // failure the picker stays where it is.
    if (auto items = loadPicker(dir)) {
      pickerDir = dir;
      pickerItems = std::move(*items);
      pickerCursor = 0;
    }
  } else if (key == "left" || key == "h") {
    const std::string parent = parentDir(pickerDir);
    if (parent == pickerDir) return {};
    if (auto items = loadPicker(parent)) {
      pickerDir = parent;
      pickerItems = std::move(*items);
      pickerCursor = 0;
    }
  } else if (key == " ") {
    if (count == 0) return {};
    // Keyed by full path, so a selection survives moving to other directories. The first press
    // creates the entry as false and flips it to true; a second press leaves it in the map as
    // false, which is why enter filters on the value.
    bool& selected = pickerSelected[At(pickerItems, pickerCursor).path];
    selected = !selected;
  } else if (key == "enter") {
    std::vector<std::string> paths;
    for (const auto& [path, selected] : pickerSelected) {
      if (selected) paths.push_back(path);
    }
    // With nothing selected the picker stays open.
    if (paths.empty()) return {};
    mode = kTreeMode;
    status = "Uploading...";
    // Uploads to the folder noted when the picker was opened, with the paths in the map's sorted
    // order.
    return uploadCmd(context, token, scope(), pickerTarget, std::move(paths));
  } else if (key == "esc") {
    // The selection is left as it is here; opening the picker again clears it.
    mode = kTreeMode;
    status = "";
  } else if (key == "q" || key == "ctrl+c") {
    return tui::Cmd::Quit();
  }
  return {};
}

}  // namespace vesko::explore
